/*
 * Builds the failures that a Mivex client has to tell apart, each as a Scenario: an endpoint to
 * connect to together with the live peers that make it fail. Small builders start a fake service,
 * a TLS service or a proxy, hand it to keep() so that it lives as long as the scenario, and then
 * derive the endpoint and the expected names from the port it got. causeCases() ties such builders
 * to the failure kind and the text fragments that belong to them. Later steps overwrite earlier
 * ones, so a builder that adds a proxy must set `names` after the target has been set up.
 */
#include <zel/testing/FailureScenarios.h>

#include <zel/testing/FakeMivex.h>
#include <zel/testing/HostilePeer.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/Ports.h>
#include <zel/testing/TestCertificates.h>
#include <zel/testing/HostileReplies.h>
#include <zel/testing/Tinyproxy.h>

namespace zel::testing {

using mivex::client::Failure;
using Kind = Failure::Kind;

// Differs from kProxyPassword, so that a text holding one of the two shows which password got out.
const std::string kUserPassword = "user-secret-pw-4711";
const std::string kProxyPassword = "proxy-secret-pw-0815";

namespace {

/// A user with a password on every case, so that a leak would show.
Endpoint toUrl(const std::string& url)
{
    Endpoint p;
    p.url = url;
    p.user = kMivexdUser;
    p.password = kUserPassword;
    return p;
}

std::string local(int port, const std::string& scheme = "http",
                  const std::string& host = "127.0.0.1")
{
    return scheme + "://" + host + ":" + std::to_string(port);
}

// The scheme changes only the URL. The service is made without TLS options, so "https" sends a TLS
// client to a server that speaks plain HTTP, which HttpsAgainstPlainServer relies on.
Scenario againstFake(std::function<Reply(const Request&)> handler,
                     const std::string& scheme = "http")
{
    Scenario s;
    auto& service = s.keep(std::make_shared<FakeService>(std::move(handler)));
    s.endpoint = toUrl(local(service.port(), scheme));
    s.names = {"127.0.0.1:" + std::to_string(service.port())};
    return s;
}

Scenario againstTls(CertificateKind kind, const std::string& host = "localhost")
{
    Scenario s;
    auto& service =
        s.keep(std::make_shared<testing::FakeMivex>(TestCertificates::instance().server(kind)));
    service.setDevices({testing::FakeMivex::device(1, "Mivex")});
    s.endpoint = toUrl(service.url(host));
    s.names = {host};
    return s;
}

/// An https service behind a real tinyproxy that wants an account.
Scenario behindTinyproxy(const std::string& proxyUser, const std::string& proxyPassword)
{
    // The proxy wants the same account whatever the arguments are; these are only what the client
    // is told to send. Empty or different values therefore give a refusal, and the right ones give
    // a working tunnel.
    Scenario s = againstTls(CertificateKind::Localhost);
    auto& proxy = s.keep(std::make_shared<testing::Tinyproxy>("proxyuser", kProxyPassword));
    s.endpoint.proxyHost = "127.0.0.1";
    s.endpoint.proxyPort = static_cast<std::uint16_t>(proxy.port());
    s.endpoint.proxyUser = proxyUser;
    s.endpoint.proxyPassword = proxyPassword;
    // Replaces the "localhost" that againstTls() put there, because the proxy is now the peer that
    // refuses. A caller whose failure lies beyond the proxy sets the names again.
    s.names = {"127.0.0.1:" + std::to_string(proxy.port())};
    return s;
}

/// An endpoint behind a scripted proxy on FakeService: `handler` answers
/// what the client asks the proxy (CONNECT for "https", the request itself
/// for "http"). `withCredentials` gives the proxy an account.
Scenario behindScriptedProxy(const std::string& scheme,
                             std::function<Reply(const Request&)> handler,
                             bool withCredentials = false)
{
    // The target gives the endpoint a URL of the wanted scheme, which decides whether the client
    // asks for a tunnel or sends the request itself. The scripted proxy answers from `handler` and
    // forwards nothing, so the target's own reply plays no part.
    Scenario s = scheme == "https" ? againstTls(CertificateKind::Localhost)
                                   : againstFake([](const Request&) { return Reply::ok("x"); });
    auto& proxy = s.keep(std::make_shared<FakeService>(std::move(handler)));
    s.endpoint.proxyHost = "127.0.0.1";
    s.endpoint.proxyPort = static_cast<std::uint16_t>(proxy.port());
    if (withCredentials) {
        s.endpoint.proxyUser = "proxyuser";
        s.endpoint.proxyPassword = kProxyPassword;
    }
    s.names = {"proxy 127.0.0.1:" + std::to_string(proxy.port())};
    return s;
}

/// The same behind a HostilePeer as proxy, which answers whatever it is asked.
Scenario behindHostileProxy(const std::string& scheme, testing::HostileAnswer answer)
{
    Scenario s = scheme == "https" ? againstTls(CertificateKind::Localhost)
                                   : againstFake([](const Request&) { return Reply::ok("x"); });
    // The lambda holds its own copy of `answer`, since the peer goes on answering after this
    // function has returned.
    auto& proxy =
        s.keep(std::make_shared<testing::HostilePeer>([answer](const Request&) { return answer; }));
    const std::string port = proxy.url().substr(proxy.url().rfind(':') + 1);
    s.endpoint.proxyHost = "127.0.0.1";
    s.endpoint.proxyPort = static_cast<std::uint16_t>(std::stoi(port));
    s.names = {"proxy 127.0.0.1:" + port};
    return s;
}

// Answers the same whether or not the request carried credentials. The cases "asked for" and
// "refused" thus differ only in whether behindScriptedProxy() gave the endpoint an account.
Reply proxyWantsCredentials(const Request&)
{
    return Reply::http(407, "Proxy Authentication Required", "who are you?")
        .withHeader("Proxy-Authenticate", "Basic realm=\"proxy\"");
}

} // namespace

// The endpoint carries kUserPassword, which this service does not accept for the user;
// WrongPasswordAtMivexd depends on that. A caller that wants a session has to put the right
// password in first. `names` stays empty.
Scenario againstMivexd()
{
    Scenario s;
    // Made before the server, because the demo database is created in this directory, and kept so
    // that the directory is not removed while the server runs.
    auto& directory = s.keep(std::make_shared<testing::TempDir>("failure-cause-mivexd"));
    auto& server =
        s.keep(std::make_shared<testing::MivexdServer>(testing::makeDemoDatabase(directory)));
    s.endpoint = toUrl(server.url());
    return s;
}

namespace {

// `devices` goes in as raw XML and must use the prefix "d", which is declared on the listResponse
// element around it.
std::string listReply(const std::string& devices)
{
    return testing::soap11Envelope(
        testing::qualifiedElement("d", testing::deviceManagerNamespace(), "listResponse", devices));
}

} // namespace

// The table is built on the first call and then shared, so the returned reference stays valid.
// Building it starts no service: the peers come up when a row's function is called, and each call
// makes new ones. A row gives the name, the builder, the expected kind, the text fragments and,
// where needed, a trait such as WaitsForTheReceiveTimeout.
const std::vector<CauseCase>& causeCases()
{
    static const std::vector<CauseCase> cases = {
        {"ClosedPort",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             s.endpoint = toUrl(local(port.port()));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ConnectionRefused,
         {"refused"}},
        {"UnresolvableName",
         [] {
             // The top-level domain "invalid" is reserved and never registered, so the name does
             // not depend on the network the test runs in. There is no peer to keep.
             return Scenario{toUrl("http://no-such-host.invalid:8080"), {}, {}, {}};
         },
         Kind::NameNotResolved,
         {"no-such-host.invalid"}},
        {"NoAnswerToConnect",
         [] {
             Scenario s;
             // This one ends with the connect time-out, not the receive time-out, so the row does
             // not carry WaitsForTheReceiveTimeout.
             auto& port = s.keep(std::make_shared<testing::UnansweredPort>());
             s.endpoint = toUrl(local(port.port()));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ConnectTimeout,
         {"connect time-out of 2 s"}},
        {"AcceptsButNeverAnswers",
         [] { return againstFake([](const Request&) { return Reply::neverAnswer(); }); },
         Kind::ReplyTimeout,
         {"receive time-out of"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"NoSchemeInAddress",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             // Leaves out local() on purpose, as that would add a scheme. The port is a closed
             // one, so a client that guessed "http" would end with a refused connection instead of
             // InvalidAddress.
             s.endpoint = toUrl("127.0.0.1:" + std::to_string(port.port()));
             return s;
         },
         Kind::InvalidAddress,
         {"no scheme", "http://HOST:PORT"},
         CauseCase::LibraryOnly},
        {"PortOutOfRange",
         [] {
             // Ports end at 65535, so the address itself is at fault and no peer is needed.
             return Scenario{toUrl("http://127.0.0.1:70000"), {}, {}, {}};
         },
         Kind::InvalidAddress,
         {"port 70000"}},
        {"HttpsAgainstPlainServer",
         [] { return againstFake([](const Request&) { return Reply::ok("x"); }, "https"); },
         Kind::TlsHandshakeFailed,
         {"TLS handshake"}},
        {"HttpAgainstTlsServer",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost, "127.0.0.1");
             s.endpoint.url = "http" + s.endpoint.url.substr(5);
             return s;
         },
         Kind::ConnectionLost,
         {"https://"}},
        {"CertificateForAnotherName",
         [] { return againstTls(CertificateKind::OtherHost); },
         Kind::CertificateWrongName,
         {"other.example"}},
        {"ExpiredCertificate",
         [] { return againstTls(CertificateKind::Expired); },
         Kind::CertificateExpired,
         {"expired on", "CN = localhost"}},
        {"SelfSignedCertificate",
         [] { return againstTls(CertificateKind::SelfSigned); },
         Kind::CertificateUntrusted,
         {"self-signed", "SSL_CERT_FILE"}},
        {"CertificateOfAnUnknownCa",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost);
             auto& directory = s.keep(std::make_shared<testing::TempDir>("failure-cause-ca"));
             // An empty bundle holds no CA, so the issuer of the certificate is unknown to the
             // client. Name and validity are in order, which leaves trust as the one thing to
             // object to.
             directory.writeFile("empty.pem", "");
             s.environment.emplace_back("SSL_CERT_FILE", directory.file("empty.pem"));
             return s;
         },
         Kind::CertificateUntrusted,
         {"issued by", "does not trust", "SSL_CERT_FILE"}},
        {"ProxyWantsCredentials",
         [] { return behindTinyproxy("", ""); },
         Kind::ProxyCredentials,
         {"asked for a user name and password", "407"}},
        {"ProxyRefusesTheCredentials",
         [] { return behindTinyproxy("proxyuser", "not-" + kProxyPassword); },
         Kind::ProxyCredentials,
         {"refused the user name and password", "proxyuser"}},
        {"ProxyUnreachable",
         [] {
             // The target behind the proxy works, so that the failure can only come from the way
             // to the proxy.
             Scenario s = againstTls(CertificateKind::Localhost);
             auto& port = s.keep(std::make_shared<testing::ClosedPort>());
             s.endpoint.proxyHost = "127.0.0.1";
             s.endpoint.proxyPort = static_cast<std::uint16_t>(port.port());
             s.names = {"proxy 127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::ProxyUnreachable,
         {"refused"}},
        {"ProxyRefusesTheTunnel",
         [] {
             Scenario s = againstTls(CertificateKind::Localhost);
             // Any request gets 403, the CONNECT included. The expected texts name the target
             // ("localhost:") as well as the status, while `names` holds the proxy.
             auto& proxy = s.keep(std::make_shared<FakeService>(
                 [](const Request&) { return Reply::http(403, "Forbidden", "no"); }));
             s.endpoint.proxyHost = "127.0.0.1";
             s.endpoint.proxyPort = static_cast<std::uint16_t>(proxy.port());
             s.names = {"proxy 127.0.0.1:" + std::to_string(proxy.port())};
             return s;
         },
         Kind::ProxyRefusedTunnel,
         {"403 Forbidden", "localhost:"}},
        {"Http500",
         [] {
             return againstFake([](const Request&) {
                 return Reply::http(500, "Internal Server Error", "<html>broken</html>")
                     .withContentType("text/html");
             });
         },
         Kind::HttpError,
         {"HTTP 500 Internal Server Error"}},
        {"NotSoap",
         [] {
             return againstFake([](const Request&) {
                 // The status is 200, so the reply has to be recognised by its content and not as
                 // an HttpError.
                 return Reply::ok("<html><body>It works!</body></html>")
                     .withContentType("text/html");
             });
         },
         Kind::NotMivexService,
         {"not a Mivex service", "text/html"}},
        {"NoMivexDevice",
         [] {
             return againstFake([](const Request&) {
                 // The list is well formed but its one device has another type, so the client gets
                 // as far as choosing a device. Id 3, type Printer and maxTimeout 30 come back in
                 // the expected text.
                 return Reply::ok(listReply("<d:devices><d:id>3</d:id><d:type>Printer</d:type>"
                                            "<d:maxTimeout>30</d:maxTimeout></d:devices>"));
             });
         },
         Kind::NoMivexDevice,
         {"\"Mivex\"", "id 3, type \"Printer\", time-out 30 s"}},
        {"WrongPasswordAtMivexd",
         [] { return againstMivexd(); },
         Kind::SessionRefused,
         {"user \"anna\"", "wrong user name or password"}},
        {"OversizedReply",
         [] {
             return againstFake([](const Request&) {
                 // A device list whose description runs on for 5 MiB, over
                 // what a device list may take.
                 const std::string reply =
                     listReply("<d:devices><d:id>1</d:id><d:description>@</d:description>"
                               "</d:devices>");
                 // The '@' only marks where the filling goes. The first one counts, so the
                 // envelope before it must not contain any.
                 const auto at = reply.find('@');
                 const std::uint64_t fill = 5u << 20;
                 // The length has to match what is streamed: the template less its '@' plus 5 x
                 // 1,048,576 = 5,242,880 bytes. A wrong sum would turn this into a cut-off reply.
                 return Reply::streamed(
                     reply.size() - 1 + fill,
                     testing::paddedBody(reply.substr(0, at), 'x', fill, reply.substr(at + 1)));
             });
         },
         Kind::ReplyTooLarge,
         {"over the size limits", "bytes it may hold"}},
        {"ReplyOfAnotherFormThanSoap",
         [] {
             // A body that is not XML: refused for its form, not its size.
             return againstFake([](const Request&) {
                 // The content type says XML and the length of 9 is exact for "not a xml", so
                 // neither the header nor a short body can be the reason for the refusal.
                 return Reply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                        "Content-Length: 9\r\n\r\nnot a xml");
             });
         },
         Kind::NotMivexService,
         {"not one this client reads", "not XML"}},
        {"ClosesWithoutReply",
         [] { return againstFake([](const Request&) { return Reply::closeWithoutAnswer(); }); },
         Kind::ConnectionLost,
         {"closed the connection without"}},
        {"TlsHandshakeStalls",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::SilentPort>());
             s.endpoint = toUrl(local(port.port(), "https"));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::TlsHandshakeFailed,
         {"TLS handshake", "did not finish in time"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"TlsHandshakeDripped",
         [] {
             Scenario s;
             auto& port = s.keep(std::make_shared<testing::DrippingPort>());
             s.endpoint = toUrl(local(port.port(), "https"));
             s.names = {"127.0.0.1:" + std::to_string(port.port())};
             return s;
         },
         Kind::TlsHandshakeFailed,
         {"TLS handshake", "did not finish in time"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"TlsHandshakeDrippedThroughTheTunnel",
         [] {
             // A server speaks only after the ClientHello, inside the tunnel.
             Scenario s = behindTinyproxy("proxyuser", kProxyPassword);
             auto& peer = s.keep(std::make_shared<testing::DrippingHandshakePeer>());
             // Swaps the target but keeps the proxy and its right account, so the tunnel opens and
             // the handshake inside it is what runs out of time. The names move from the proxy to
             // the target for the same reason.
             s.endpoint.url = peer.url();
             s.names = {peer.url().substr(std::string("https://").size())};
             return s;
         },
         Kind::TlsHandshakeFailed,
         {"TLS handshake", "did not finish in time"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"PlainProxyWantsCredentials",
         [] { return behindScriptedProxy("http", proxyWantsCredentials); },
         Kind::ProxyCredentials,
         {"asked for a user name and password", "407"}},
        {"PlainProxyRefusesTheCredentialsSent",
         [] { return behindScriptedProxy("http", proxyWantsCredentials, true); },
         Kind::ProxyCredentials,
         {"refused the user name and password", "proxyuser", "407"}},
        {"TunnelProxyRefusesTheCredentialsSent",
         [] { return behindScriptedProxy("https", proxyWantsCredentials, true); },
         Kind::ProxyCredentials,
         {"refused the user name and password", "proxyuser", "407"}},
        {"TinyproxyRefusesTheCredentialsOfAPlainRequest",
         [] {
             Scenario s = behindTinyproxy("proxyuser", "not-" + kProxyPassword);
             auto& service = s.keep(std::make_shared<testing::FakeMivex>());
             // A plain http target makes the client send the request itself to the proxy instead
             // of a CONNECT. The refusal expected here carries 401, not the 407 of the scripted
             // proxies.
             s.endpoint.url = service.url();
             return s;
         },
         Kind::ProxyCredentials,
         {"refused the user name and password", "401"}},
        {"PlainProxyNeverAnswers",
         [] {
             // For "http" the proxy takes the request itself, so its silence counts as a late
             // reply. The same silence during CONNECT is ProxyUnreachable, as the next row
             // expects.
             return behindScriptedProxy("http",
                                        [](const Request&) { return Reply::neverAnswer(); });
         },
         Kind::ReplyTimeout,
         {"through the proxy"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"ProxyNeverAnswersTheTunnel",
         [] {
             return behindScriptedProxy("https",
                                        [](const Request&) { return Reply::neverAnswer(); });
         },
         Kind::ProxyUnreachable,
         {"did not answer"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"ProxyClosesWithoutAnswer",
         [] {
             return behindScriptedProxy("https",
                                        [](const Request&) { return Reply::closeWithoutAnswer(); });
         },
         Kind::ProxyUnreachable,
         {"closed the connection"}},
        {"ProxyDripsItsAnswer",
         [] {
             testing::HostileAnswer dripped;
             // Ends after the status line without the blank line that would close the headers. The
             // body adds only 'x', so no line ever ends and the answer is never complete.
             dripped.head = "HTTP/1.1 200 Connection established\r\n";
             dripped.body = [](std::uint64_t, char* buffer, std::size_t capacity) {
                 std::fill(buffer, buffer + capacity, 'x');
                 return capacity;
             };
             // Bytes keep trickling in, so a limit that starts anew with each read would not end
             // the wait; it has to cover the whole answer.
             dripped.paced(1, std::chrono::milliseconds(100));
             return behindHostileProxy("https", dripped);
         },
         Kind::ProxyUnreachable,
         {"did not answer", "in time"},
         CauseCase::WaitsForTheReceiveTimeout},
        {"ProxyEndlessHeaders",
         [] {
             testing::HostileAnswer endless;
             endless.head = "HTTP/1.1 200 Connection established\r\n";
             endless.body = [](std::uint64_t, char* buffer, std::size_t capacity) {
                 static const std::string line = "X-Filler: 0123456789abcdef\r\n";
                 std::size_t n = 0;
                 // Copies whole lines only, so each header stays well formed: a line has 28 bytes,
                 // and a buffer of 100 gets three of them, 84 bytes. A buffer below 28 gets none.
                 // No blank line ever follows, so only a size limit ends the headers.
                 for (; n + line.size() <= capacity; n += line.size())
                     line.copy(buffer + n, line.size());
                 return n;
             };
             return behindHostileProxy("https", endless);
         },
         Kind::ProxyRefusedTunnel,
         {"over the size limits"}},
        {"ConnectionLostMidReply",
         [] {
             return againstFake([](const Request&) {
                 // The full list would offer a usable Mivex device. It is longer than 150 bytes,
                 // so the connection ends inside the XML and the cut is the only thing wrong.
                 return Reply::ok(listReply("<d:devices><d:id>1</d:id><d:type>Mivex</d:type>"
                                            "<d:maxTimeout>60</d:maxTimeout></d:devices>"))
                     .truncatedAfter(150);
             });
         },
         Kind::ConnectionLost,
         {"closed before the reply was complete"}},
    };
    return cases;
}

} // namespace zel::testing
