/*
 * Cuts HTTP/1.x requests out of a connection's byte stream. Bytes are put into one buffer through
 * space() and commit(); state() reads the head once its blank line has arrived, keeps it, and then
 * compares the buffered bytes with the announced body. When it says Complete, take() builds the
 * request and moves the front of the buffer past it, so a pipelined request behind it stays. The
 * parsing functions keep nothing between calls, so an incomplete head is read again from its start
 * each time. A refusal is final: nothing clears it, and the connection's framing stays Refused.
 */
#include "RequestFraming.h"

#include <algorithm>
#include <charconv>

namespace zel::mivexd {

namespace {

// A method of 16 bytes passes, one of 17 is refused.
constexpr std::size_t kLongestMethod = 16;

bool isTokenCharacter(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), so one range covers both cases. The
    // neighbours stay outside: '@' becomes 0x60 and '[' becomes 0x7B, and bytes from 0x80 up
    // remain above 'z'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Changes ASCII letters only and does not depend on the locale, so header names compare the same
// everywhere.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::string_view trimmed(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

/// Whether `list` (comma-separated tokens) holds `token`, case aside.
bool listHas(std::string_view list, std::string_view token)
{
    // Only the list is lowered, so `token` must be given in lower case. "Keep-Alive, Close" is
    // compared as "keep-alive" and then as "close".
    while (!list.empty()) {
        auto comma = list.find(',');
        if (lowered(trimmed(list.substr(0, comma))) == token)
            return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

Refusal malformed(std::string what)
{
    return {400, "refused: malformed request head (" + std::move(what) + ")"};
}

/// Reads the request line; why not, if it cannot.
std::optional<Refusal> readRequestLine(std::string_view line, RequestHead& head)
{
    // Splitting at the first and last space puts any further space into the target, where the
    // check below refuses it: "GET /a b HTTP/1.1" gives the target "/a b".
    auto firstSpace = line.find(' ');
    auto lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return malformed("request line");
    std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string_view version = line.substr(lastSpace + 1);
    if (method.empty() || method.size() > kLongestMethod
        || !std::all_of(method.begin(), method.end(),
                        [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); }))
        return malformed("method");
    if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
        }))
        return malformed("request target");
    // The length is settled first, because version[7] is read below. "HTTP/11" is malformed and
    // gets 400, while "HTTP/2.0" has the right shape and gets 505.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/")
        return malformed("version");
    if (version.substr(5, 2) != "1." || version[7] < '0' || version[7] > '9')
        return Refusal{505, "refused: only HTTP/1.x is spoken here"};
    head.method = std::string(method);
    head.target = std::string(target);
    head.minorVersion = version[7] - '0';
    return std::nullopt;
}

/// Takes in one header field; why the head is refused, if it is.
std::optional<Refusal> readField(std::string_view line, RequestHead& head)
{
    // Needs a line that is not empty; readRequestHead stops at the blank line before it calls
    // this.
    if (line.front() == ' ' || line.front() == '\t')
        return malformed("folded header field");
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return malformed("header field without a name");
    std::string_view name = line.substr(0, colon);
    // A space is no token character, so "Name : value" is refused here rather than trimmed.
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); }))
        return malformed("header field name");
    std::string_view value = trimmed(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u == 0x7F;
        }))
        return malformed("control character in a header field");
    std::string key = lowered(name);
    if (key == "content-length") {
        std::uint64_t number = 0;
        auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The number must fill the whole value: "+5", "5, 5" and a number too large for 64 bits
        // are all refused. A repeated field passes if it says the same, so 5 and 5 is accepted, 5
        // and 6 is not. Two different lengths would leave it unclear where the next request
        // begins.
        if (value.empty() || error != std::errc() || rest != value.data() + value.size()
            || (head.contentLength && *head.contentLength != number))
            return malformed("Content-Length");
        head.contentLength = number;
    } else if (key == "transfer-encoding") {
        // The body's end is found by Content-Length alone, so any other transfer coding has to be
        // refused.
        if (lowered(value) != "identity")
            return Refusal{411, "refused: chunked request bodies are not accepted"};
    } else if (key == "content-encoding") {
        if (!value.empty() && lowered(value) != "identity")
            return Refusal{415, "refused: compressed request bodies are not accepted"};
    } else if (key == "connection") {
        // "close" wins when one field names both; with neither, keepAlive stays as it was.
        if (listHas(value, "close"))
            head.keepAlive = false;
        else if (listHas(value, "keep-alive"))
            head.keepAlive = true;
    } else if (key == "expect") {
        head.expectsContinue = lowered(value) == "100-continue";
    }
    head.fields.emplace_back(std::move(key), std::string(value));
    return std::nullopt;
}

} // namespace

HeadReading readRequestHead(std::string_view input, const FramingLimits& limits)
{
    // Blank lines before a request are skipped, as HTTP allows.
    std::size_t start = 0;
    // The skipped bytes still count: head.bytes is measured from the start of the input, so that
    // take() drops them together with the head.
    while (start < input.size() && (input[start] == '\r' || input[start] == '\n'))
        ++start;
    RequestHead head;
    bool first = true;
    std::size_t line = start;
    for (;;) {
        const std::size_t end = input.find('\n', line);
        // With a limit of 16384, a line end at index 16383 is the last one accepted. Without a
        // line end the head is only incomplete until more than the limit has arrived, and wanted()
        // asks for that one extra byte so that this can be decided.
        if (end == std::string_view::npos || end >= limits.maxHeadBytes) {
            if (input.size() > limits.maxHeadBytes)
                return {std::nullopt,
                        Refusal{431, "refused: request head larger than "
                                         + std::to_string(limits.maxHeadBytes) + " bytes"}};
            return {};
        }
        std::string_view text = input.substr(line, end - line);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // The CR before the LF is already gone, so any CR left stands inside the line. Other
        // readers might take it for a line end and see different fields.
        if (text.find('\r') != std::string_view::npos)
            return {std::nullopt, malformed("a line break that is no line end")};
        line = end + 1;
        if (first) {
            head.keepAlive = true;
            if (auto refused = readRequestLine(text, head))
                return {std::nullopt, refused};
            // Persistent by default from HTTP/1.1 on, not in 1.0. Set before the fields are read,
            // so that a Connection field can override it.
            head.keepAlive = head.minorVersion >= 1;
            first = false;
            continue;
        }
        if (text.empty())
            break;
        // Tested before a field is added: with a limit of 100, the 101st is refused.
        if (head.fields.size() >= limits.maxFields)
            return {std::nullopt,
                    Refusal{431, "refused: more than " + std::to_string(limits.maxFields)
                                     + " header fields"}};
        if (auto refused = readField(text, head))
            return {std::nullopt, refused};
    }
    head.bytes = line;
    // For these four methods a missing length means no body. Others must state it, even if it is
    // 0.
    if (!head.contentLength && head.method != "GET" && head.method != "HEAD"
        && head.method != "OPTIONS" && head.method != "DELETE")
        return {std::nullopt, Refusal{411, "refused: a request body needs a Content-Length"}};
    if (head.bodyBytes() > limits.maxBodyBytes)
        return {std::nullopt, Refusal{413, "refused: request larger than "
                                               + std::to_string(limits.maxBodyBytes) + " bytes"}};
    return {std::move(head), std::nullopt};
}

char* RequestFraming::space(std::size_t most)
{
    // The new bytes count as buffered at once, so commit() must follow before state() or take().
    // The pointer is good only until the buffer changes again.
    spaceStart_ = pending_.size();
    pending_.resize(spaceStart_ + most);
    return pending_.data() + spaceStart_;
}

void RequestFraming::commit(std::size_t bytes)
{
    // Cuts off the room that was not filled; `bytes` must not exceed what space() was asked for,
    // and 0 restores the old size.
    pending_.resize(spaceStart_ + bytes);
}

RequestFraming::State RequestFraming::state()
{
    if (refusal_)
        return State::Refused;
    if (!head_) {
        if (buffered() == 0)
            return State::Empty;
        // Starts at front_, so requests already taken are not read again.
        auto reading = readRequestHead(std::string_view(pending_).substr(front_), limits_);
        if (reading.refusal) {
            refusal_ = std::move(reading.refusal);
            return State::Refused;
        }
        if (!reading.head)
            return State::Head;
        head_ = std::move(reading.head);
        // The whole request will be here at once: room for it now, rather
        // than growing by doubling.
        pending_.reserve(front_ + head_->bytes + static_cast<std::size_t>(head_->bodyBytes()));
    }
    return bodyArrived() < head_->bodyBytes() ? State::Body : State::Complete;
}

std::uint64_t RequestFraming::bodyArrived() const
{
    // The inner minimum keeps the subtraction from going below zero, the outer one leaves out
    // pipelined bytes. With a head of 100, a body of 50 and 180 buffered, 80 bytes follow the head
    // and 50 are counted.
    return head_ ? std::min<std::uint64_t>(buffered() - std::min(buffered(), head_->bytes),
                                           head_->bodyBytes())
                 : 0;
}

std::size_t RequestFraming::wanted() const
{
    // Never 0 while the head is incomplete: an empty buffer asks for the limit plus one, a buffer
    // at the limit for one byte.
    if (!head_)
        return limits_.maxHeadBytes + 1 - std::min(buffered(), limits_.maxHeadBytes);
    const std::size_t total = head_->bytes + static_cast<std::size_t>(head_->bodyBytes());
    return total > buffered() ? total - buffered() : 0;
}

HttpRequest RequestFraming::take()
{
    const RequestHead& head = *head_;
    HttpRequest request;
    request.method = head.method;
    request.target = head.target;
    request.path = head.target.substr(0, head.target.find('?'));
    request.minorVersion = head.minorVersion;
    request.headers = head.fields;
    request.keepAlive = head.keepAlive;
    const std::size_t body = static_cast<std::size_t>(head.bodyBytes());
    const std::size_t total = head.bytes + body;
    // Moving is right only if nothing else is in the buffer, or the next request's bytes would go
    // with the body. Bodies of up to 4096 bytes are copied, which leaves the buffer's memory for
    // reuse.
    if (front_ == 0 && pending_.size() == total && body > 4096) {
        // The buffer is this request and nothing else: its body moves out
        // rather than being copied.
        pending_.erase(0, head.bytes);
        request.body = std::move(pending_);
        // A moved-from string has no specified content, so it is made empty; front_ is already 0
        // here.
        pending_ = std::string();
    } else {
        request.body.assign(pending_, front_ + head.bytes, body);
        consume(total);
    }
    // Only now, as `head` refers into head_ up to this point. Without the reset, state() would
    // measure the next request by the old head.
    head_.reset();
    return request;
}

void RequestFraming::consume(std::size_t bytes)
{
    // Taken bytes are only skipped at first, so a run of small pipelined requests does not shift
    // the buffer each time. With front_ at 70000, a buffer of 100000 is shifted, while one of
    // 200000 waits until more than half is taken.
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
