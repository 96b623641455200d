#pragma once

#include <mutex>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace zel::mivexd {

/// The server's TLS settings: its certificate chain and key, TLS 1.2 and
/// 1.3 only, and for TLS 1.2 only forward-secret AEAD suites. No client
/// certificates are asked for.
class TlsContext
{
public:
    /// Throws std::runtime_error when the files cannot be used; warns in the
    /// log of a certificate that has expired or is not valid yet.
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    ~TlsContext();

    /// Takes the certificate and key from the files again, for the
    /// connections accepted from now on; those open keep theirs. Throws
    /// std::runtime_error, keeping the ones in use, when the files cannot
    /// be used. Any thread.
    void reload(const std::string& certificateFile, const std::string& keyFile);

    /// A server session on the connected socket `fd`; null when out of memory.
    ssl_st* newSession(int fd) const;

private:
    mutable std::mutex mutex_;
    ssl_ctx_st* context_;
};

} // namespace zel::mivexd
