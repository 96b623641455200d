/*
 * Answers conditional and partial GETs of a file by comparing strings and numbers, without I/O and
 * with no state kept between calls. validatorsOf turns a file's metadata into an entity tag and a
 * time; decide then holds the request fields against these and returns a status, with a byte range
 * when it is 206. The parsing helpers report text they cannot follow as std::nullopt or false
 * instead of throwing, and decide takes that as a condition not met, so malformed input does not
 * become an error.
 */
#include "ConditionalGet.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zel::mivexd {

namespace {

// Indexed by tm_wday, where 0 is Sunday. Fixed English names keep the dates independent of the
// locale, which strftime would follow.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// Digits only, the whole text, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    // Nineteen digits reach 9999999999999999999 at most, which is below 2^64, so the conversion
    // cannot overflow. A number of twenty digits is refused even where it would fit.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit; the end check refuses what is
    // left over, as in "12x".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// An entity tag as the grammar has it: optional W/, then a quoted string
/// of visible characters other than the quote.
bool isEntityTag(std::string_view tag)
{
    if (tag.substr(0, 2) == "W/")
        tag.remove_prefix(2);
    // Without the size check a lone quote would pass, being both the first and the last character.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"')
        return false;
    for (char c : tag.substr(1, tag.size() - 2))
        if (c == '"' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// Drops the weak mark. Comparing what remains is the weak comparison, in which W/"a" equals "a".
std::string_view opaque(std::string_view tag)
{
    return tag.substr(0, 2) == "W/" ? tag.substr(2) : tag;
}

/// The entity tags of a list field; none when one of them is malformed.
std::optional<std::vector<std::string_view>> entityTags(std::string_view field)
{
    // The views point into the field's own text, so they are good only as long as that text lives.
    std::vector<std::string_view> tags;
    while (!field.empty()) {
        const auto comma = field.find(',');
        const std::string_view item = trimmed(field.substr(0, comma));
        // Empty items, as between the commas of "a",,"b", are skipped and do not spoil the list.
        if (!item.empty()) {
            if (!isEntityTag(item))
                return std::nullopt;
            tags.push_back(item);
        }
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    }
    return tags;
}

/// If-None-Match: "*" or a list that holds the tag, weakly compared.
bool noneMatchHolds(std::string_view field, const std::string& entityTag)
{
    if (trimmed(field) == "*")
        return true;
    const auto tags = entityTags(field);
    if (!tags)
        return false;
    for (std::string_view tag : *tags)
        if (opaque(tag) == opaque(entityTag))
            return true;
    return false;
}

/// A single range of "bytes=..." against the size; std::nullopt for a field
/// that is left out, a range with first > last for an unsatisfiable one.
std::optional<ByteRange> singleRange(std::string_view field, std::uint64_t size, bool& satisfiable)
{
    field = trimmed(field);
    constexpr std::string_view unit = "bytes=";
    if (field.substr(0, unit.size()) != unit)
        return std::nullopt;
    field.remove_prefix(unit.size());
    if (field.find(',') != std::string_view::npos)
        return std::nullopt; // several ranges: the whole file
    // "5-9" splits into "5" and "9"; "-5" leaves the first part empty, which marks a suffix range.
    const auto dash = field.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view firstText = trimmed(field.substr(0, dash));
    const std::string_view lastText = trimmed(field.substr(dash + 1));
    satisfiable = true;
    if (firstText.empty()) {
        const auto suffix = number(lastText);
        if (!suffix)
            return std::nullopt;
        if (*suffix == 0 || size == 0) {
            satisfiable = false;
            return ByteRange{1, 0};
        }
        // Of 1000 bytes, "-200" gives 800 to 999 and "-2000" gives 0 to 999. The size is above
        // zero here, so size - 1 cannot wrap.
        return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
    }
    const auto first = number(firstText);
    if (!first)
        return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        const auto given = number(lastText);
        // Checked before the end is cut to the file: of 1000 bytes, "9-5" is left out here, while
        // "1500-1600" goes on to be unsatisfiable below.
        if (!given || *given < *first)
            return std::nullopt;
        last = std::min(*given, last);
    }
    // This takes in the empty file too, as no first byte is below a size of 0.
    if (*first >= size) {
        satisfiable = false;
        return ByteRange{1, 0};
    }
    return ByteRange{*first, last};
}

} // namespace

Validators validatorsOf(std::uint64_t size, std::int64_t modifiedNanoseconds, std::uint64_t inode)
{
    char tag[80];
    // Three numbers of up to 16 hex digits, two dashes, two quotes and the terminator need 53
    // bytes. The tag keeps the nanoseconds, so it tells apart two changes within one second, which
    // lastModified cannot.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(modifiedNanoseconds),
                  static_cast<unsigned long long>(inode));
    return {tag, static_cast<std::time_t>(modifiedNanoseconds / 1000000000)};
}

std::string httpDate(std::time_t time)
{
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT", exactly.
    text = trimmed(text);
    // The length is tested first, so the fixed offsets used here and below lie inside the text.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' '
        || text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t length) {
        return number(text.substr(at, length));
    };
    std::tm utc{};
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (text.substr(8, 3) == kMonths[m])
            month = m;
    bool day = false;
    for (const char* name : kDays)
        day = day || text.substr(0, 3) == name;
    const auto mday = field(5, 2), year = field(12, 4), hour = field(17, 2), minute = field(20, 2),
               second = field(23, 2);
    // Second 60 is let through for a leap second, and timegm carries it into the next minute. The
    // day name is checked for its spelling, not against the date.
    if (month < 0 || !day || !mday || !year || !hour || !minute || !second || *mday < 1
        || *mday > 31 || *year < 1970 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    utc.tm_mday = static_cast<int>(*mday);
    utc.tm_mon = month;
    utc.tm_year = static_cast<int>(*year) - 1900;
    utc.tm_hour = static_cast<int>(*hour);
    utc.tm_min = static_cast<int>(*minute);
    utc.tm_sec = static_cast<int>(*second);
    // timegm reads the fields as UTC; mktime would apply the local time zone.
    return ::timegm(&utc);
}

ConditionalAnswer decide(const ConditionalFields& fields, const Validators& validators,
                         std::uint64_t size)
{
    if (!fields.ifNoneMatch.empty()) {
        if (noneMatchHolds(fields.ifNoneMatch, validators.entityTag))
            return {304, std::nullopt};
    } else if (const auto since = parseHttpDate(fields.ifModifiedSince)) {
        if (validators.lastModified <= *since)
            return {304, std::nullopt};
    }
    if (fields.range.empty() || !fields.rangeApplies)
        return {};
    // Text that does not begin with a quote is tried as a date. W/"a" does not parse as one, and
    // an empty optional is unequal to lastModified, so the whole file is sent.
    if (const std::string_view ifRange = trimmed(fields.ifRange); !ifRange.empty()) {
        // A strong comparison: a weak tag never matches.
        const bool sameVersion = ifRange.front() == '"'
                                     ? ifRange == validators.entityTag
                                     : parseHttpDate(ifRange) == validators.lastModified;
        if (!sameVersion)
            return {};
    }
    bool satisfiable = true;
    const auto range = singleRange(fields.range, size, satisfiable);
    if (!range)
        return {};
    if (!satisfiable)
        return {416, std::nullopt};
    return {206, range};
}

} // namespace zel::mivexd
