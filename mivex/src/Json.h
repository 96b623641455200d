#pragma once

#include <string>
#include <string_view>

namespace zel::mivex::cli {

/// `bytes` as a JSON string literal, quotes included.
///
/// The library's strings are byte strings. Valid UTF-8 is copied as it is;
/// every byte that is not part of a valid UTF-8 sequence is taken as the
/// ISO 8859-1 character of that value (the service's own reading of a byte)
/// and written as \u00XX, so the result is always valid JSON and UTF-8.
std::string jsonString(std::string_view bytes);

} // namespace zel::mivex::cli
