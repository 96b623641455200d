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

/// Sends the next binary value read on `context` to `target`; null sends it
/// to the context's memory as usual. The one who sets a target clears it
/// before the context serves another exchange (`SoapLease` does both). When
/// there is no memory to attach the target, the value goes to the context's
/// memory, which a caller must handle anyway (no target is taken for it).
void setBinaryTarget(soap* context, BinaryTarget* target);

/// The target set for `context`, taken: null when none. Only the first
/// binary value of a reply goes to the target; any later one is decoded
/// into the context's memory, so that it cannot overwrite the first.
BinaryTarget* takeBinaryTarget(soap* context);

} // namespace zel::protocol
