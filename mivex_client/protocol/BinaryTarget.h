#pragma once

#include <cstddef>

struct soap;

namespace zel::protocol {

/// Where the bytes of the next binary value read on one context go instead
/// of a block of the context's memory: a download is then decoded straight
/// into the buffer that keeps it, with no copy of the whole value between.
class BinaryTarget
{
public:
    /// A block of at least `size` bytes whose first `kept` bytes are those
    /// written so far; null when there is no room.
    virtual unsigned char* reserve(std::size_t size, std::size_t kept) = 0;

protected:
    ~BinaryTarget() = default;
};

/// While it lives, the next binary value that this thread reads on
/// `context` goes to `target`; values after it go to the context as usual.
class BinaryTargetScope
{
public:
    BinaryTargetScope(const soap* context, BinaryTarget& target);
    ~BinaryTargetScope();
    BinaryTargetScope(const BinaryTargetScope&) = delete;
    BinaryTargetScope& operator=(const BinaryTargetScope&) = delete;
};

/// The target set for `context` on this thread, taken: null when none.
BinaryTarget* takeBinaryTarget(const soap* context);

} // namespace zel::protocol
