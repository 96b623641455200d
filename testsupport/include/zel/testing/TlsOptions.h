#pragma once

#include <ostream>
#include <string>

namespace zel::testing {

enum class TlsVersion { Tls1_0, Tls1_1, Tls1_2, Tls1_3 };

// "Tls1_0" ... "Tls1_3", as test names and in failure messages.
std::string nameOf(TlsVersion version);
inline void PrintTo(TlsVersion version, std::ostream* os)
{
    *os << nameOf(version);
}

// Server side of TLS: the PEM certificate (optionally followed by its chain)
// and the PEM private key. The version bounds default to TLS 1.2 and newer;
// an older maximum lowers OpenSSL's security level so that the old protocol
// can really be offered, for tests that expect a client to refuse it.
struct TlsOptions
{
    std::string certFile;
    std::string keyFile;
    TlsVersion minVersion = TlsVersion::Tls1_2;
    TlsVersion maxVersion = TlsVersion::Tls1_3;
    /// The TLS 1.2 cipher list the server offers (OpenSSL's syntax); empty
    /// for OpenSSL's default.
    std::string ciphers;
};

} // namespace zel::testing
