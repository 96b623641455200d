#include "TlsContext.h"

#include "RequestLog.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zel::mivexd {

namespace {

/// A server context with the chain and key of these files; throws with the
/// reason when they cannot be used.
SSL_CTX* makeContext(const std::string& certificateFile, const std::string& keyFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        throw std::runtime_error("cannot set up TLS: out of memory");
    auto fail = [&](const std::string& why) {
        const unsigned long code = ERR_peek_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        SSL_CTX_free(context);
        ERR_clear_error();
        throw std::runtime_error(why + (reason ? std::string(" (") + reason + ")" : ""));
    };
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context) != 1)
        fail("cannot use the TLS certificate " + certificateFile + " with key " + keyFile);
    // TLS 1.2 only with forward-secret (ECDHE) AEAD suites; TLS 1.3 suites
    // all are.
    if (SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
        fail("cannot choose the TLS cipher suites");
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // Writes go out as the socket takes them, from buffers that may be
    // retried at another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (X509* certificate = SSL_CTX_get0_certificate(context)) {
        if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
            logLine("mivexd: warning: the TLS certificate " + certificateFile + " has expired");
        else if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
            logLine("mivexd: warning: the TLS certificate " + certificateFile
                    + " is not valid yet");
    }
    return context;
}

} // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : context_(makeContext(certificateFile, keyFile))
{
}

void TlsContext::reload(const std::string& certificateFile, const std::string& keyFile)
{
    SSL_CTX* fresh = makeContext(certificateFile, keyFile);
    SSL_CTX* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = context_;
        context_ = fresh;
    }
    // Sessions made from the old context hold references of their own.
    SSL_CTX_free(old);
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

ssl_st* TlsContext::newSession(int fd) const
{
    SSL* session = nullptr;
    {
        std::lock_guard lock(mutex_);
        session = SSL_new(context_);
    }
    if (session && SSL_set_fd(session, fd) != 1) {
        SSL_free(session);
        return nullptr;
    }
    return session;
}

} // namespace zel::mivexd
