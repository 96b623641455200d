/*
 * Splits an endpoint URL into scheme, host and port once, in the constructor, and answers from the
 * stored parts. Parsing rejects nothing: it records what it met, such as an unclosed bracket, and
 * problem() puts that into words. server() is rebuilt from the parsed parts, whereas shown() cuts
 * the original text.
 */
#include "zel/webservice/Url.h"

#include <strings.h>

#include <cctype>
#include <utility>

namespace zel::webservice {

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True for empty text too, so callers test for that first.
bool isDigits(const std::string& text)
{
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    return true;
}

} // namespace

Url::Url(std::string text) : text_(std::move(text))
{
    const auto schemeEnd = text_.find("://");
    if (schemeEnd != std::string::npos)
        scheme_ = lowerCase(text_.substr(0, schemeEnd));
    // The shown form also copes with a URL whose scheme lacks its colon.
    if (const auto slashes = text_.find("//"); slashes != std::string::npos)
        authorityStart_ = slashes + 2;

    const auto start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto end = text_.find_first_of("/?#", start);
    authority_ = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' ends the user information, so an earlier one stays part of it.
    if (const auto at = authority_.rfind('@'); at != std::string::npos)
        authority_.erase(0, at + 1);

    // Brackets keep the address's own colons apart from the port's: "[::1]:8443" has its bracket
    // at 4, giving host "::1" and port text "8443".
    if (!authority_.empty() && authority_[0] == '[') {
        const auto close = authority_.find(']');
        unclosedBracket_ = close == std::string::npos;
        host_ = authority_.substr(1, unclosedBracket_ ? std::string::npos : close - 1);
        if (!unclosedBracket_ && close + 1 < authority_.size() && authority_[close + 1] == ':') {
            portSeparator_ = true;
            givenPort_ = authority_.substr(close + 2);
        }
    } else if (const auto colon = authority_.rfind(':'); colon != std::string::npos) {
        host_ = authority_.substr(0, colon);
        portSeparator_ = true;
        givenPort_ = authority_.substr(colon + 1);
    } else {
        host_ = authority_;
    }

    // The limit of five digits keeps std::stoi from overflowing. "70000" is still converted, for
    // problem() to refuse by range; "123456" leaves port_ at 0.
    if (!portSeparator_)
        port_ = isHttps() ? 443 : 80;
    else if (!givenPort_.empty() && givenPort_.size() <= 5 && isDigits(givenPort_))
        port_ = std::stoi(givenPort_);
}

bool Url::isHttps(const char* text)
{
    return text && strncasecmp(text, "https:", 6) == 0;
}

std::string Url::server() const
{
    // The constructor dropped the brackets, so a colon in the host is the sign to put them back.
    const bool ipv6 = host_.find(':') != std::string::npos;
    return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string Url::shown() const
{
    const auto at = text_.find('@', authorityStart_);
    const auto slash = text_.find('/', authorityStart_);
    if (at == std::string::npos || (slash != std::string::npos && at > slash))
        return text_;
    return text_.substr(0, authorityStart_) + text_.substr(at + 1);
}

std::string Url::problem() const
{
    if (text_.find("://") == std::string::npos)
        return "it has no scheme";
    if (scheme_ != "http" && scheme_ != "https")
        return "its scheme \"" + scheme_ + "\" is neither http nor https";
    if (unclosedBracket_)
        return "its IPv6 address has no closing bracket";
    if (host_.empty())
        return "it has no host";
    // The colon is let through for IPv6 addresses, which are stored without brackets.
    for (unsigned char c : host_) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':')
            return "its host \"" + host_ + "\" holds a character that no host name has";
    }
    if (!portSeparator_)
        return {}; // the scheme's port
    if (givenPort_.empty())
        return "it has no port"; // a colon and nothing after it
    if (!isDigits(givenPort_))
        return "its port \"" + givenPort_ + "\" is not a number";
    // Quotes the text as given, because port_ is 0 for a number of more than five digits.
    if (port_ < 1 || port_ > 65535)
        return "its port " + givenPort_ + " is not between 1 and 65535";
    return {};
}

} // namespace zel::webservice
