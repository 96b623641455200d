#pragma once

#include <zel/testing/TempDir.h>
#include <zel/testing/TlsOptions.h>

#include <map>
#include <string>
#include <string_view>

namespace zel::testing {

enum class CertificateKind {
    Localhost,   // CN localhost, SAN DNS:localhost and IP:127.0.0.1, issued by the test CA
    OtherHost,   // CN and SAN DNS:other.example, issued by the test CA
    EmbeddedNul, // CN and SAN DNS "localhost\0.evil.example" (a real NUL byte), issued by the test CA
    Expired,     // like Localhost, but its validity ended yesterday
    SelfSigned, // like Localhost, but signed by its own key
};

// Certificates made once per test process with OpenSSL (EC P-256 keys) in a
// temporary directory that is removed at exit. Trust caFile() (for example
// through SSL_CERT_FILE) and serve one of the kinds with FakeService.
class TestCertificates
{
public:
    static const TestCertificates& instance();

    const std::string& caFile() const { return caFile_; }
    // certFile and keyFile of one kind, ready for FakeService.
    TlsOptions server(CertificateKind kind) const { return servers_.at(kind); }

    static std::string_view otherHostName() { return "other.example"; }
    static std::string_view embeddedNulName() { return {"localhost\0.evil.example", 23}; }

private:
    TestCertificates();

    TempDir directory_{"zel-certs"};
    std::string caFile_;
    std::map<CertificateKind, TlsOptions> servers_;
};

} // namespace zel::testing
