/*
 * Turns the calling thread's OpenSSL errors into exception text. ERR_get_error removes each entry
 * it returns, oldest first, so a second call finds nothing left to report.
 */
#include "OpenSslError.h"

#include <openssl/err.h>

#include <stdexcept>

namespace zel::testing::detail {

std::string takeOpenSslErrors()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

void throwOpenSslError(const std::string& what)
{
    const std::string errors = takeOpenSslErrors();
    throw std::runtime_error(errors.empty() ? what : what + ": " + errors);
}

} // namespace zel::testing::detail
