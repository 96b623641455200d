#pragma once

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

    /// A server session on the connected socket `fd`; null when out of memory.
    ssl_st* newSession(int fd) const;

private:
    ssl_ctx_st* context_;
};

} // namespace zel::mivexd
