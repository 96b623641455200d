#include "CommandLine.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace zel::mivexd {

namespace {

template <class Number>
Number parseNumber(const std::string& option, const std::string& text, Number low, Number high)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(option + " needs a number from " + std::to_string(low) + " to "
                         + std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

} // namespace

std::string ListenAddress::text() const
{
    bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ListenAddress parseListenAddress(const std::string& text)
{
    ListenAddress address;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw UsageError("--listen needs [ADDRESS]:PORT, not \"" + text + "\"");
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            throw UsageError("--listen needs ADDRESS:PORT, not \"" + text + "\"");
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.host.empty())
        throw UsageError("--listen needs an address before the port");
    address.port = parseNumber<int>("--listen", port, 0, 65535);
    return address;
}

Options parseCommandLine(const std::vector<std::string>& arguments)
{
    Options options;
    bool commandGiven = false;
    auto& serve = options.serve;

    using Setter = std::function<void(const std::string& option, const std::string& value)>;
    const std::map<std::string, Setter> valued = {
        {"--database", [&](auto&, auto& v) { options.database = v; }},
        {"--admin", [&](auto&, auto& v) { options.admin = v; }},
        {"--pbkdf2-iterations",
         [&](auto& o, auto& v) {
             options.pbkdf2Iterations = parseNumber<int>(o, v, 1, 100000000);
         }},
        {"--listen", [&](auto&, auto& v) { serve.listen = parseListenAddress(v); }},
        {"--session-timeout",
         [&](auto& o, auto& v) { serve.sessionTimeoutSeconds = parseNumber<int>(o, v, 1, 86400); }},
        {"--tls-cert", [&](auto&, auto& v) { serve.tlsCertificate = v; }},
        {"--tls-key", [&](auto&, auto& v) { serve.tlsKey = v; }},
        {"--downloads", [&](auto&, auto& v) { serve.downloads = v; }},
        {"--port-file", [&](auto&, auto& v) { serve.portFile = v; }},
        {"--threads", [&](auto& o, auto& v) { serve.threads = parseNumber<int>(o, v, 1, 256); }},
        {"--max-request-bytes",
         [&](auto& o, auto& v) {
             serve.maxRequestBytes =
                 parseNumber<std::uint64_t>(o, v, 1024, std::numeric_limits<std::uint32_t>::max());
         }},
        {"--head-timeout",
         [&](auto& o, auto& v) { serve.headTimeout = parseNumber<int>(o, v, 1, 3600); }},
        {"--body-timeout",
         [&](auto& o, auto& v) { serve.bodyTimeout = parseNumber<int>(o, v, 1, 86400); }},
        {"--io-timeout",
         [&](auto& o, auto& v) { serve.ioTimeout = parseNumber<int>(o, v, 1, 3600); }},
        {"--idle-timeout",
         [&](auto& o, auto& v) { serve.idleTimeout = parseNumber<int>(o, v, 1, 86400); }},
        {"--max-connections",
         [&](auto& o, auto& v) { serve.maxConnections = parseNumber<int>(o, v, 2, 100000); }},
        {"--stop-timeout",
         [&](auto& o, auto& v) { serve.stopTimeout = parseNumber<int>(o, v, 1, 3600); }},
        {"--min-download-rate",
         [&](auto& o, auto& v) { serve.minDownloadRate = parseNumber<int>(o, v, 0, 1 << 30); }},
    };

    // Asking for help or the version wins over everything else on the line.
    for (const auto& argument : arguments)
        if (argument == "--help" || argument == "-h") {
            options.command = Options::Command::Help;
            return options;
        }
    for (const auto& argument : arguments)
        if (argument == "--version") {
            options.command = Options::Command::Version;
            return options;
        }

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (argument.rfind("--", 0) == 0) {
            std::string value;
            bool inlineValue = false;
            if (auto equals = argument.find('='); equals != std::string::npos) {
                value = argument.substr(equals + 1);
                argument.resize(equals);
                inlineValue = true;
            }
            auto setter = valued.find(argument);
            if (setter == valued.end())
                throw UsageError("unknown option " + argument);
            if (!inlineValue) {
                if (i + 1 >= arguments.size())
                    throw UsageError(argument + " needs a value");
                value = arguments[++i];
            }
            setter->second(argument, value);
            continue;
        }
        if (commandGiven)
            throw UsageError("unexpected argument \"" + argument + "\"");
        if (argument == "init")
            options.command = Options::Command::Init;
        else if (argument == "seed-demo")
            options.command = Options::Command::SeedDemo;
        else if (argument == "serve")
            options.command = Options::Command::Serve;
        else
            throw UsageError("unknown command \"" + argument + "\"");
        commandGiven = true;
    }

    if (options.database.empty())
        throw UsageError("--database FILE is required");
    if (options.command == Options::Command::Init && options.admin.empty())
        throw UsageError("init needs --admin NAME");
    if (options.command != Options::Command::Init && !options.admin.empty())
        throw UsageError("--admin belongs to init");
    if (serve.tlsCertificate.has_value() != serve.tlsKey.has_value())
        throw UsageError("--tls-cert and --tls-key go together");
    return options;
}

std::string usageText()
{
    return R"(Usage:
  mivexd --database FILE init --admin NAME     create the database and an administrator
                                               (password: one line on standard input)
  mivexd --database FILE seed-demo             store the demo data
  mivexd --database FILE [serve] [options]     run the service

Options of the service:
  --listen ADDR:PORT         where to listen (default 127.0.0.1:8080; port 0 picks a free one)
  --session-timeout SECONDS  sessions end after this long without a request (default 60)
  --tls-cert FILE --tls-key FILE
                             serve HTTPS with this certificate (chain) and key, PEM
  --downloads DIR            serve the files of DIR by HTTP GET under /downloads/
  --port-file FILE           write the port that is listened on to FILE
  --threads N                threads serving requests (default 8)
  --max-request-bytes N      largest request accepted (default 67108864)
  --head-timeout SECONDS     TLS handshake and request head must arrive within it (default 10)
  --body-timeout SECONDS     a request body must arrive within it (default 30)
  --io-timeout SECONDS       longest wait for one read or write (default 10)
  --idle-timeout SECONDS     kept-alive connections without a request are closed (default 120)
  --max-connections N        open connections at most (default 256)
  --stop-timeout SECONDS     how long a stop waits for requests in progress (default 10)
  --min-download-rate BYTES  a download slower than this per second is cut (default 1024)

Other options:
  --pbkdf2-iterations N      PBKDF2 iterations for passwords set from now on
                             (default 310000; lower only for tests)
  --help                     show this text
  --version                  show the version

On start the service prints "mivexd listening on http://ADDR:PORT" (https with
TLS). SIGINT or SIGTERM stops it: requests received are answered first; a
second signal stops it at once.
)";
}

} // namespace zel::mivexd
