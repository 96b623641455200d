#include "RequestFraming.h"

#include "ServiceContext.h"

#include "soapH.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace zel::mivexd {

namespace {

std::string lowered(std::string_view view)
{
    std::string text(view);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view trimmed(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t\r");
    auto end = text.find_last_not_of(" \t\r");
    return begin == std::string_view::npos ? std::string_view()
                                           : text.substr(begin, end - begin + 1);
}

} // namespace

std::optional<RequestHead> RequestHead::find(std::string_view input)
{
    constexpr auto none = std::string_view::npos;
    auto crlf = input.find("\r\n\r\n");
    auto lf = input.find("\n\n");
    if (crlf == none && lf == none)
        return std::nullopt;
    RequestHead head;
    head.bytes = std::min(crlf == none ? none : crlf + 4, lf == none ? none : lf + 2);
    std::optional<std::uint64_t> length;
    std::size_t line = input.find('\n') + 1; // past the request line
    while (line < head.bytes) {
        std::size_t end = input.find('\n', line);
        std::string_view header = input.substr(line, end - line);
        line = end + 1;
        auto colon = header.find(':');
        if (colon == none)
            continue;
        std::string name = lowered(trimmed(header.substr(0, colon)));
        std::string_view value = trimmed(header.substr(colon + 1));
        if (name == "content-length") {
            std::uint64_t number = 0;
            auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc() || rest != value.data() + value.size()
                || (length && *length != number))
                head.malformed = true;
            length = number;
        } else if (name == "transfer-encoding" && lowered(value) != "identity") {
            head.chunked = true;
        }
    }
    head.bodyBytes = length.value_or(0);
    return head;
}

void RequestFraming::install(soap* s)
{
    s->frecv = receive;
}

std::optional<std::string> RequestFraming::screen(const RequestHead& head)
{
    if (head.bodyBytes == 0)
        return std::nullopt; // a GET, or a POST that gSOAP refuses by itself
    screen_.reset();
    if (!screen_.feed(pending_.data() + front_ + head.bytes,
                      static_cast<std::size_t>(head.bodyBytes)))
        return *screen_.refusal();
    if (!screen_.complete())
        return std::string("the XML ends before its last element");
    return std::nullopt;
}

std::size_t RequestFraming::receive(soap* s, char* buffer, std::size_t size)
{
    auto& self = *static_cast<ConnectionState*>(s->user)->framing;
    std::size_t n = std::min({size, self.deliverable_, self.pending_.size() - self.front_});
    std::memcpy(buffer, self.pending_.data() + self.front_, n);
    self.consume(n);
    self.deliverable_ -= n;
    return n;
}

void RequestFraming::consume(std::size_t bytes)
{
    front_ += bytes;
    if (front_ == pending_.size()) {
        pending_.clear();
        front_ = 0;
    } else if (front_ > 64 * 1024 && front_ > pending_.size() / 2) {
        pending_.erase(0, front_);
        front_ = 0;
    }
}

} // namespace zel::mivexd
