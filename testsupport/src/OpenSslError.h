#pragma once

#include <string>

namespace zel::testing::detail {

// Drains OpenSSL's error queue of this thread into one readable text.
std::string takeOpenSslErrors();

// Throws std::runtime_error with `what` and the queued OpenSSL errors.
[[noreturn]] void throwOpenSslError(const std::string& what);

} // namespace zel::testing::detail
