#pragma once

#include <string>

namespace zel::mivex::cli {

/// `text` as a column of `width` characters in the help and diagnose tables;
/// a longer text keeps one space before the next column.
inline std::string padded(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

} // namespace zel::mivex::cli
