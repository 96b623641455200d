#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::protocol::base64 {

/// Length of the standard, padded encoding of `size` bytes.
constexpr std::size_t encodedSize(std::size_t size)
{
    return (size + 2) / 3 * 4;
}

/// Encodes `size` bytes into `out`, which holds encodedSize(size) characters.
void encode(const unsigned char* in, std::size_t size, char* out);

/// Incremental decoder of base64 text that may be split anywhere, may hold
/// white space and ends in optional "=" padding.
class Decoder
{
public:
    enum class Result { Ok, Invalid };

    /// Decodes `size` characters to `out`, which must have room for
    /// size * 3 / 4 + 3 bytes; adds the number of bytes written to `written`.
    Result feed(const char* text, std::size_t size, unsigned char* out, std::size_t& written);
    /// Ends the text; fails when it stopped in the middle of a group.
    Result finish(unsigned char* out, std::size_t& written);

private:
    std::uint32_t bits_ = 0;
    int count_ = 0;   // characters in the current group
    int padding_ = 0; // "=" seen; nothing but padding and white space may follow
};

} // namespace zel::protocol::base64
