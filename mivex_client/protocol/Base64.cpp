#include "Base64.h"

#include <array>

namespace zel::protocol::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr signed char kSpace = -2;
constexpr signed char kPad = -3;
constexpr signed char kBad = -1;

constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table)
        entry = kBad;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    table[' '] = table['\t'] = table['\r'] = table['\n'] = kSpace;
    table['='] = kPad;
    return table;
}

constexpr auto table = makeTable();

} // namespace

void encode(const unsigned char* in, std::size_t size, char* out)
{
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }
    if (std::size_t rest = size - i) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(in[i + 1]) << 8;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
}

Decoder::Result Decoder::feed(const char* text, std::size_t size, unsigned char* out,
                              std::size_t& written)
{
    unsigned char* o = out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        // Fast path: four plain characters at the start of a group.
        if (count_ == 0 && padding_ == 0) {
            while (end - p >= 4) {
                int a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
                if ((a | b | c | d) < 0)
                    break;
                std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12)
                                  | (std::uint32_t(c) << 6) | std::uint32_t(d);
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        int v = table[*p++];
        if (v == kSpace)
            continue;
        if (v == kBad)
            return Result::Invalid;
        if (v == kPad) {
            // "=" may only stand in the third or fourth place of a group.
            if (count_ + padding_ < 2 || count_ + padding_ >= 4)
                return Result::Invalid;
            ++padding_;
            if (count_ + padding_ == 4) {
                if (count_ == 2)
                    *o++ = static_cast<unsigned char>(bits_ >> 4);
                else
                    *o++ = static_cast<unsigned char>(bits_ >> 10), *o++ = static_cast<unsigned char>(bits_ >> 2);
                count_ = 4; // group complete; only white space may follow
            }
            continue;
        }
        if (padding_ || count_ == 4)
            return Result::Invalid;
        bits_ = (bits_ << 6) | std::uint32_t(v);
        if (++count_ == 4) {
            o[0] = static_cast<unsigned char>(bits_ >> 16);
            o[1] = static_cast<unsigned char>(bits_ >> 8);
            o[2] = static_cast<unsigned char>(bits_);
            o += 3;
            bits_ = 0;
            count_ = 0;
        }
    }
    written += static_cast<std::size_t>(o - out);
    return Result::Ok;
}

Decoder::Result Decoder::finish(unsigned char* out, std::size_t& written)
{
    if (padding_)
        return count_ == 4 ? Result::Ok : Result::Invalid;
    // Tolerate missing padding, as lenient readers do.
    switch (count_) {
    case 0:
        return Result::Ok;
    case 2:
        out[0] = static_cast<unsigned char>(bits_ >> 4);
        written += 1;
        break;
    case 3:
        out[0] = static_cast<unsigned char>(bits_ >> 10);
        out[1] = static_cast<unsigned char>(bits_ >> 2);
        written += 2;
        break;
    default:
        return Result::Invalid;
    }
    count_ = 0;
    return Result::Ok;
}

} // namespace zel::protocol::base64
