/*
 * Checks TLS between FakeService and a verifying client, using certificates that are valid or
 * wrong in one particular way. LoopbackClient::tls() finishes the handshake before it returns, so
 * a refusal appears as a TlsHandshakeError there and not at the first request. The remaining tests
 * look inside the certificate with a NUL in its name, and at how the service copes with failed
 * handshakes and old protocol versions.
 */
#include <zel/testing/FakeService.h>
#include <zel/testing/LoopbackClient.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

namespace zel::testing {
namespace {

Reply echo(const Request& request)
{
    return Reply::ok("echo:" + request.body);
}

const TestCertificates& certificates()
{
    return TestCertificates::instance();
}

TEST(TlsTest, aClientTrustingTheTestCaTalksToTheLocalhostCertificate)
{
    FakeService service(echo, certificates().server(CertificateKind::Localhost));
    EXPECT_EQ(service.url(), "https://localhost:" + std::to_string(service.port()));

    // The certificate has to be valid for the host name and for the address. Each name is also
    // sent as the body, which ties the echo to its own connection.
    for (const char* name : {"localhost", "127.0.0.1"}) {
        LoopbackClient client = LoopbackClient::tls(service.port(), certificates().caFile(), name);
        client.send(LoopbackClient::post("/", name));
        EXPECT_EQ(client.receiveResponse().body, std::string("echo:") + name);
    }
    EXPECT_EQ(service.tlsHandshakeFailures(), 0u);
}

struct VerifyCase
{
    const char* name;
    CertificateKind kind;
    std::string expectedName;
    // The OpenSSL verification code the client should end with; X509_V_OK means that the handshake
    // must succeed.
    long verifyResult;
};

void PrintTo(const VerifyCase& c, std::ostream* out)
{
    *out << c.name;
}

class CertificateKindTest : public ::testing::TestWithParam<VerifyCase>
{
};

// Each certificate fails the check for exactly the reason its kind names.
TEST_P(CertificateKindTest, isJudgedByTheClientAsItsKindSays)
{
    const VerifyCase& c = GetParam();
    FakeService service(echo, certificates().server(c.kind));
    // Stays X509_V_OK if nothing is thrown, so a bad certificate that gets accepted fails the
    // comparison at the end.
    long result = X509_V_OK;
    try {
        LoopbackClient client =
            LoopbackClient::tls(service.port(), certificates().caFile(), c.expectedName);
        client.send(LoopbackClient::post("/", "hello"));
        EXPECT_EQ(client.receiveResponse().status, 200);
    } catch (const TlsHandshakeError& error) {
        result = error.verifyResult();
    }
    EXPECT_EQ(result, c.verifyResult) << X509_verify_cert_error_string(result);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CertificateKindTest,
    ::testing::Values(
        VerifyCase{"otherHostAsItself", CertificateKind::OtherHost, "other.example", X509_V_OK},
        VerifyCase{"otherHostAsLocalhost", CertificateKind::OtherHost, "localhost",
                   X509_V_ERR_HOSTNAME_MISMATCH},
        VerifyCase{"embeddedNul", CertificateKind::EmbeddedNul, "localhost",
                   X509_V_ERR_HOSTNAME_MISMATCH},
        VerifyCase{"expired", CertificateKind::Expired, "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
        VerifyCase{"selfSigned", CertificateKind::SelfSigned, "localhost",
                   X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsTest, theEmbeddedNulCertificateCarriesTheNulByteInItsName)
{
    FILE* file =
        std::fopen(certificates().server(CertificateKind::EmbeddedNul).certFile.c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(certificate, nullptr);

    // OpenSSL decodes the extension into a new object that the caller owns, so it is freed below,
    // apart from the certificate.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(name->type, GEN_DNS);
    // Built from pointer and length, because reading it as a C string would stop at the NUL and
    // show a harmless "localhost".
    const std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                          static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
    EXPECT_EQ(dns, TestCertificates::embeddedNulName());
    // The NUL sits at offset 9, directly behind "localhost", where a comparison of C strings would
    // see a match.
    EXPECT_EQ(dns.find('\0'), std::strlen("localhost"));

    char commonName[64] = {};
    // The returned length counts the bytes beyond the NUL too, so the full name can be compared
    // rather than its first part.
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                                 commonName, sizeof commonName);
    EXPECT_EQ(std::string(commonName, static_cast<std::size_t>(length)),
              TestCertificates::embeddedNulName());

    GENERAL_NAMES_free(names);
    X509_free(certificate);
}

TEST(TlsTest, aFailedHandshakeIsCountedAndTheServiceGoesOn)
{
    FakeService service(echo, certificates().server(CertificateKind::Localhost));
    {
        LoopbackClient plain(service.port());
        // Plain HTTP is not a TLS greeting, so the handshake fails and the service closes the
        // connection.
        plain.send("POST / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(plain.peerClosed());
    }
    EXPECT_EQ(service.tlsHandshakeFailures(), 1u);

    // The same service must still accept a proper client after the failure.
    LoopbackClient client =
        LoopbackClient::tls(service.port(), certificates().caFile(), "localhost");
    client.send(LoopbackClient::post("/", "after"));
    EXPECT_EQ(client.receiveResponse().body, "echo:after");
}

TEST(TlsTest, aServiceLimitedToTls11IsRefusedByAClientThatNeedsTls12)
{
    // This is a copy, so lowering the versions leaves the shared certificates' options as they
    // were. The certificate itself is good, which leaves the protocol version as the reason for
    // the refusal.
    TlsOptions old = certificates().server(CertificateKind::Localhost);
    old.minVersion = TlsVersion::Tls1_0;
    old.maxVersion = TlsVersion::Tls1_1;
    FakeService service(echo, old);

    EXPECT_THROW(LoopbackClient::tls(service.port(), certificates().caFile(), "localhost"),
                 TlsHandshakeError);
}

} // namespace
} // namespace zel::testing
