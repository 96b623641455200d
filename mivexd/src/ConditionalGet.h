#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zel::mivexd {

/// What identifies one version of a downloadable file: its strong entity
/// tag and its modification time.
struct Validators
{
    std::string entityTag;    ///< quoted: "\"2dc6c0-17f3a1c2b4e5d600-1a2b\""
    std::time_t lastModified; ///< seconds since the epoch
};

/// The validators of a file of `size` bytes, modified at `modifiedNanoseconds`
/// (since the epoch), with inode `inode`: a file replaced or rewritten gets
/// another tag.
Validators validatorsOf(std::uint64_t size, std::int64_t modifiedNanoseconds, std::uint64_t inode);

/// `time` as an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time);

/// An HTTP date in the one form senders must use (IMF-fixdate); none for
/// anything else, so that a date we cannot read exactly is not guessed at.
std::optional<std::time_t> parseHttpDate(std::string_view text);

/// The bytes `first` to `last` (both included) of a file.
struct ByteRange
{
    std::uint64_t first;
    std::uint64_t last;
};

/// The request fields that make a GET conditional or partial, as received.
struct ConditionalFields
{
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view range;
    std::string_view ifRange;
    bool rangeApplies = true; ///< false for HEAD: only GET has ranges
};

/// How to answer a GET of a file with these validators.
struct ConditionalAnswer
{
    int status = 200;               ///< 200, 206, 304 or 416
    std::optional<ByteRange> range; ///< for 206
};

/// Decides as HTTP says (RFC 9110, sections 13 and 14): If-None-Match
/// (weak comparison; it takes the place of If-Modified-Since), then a single
/// byte range of Range ("bytes=A-B", "bytes=A-", "bytes=-N"), which If-Range
/// (a strong entity tag, or the exact Last-Modified date) lets through only
/// for the same version of the file. A field that does not follow its
/// grammar is left out, as is a Range of several ranges: the whole file is
/// the answer then.
ConditionalAnswer decide(const ConditionalFields& fields, const Validators& validators,
                         std::uint64_t size);

} // namespace zel::mivexd
