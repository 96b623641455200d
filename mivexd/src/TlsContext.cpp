#include "TlsContext.h"

#include "RequestLog.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zel::mivexd {

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : context_(SSL_CTX_new(TLS_server_method()))
{
    if (!context_)
        throw std::runtime_error("cannot set up TLS: out of memory");
    auto fail = [&](const std::string& why) {
        SSL_CTX_free(context_);
        ERR_clear_error();
        throw std::runtime_error(why);
    };
    if (SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context_) != 1)
        fail("cannot use the TLS certificate " + certificateFile + " with key " + keyFile);
    // TLS 1.2 only with forward-secret (ECDHE) AEAD suites; TLS 1.3 suites
    // all are.
    if (SSL_CTX_set_cipher_list(context_, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
        fail("cannot choose the TLS cipher suites");
    SSL_CTX_set_options(context_, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // Writes go out as the socket takes them, from buffers that may be
    // retried at another address.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    if (X509* certificate = SSL_CTX_get0_certificate(context_)) {
        if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
            logLine("mivexd: warning: the TLS certificate " + certificateFile + " has expired");
        else if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
            logLine("mivexd: warning: the TLS certificate " + certificateFile
                    + " is not valid yet");
    }
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

ssl_st* TlsContext::newSession(int fd) const
{
    SSL* session = SSL_new(context_);
    if (session && SSL_set_fd(session, fd) != 1) {
        SSL_free(session);
        return nullptr;
    }
    return session;
}

} // namespace zel::mivexd
