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

/// Where the text of a deferred binary value goes: whoever sends the message
/// writes it there while sending, instead of the message holding it.
class DeferredBinarySink
{
public:
    /// The writer has reached the place of the value's text; everything
    /// before it has been handed to the context's send function.
    virtual void reached(soap* context) = 0;

protected:
    ~DeferredBinarySink() = default;
};

/// The sender's side: values deferred on `context` are announced to `sink`
/// (null: no value can be deferred).
void setDeferredBinarySink(soap* context, DeferredBinarySink* sink);

/// The operation's side: the binary value at `value` (an xsd__base64Binary
/// with a non-null pointer that is never read, and its size) is counted
/// but not written; the sink is told where its text belongs. False, with
/// nothing deferred, when no sink is set: the value must then hold its bytes.
bool deferBinary(soap* context, const void* value);

} // namespace zel::protocol
