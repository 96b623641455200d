/*
 * Translates TLS test options into OpenSSL contexts, one factory for servers and one for clients.
 * Each factory holds the new context in a smart pointer while configuring it, so an exception on
 * the way frees it. The enum helpers give a version's printable name and its OpenSSL constant.
 */
#include "TlsContext.h"

#include "OpenSslError.h"

namespace zel::testing {

std::string nameOf(TlsVersion version)
{
    switch (version) {
    case TlsVersion::Tls1_0:
        return "Tls1_0";
    case TlsVersion::Tls1_1:
        return "Tls1_1";
    case TlsVersion::Tls1_2:
        return "Tls1_2";
    case TlsVersion::Tls1_3:
        return "Tls1_3";
    }
    return "Unknown";
}

} // namespace zel::testing

namespace zel::testing::detail {

namespace {

int protocolVersion(TlsVersion version)
{
    switch (version) {
    case TlsVersion::Tls1_0:
        return TLS1_VERSION;
    case TlsVersion::Tls1_1:
        return TLS1_1_VERSION;
    case TlsVersion::Tls1_2:
        return TLS1_2_VERSION;
    case TlsVersion::Tls1_3:
        return TLS1_3_VERSION;
    }
    // Reached only by a value that is none of the enumerators.
    return TLS1_2_VERSION;
}

} // namespace

SslCtxPtr makeServerContext(const TlsOptions& options)
{
    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        throwOpenSslError("SSL_CTX_new");
    // The comparison relies on TlsVersion listing its versions from oldest to newest.
    if (options.maxVersion < TlsVersion::Tls1_2)
        SSL_CTX_set_security_level(context.get(),
                                   0); // otherwise OpenSSL 3 refuses to offer TLS 1.0/1.1
    if (!SSL_CTX_set_min_proto_version(context.get(), protocolVersion(options.minVersion))
        || !SSL_CTX_set_max_proto_version(context.get(), protocolVersion(options.maxVersion)))
        throwOpenSslError("setting the TLS protocol versions");
    // An empty string keeps OpenSSL's default list. The setting governs TLS 1.2 and older; the TLS
    // 1.3 suites are configured separately and stay as they are.
    if (!options.ciphers.empty()
        && SSL_CTX_set_cipher_list(context.get(), options.ciphers.c_str()) != 1)
        throwOpenSslError("setting the cipher list " + options.ciphers);
    // Reads the server's own certificate first and takes those after it in the file as its chain.
    if (SSL_CTX_use_certificate_chain_file(context.get(), options.certFile.c_str()) != 1)
        throwOpenSslError("loading certificate " + options.certFile);
    if (SSL_CTX_use_PrivateKey_file(context.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throwOpenSslError("loading private key " + options.keyFile);
    if (SSL_CTX_check_private_key(context.get()) != 1)
        throwOpenSslError("certificate and key do not match");
    return context;
}

SslCtxPtr makeClientContext(const std::string& caFile)
{
    SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        throwOpenSslError("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1)
        throwOpenSslError("loading CA file " + caFile);
    // Without a callback, a server chain that fails to verify against caFile aborts the handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
}

} // namespace zel::testing::detail
