#include "Base64.h"

#include <array>
#include <cstring>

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

// Four tables, one per place in a group of four characters, each holding a
// character's six bits already shifted to where they land in the group's
// three bytes (byte 0 in the low eight bits): a group is decoded by four
// look-ups and three OR operations. A character outside the alphabet has
// bits 24 and up set in every table, so one test finds white space,
// padding and bad characters alike, which the careful path then handles.
constexpr std::uint32_t kNotPlain = 0xff000000u;

template <int Place>
constexpr std::array<std::uint32_t, 256> makePlaceTable()
{
    std::array<std::uint32_t, 256> placed{};
    for (auto& entry : placed)
        entry = kNotPlain;
    for (std::uint32_t v = 0; v < 64; ++v) {
        std::uint32_t bits = 0;
        if (Place == 0)
            bits = v << 2;
        else if (Place == 1)
            bits = (v >> 4) | ((v & 0x0f) << 12);
        else if (Place == 2)
            bits = ((v >> 2) << 8) | ((v & 0x03) << 22);
        else
            bits = v << 16;
        placed[static_cast<unsigned char>(alphabet[v])] = bits;
    }
    return placed;
}

constexpr auto place0 = makePlaceTable<0>();
constexpr auto place1 = makePlaceTable<1>();
constexpr auto place2 = makePlaceTable<2>();
constexpr auto place3 = makePlaceTable<3>();

/// Decodes whole groups of plain characters from `p` while at least four
/// remain; stops before the first group that holds anything else.
inline std::uint32_t group(const unsigned char* p)
{
    return place0[p[0]] | place1[p[1]] | place2[p[2]] | place3[p[3]];
}

/// Writes a group's three bytes. On a little-endian machine as one store
/// of four bytes: the fourth is overwritten by the next group or lies in the
/// slack that feed() asks of its output.
inline void put(unsigned char* o, std::uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(o, &v, sizeof v);
#else
    o[0] = static_cast<unsigned char>(v);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v >> 16);
#endif
}

inline void decodePlainGroups(const unsigned char*& p, const unsigned char* end, unsigned char*& o)
{
    while (end - p >= 4) {
        const std::uint32_t v = group(p);
        if (v & kNotPlain)
            break;
        put(o, v);
        o += 3;
        p += 4;
    }
}

/// The two characters of every 12-bit value: three bytes are encoded by two
/// look-ups of a character pair instead of four of a single character.
struct PairTable
{
    char pairs[4096][2];

    constexpr PairTable() : pairs()
    {
        for (int v = 0; v < 4096; ++v) {
            pairs[v][0] = alphabet[v >> 6];
            pairs[v][1] = alphabet[v & 63];
        }
    }
};

constexpr PairTable pairTable;

} // namespace

void encode(const unsigned char* in, std::size_t size, char* out)
{
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, pairTable.pairs[v >> 12], 2);
        std::memcpy(out + 2, pairTable.pairs[v & 0xfff], 2);
        out += 4;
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
            decodePlainGroups(p, end, o);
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
                    *o++ = static_cast<unsigned char>(bits_ >> 10),
                    *o++ = static_cast<unsigned char>(bits_ >> 2);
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
