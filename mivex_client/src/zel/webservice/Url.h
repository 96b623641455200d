#pragma once

#include <string>

namespace zel::webservice {

/// An endpoint URL of the service, parsed once: "scheme://[user[:password]@]
/// host[:port][/path]". The transport connects where it points, and every
/// text about it (failures, the connection check, the command-line client)
/// takes host, port and the shown form from here, so that what is said about
/// an address is what the transport does with it.
///
/// A URL without a port means the scheme's port, 80 for http and 443 for
/// https, as the SOAP runtime connects there.
class Url
{
public:
    explicit Url(std::string text);

    /// The URL as it was given.
    const std::string& text() const { return text_; }
    /// In lower case; empty when the URL has none ("host:80").
    const std::string& scheme() const { return scheme_; }
    bool isHttps() const { return scheme_ == "https"; }
    /// Without brackets around an IPv6 address; empty when there is none.
    const std::string& host() const { return host_; }
    /// The given port, or the scheme's when none is given; 0 when the given
    /// one is not a number of up to five digits.
    int port() const { return port_; }
    /// Host and port as written, without user information
    /// ("https://user@host:port/path" gives "host:port").
    const std::string& authority() const { return authority_; }

    /// True for a URL that begins with "https:", in any case, which is how
    /// the runtime decides to speak TLS; for the transport's hot paths.
    static bool isHttps(const char* text);

    /// "host:port" with the port that is used, an IPv6 address in brackets.
    std::string server() const;
    /// The URL as it may be shown: without an account and password in it.
    std::string shown() const;
    /// Why the transport cannot use the URL ("it has no scheme", "its port
    /// 70000 is not between 1 and 65535", ...); empty when it can.
    std::string problem() const;

private:
    std::string text_;
    std::string scheme_;
    /// Where the authority begins in text_, after "//" (0 without one).
    std::string::size_type authorityStart_ = 0;
    std::string authority_;
    std::string host_;
    /// The port as written after its colon.
    std::string givenPort_;
    bool portSeparator_ = false;
    int port_ = 0;
    bool unclosedBracket_ = false;
};

} // namespace zel::webservice
