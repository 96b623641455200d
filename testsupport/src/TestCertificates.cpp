/*
 * Generates a throw-away CA and a set of server certificates, good and deliberately bad, and
 * leaves them as PEM files in a temporary directory. The constructor does all the work once: it
 * makes the CA, describes each server certificate as a CertificateSpec, then builds, signs and
 * writes them one by one. The paths are kept per CertificateKind for TLS servers to load. The CA's
 * private key is never written and is gone when the constructor returns, so nothing can be issued
 * later.
 */
#include <zel/testing/TestCertificates.h>

#include "OpenSslError.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace zel::testing {

namespace {

// Binds an OpenSSL free function at compile time, so the smart pointers below carry no function
// pointer of their own. unique_ptr skips the call for null.
template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// In seconds, the unit X509_gmtime_adj takes: 86400.
constexpr long day = 24 * 60 * 60;

// Describes one certificate to makeCertificate(). The default validity starts a day in the past,
// which tolerates a clock that lags a little, and the SAN lists are used only when isCa is false.
struct CertificateSpec
{
    std::string commonName;            // may hold a NUL byte
    std::vector<std::string> dnsNames; // may hold NUL bytes
    std::vector<std::string> ipAddresses;
    bool isCa = false;
    long validFrom = -day; // seconds from now
    long validUntil = 30 * day;
};

// The signer of a certificate. For a self-signed one the key must be the certificate's own private
// key, since no issuer certificate is there to supply a name.
struct Issuer
{
    X509* certificate; // null: self-signed
    EVP_PKEY* key;
};

KeyPtr makeKey()
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        detail::throwOpenSslError("generating an EC P-256 key");
    return key;
}

// Parses the value in OpenSSL's configuration syntax and appends the extension. X509_add_ext
// stores a copy, so the extension is freed on success as well as on failure; freeing null does
// nothing.
void addExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || X509_add_ext(certificate, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        detail::throwOpenSslError(std::string("adding extension ") + value);
    }
    X509_EXTENSION_free(extension);
}

// Builds the SAN from raw bytes, so that a DNS name can carry a NUL that a
// textual configuration would cut off.
void addSubjectAltNames(X509* certificate, const CertificateSpec& spec)
{
    NamesPtr names(sk_GENERAL_NAME_new_null());
    for (const std::string& dns : spec.dnsNames) {
        // Until set0_value below ties them together, text and name are separate raw allocations,
        // so the error path has to free both.
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        GENERAL_NAME* name = GENERAL_NAME_new();
        if (!text || !name
            || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
            ASN1_IA5STRING_free(text);
            GENERAL_NAME_free(name);
            detail::throwOpenSslError("building a DNS name");
        }
        // Ownership moves along: the name takes over the text, and the list takes over the name,
        // so NamesPtr releases them all.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    for (const std::string& ip : spec.ipAddresses) {
        ASN1_OCTET_STRING* address = a2i_IPADDRESS(ip.c_str());
        GENERAL_NAME* name = GENERAL_NAME_new();
        if (!address || !name) {
            ASN1_OCTET_STRING_free(address);
            GENERAL_NAME_free(name);
            detail::throwOpenSslError("building an IP address name");
        }
        GENERAL_NAME_set0_value(name, GEN_IPADD, address);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    // Encodes the list into the certificate and leaves the list itself with NamesPtr. The 0 marks
    // the extension as not critical.
    if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT)
        != 1)
        detail::throwOpenSslError("adding subjectAltName");
}

// Builds and signs an X.509 v3 certificate for the key. The order matters: the subject comes
// before the issuer name, which a self-signed certificate copies from itself, the public key
// before the extensions, and the signature after everything.
CertPtr makeCertificate(const CertificateSpec& spec, EVP_PKEY* key, const Issuer& issuer)
{
    CertPtr certificate(X509_new());
    if (!certificate)
        detail::throwOpenSslError("X509_new");
    X509_set_version(certificate.get(), X509_VERSION_3);

    // A random serial of at most 63 bits is positive and fits in eight bytes, and certificates of
    // the same CA are very unlikely to share one.
    BignumPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        detail::throwOpenSslError("making a serial number");
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), spec.validFrom);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), spec.validUntil);

    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The length -1 lets OpenSSL measure the C string. The common name below passes its size
    // instead, because measuring would stop at an embedded NUL.
    if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("ZEL test"), -1, -1, 0)
            != 1
        || X509_NAME_add_entry_by_txt(
               subject, "CN", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char*>(spec.commonName.data()),
               static_cast<int>(spec.commonName.size()), -1, 0)
               != 1)
        detail::throwOpenSslError("building the subject name");
    X509* issuerCertificate = issuer.certificate ? issuer.certificate : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate));
    if (X509_set_pubkey(certificate.get(), key) != 1)
        detail::throwOpenSslError("setting the public key");

    X509V3_CTX context;
    // Gives the extension builders the issuer and the subject to read from. "hash" digests the
    // subject's public key, so that key must already be set.
    X509V3_set_ctx(&context, issuerCertificate, certificate.get(), nullptr, nullptr, 0);
    addExtension(certificate.get(), context, NID_subject_key_identifier, "hash");
    // Copies the key identifier from the issuer's certificate, which works because the CA received
    // its own identifier through the line above.
    if (issuer.certificate)
        addExtension(certificate.get(), context, NID_authority_key_identifier, "keyid:always");
    if (spec.isCa) {
        addExtension(certificate.get(), context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), context, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
        addSubjectAltNames(certificate.get(), spec);
    }

    // Signing covers all fields set so far; a change after this point would invalidate the
    // signature. X509_sign returns the signature's size, hence the comparison with zero.
    if (X509_sign(certificate.get(), issuer.key, EVP_sha256()) <= 0)
        detail::throwOpenSslError("signing the certificate");
    return certificate;
}

void writeCertificate(const std::string& path, X509* certificate)
{
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1)
        detail::throwOpenSslError("writing " + path);
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
    // a prompt.
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    if (!out
        || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        detail::throwOpenSslError("writing " + path);
}

CertificateSpec localhostSpec()
{
    CertificateSpec spec;
    spec.commonName = "localhost";
    spec.dnsNames = {"localhost"};
    spec.ipAddresses = {"127.0.0.1"};
    return spec;
}

} // namespace

// The first call generates everything; later calls share the result. The language makes this
// initialisation safe when several threads arrive at once.
const TestCertificates& TestCertificates::instance()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    CertificateSpec caSpec;
    caSpec.commonName = "ZEL Test CA";
    caSpec.isCa = true;
    caSpec.validUntil = 365 * day;
    const KeyPtr caKey = makeKey();
    // The CA signs itself: no issuer certificate, and its own key as the signing key.
    const CertPtr ca = makeCertificate(caSpec, caKey.get(), Issuer{nullptr, caKey.get()});
    caFile_ = directory_.file("ca.pem");
    writeCertificate(caFile_, ca.get());

    CertificateSpec other;
    other.commonName = std::string(otherHostName());
    other.dnsNames = {other.commonName};

    CertificateSpec embeddedNul;
    embeddedNul.commonName = std::string(embeddedNulName());
    embeddedNul.dnsNames = {embeddedNul.commonName};

    // Differs from the good localhost certificate in its dates alone: valid from 172800 to 86400
    // seconds ago, so a client should reject it for expiry and not for its name.
    CertificateSpec expired = localhostSpec();
    expired.validFrom = -2 * day;
    expired.validUntil = -day;

    const struct
    {
        CertificateKind kind;
        const char* name;
        CertificateSpec spec;
        bool selfSigned;
    } kinds[] = {
        {CertificateKind::Localhost, "localhost", localhostSpec(), false},
        {CertificateKind::OtherHost, "other-host", other, false},
        {CertificateKind::EmbeddedNul, "embedded-nul", embeddedNul, false},
        {CertificateKind::Expired, "expired", expired, false},
        {CertificateKind::SelfSigned, "self-signed", localhostSpec(), true},
    };
    for (const auto& kind : kinds) {
        const KeyPtr key = makeKey();
        // A self-signed certificate is signed with the fresh key made for it, so it does not chain
        // to the CA in ca.pem.
        const Issuer issuer =
            kind.selfSigned ? Issuer{nullptr, key.get()} : Issuer{ca.get(), caKey.get()};
        const CertPtr certificate = makeCertificate(kind.spec, key.get(), issuer);
        TlsOptions files;
        files.certFile = directory_.file(std::string(kind.name) + ".pem");
        files.keyFile = directory_.file(std::string(kind.name) + ".key");
        writeCertificate(files.certFile, certificate.get());
        writeKey(files.keyFile, key.get());
        servers_.emplace(kind.kind, files);
    }
}

} // namespace zel::testing
