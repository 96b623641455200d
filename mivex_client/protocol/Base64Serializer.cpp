// Serializer of "xsd:base64Binary".
//
// Writing: a null pointer writes no element at all (the value is absent); a
// pointer with zero bytes writes an empty element. The bytes are encoded in
// blocks straight from the caller's buffer.
//
// Reading: the text is decoded in bulk from the runtime's input buffer
// instead of one character at a time. The decoded bytes live in one block
// that grows as needed and belongs to the SOAP context: soap_destroy frees it
// when the context is cleaned after the call. A caller that set a
// BinaryTarget on the context (setBinaryTarget) gets the bytes decoded into
// its own block instead (a download buffer), which then stays the caller's.

#include "Base64.h"
#include "BinaryTarget.h"
#include "soapH.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace zel::protocol {

namespace {

// The target rides on the context as a small plugin: the server side keeps
// its own state in the context's user slot, and both sides share this
// serializer. A copied context starts without a target.
const char* const kBinaryTargetPluginId = "zel-binary-target";

struct TargetSlot
{
    BinaryTarget* target = nullptr;
    DeferredBinarySink* sink = nullptr;
    const void* deferred = nullptr; // the value whose text the sink writes
};

int copyTargetSlot(soap*, soap_plugin* copy, soap_plugin*)
{
    copy->data = new (std::nothrow) TargetSlot;
    return copy->data ? SOAP_OK : SOAP_EOM;
}

void deleteTargetSlot(soap*, soap_plugin* plugin)
{
    delete static_cast<TargetSlot*>(plugin->data);
}

int registerTargetSlot(soap*, soap_plugin* plugin, void*)
{
    plugin->id = kBinaryTargetPluginId;
    plugin->data = new (std::nothrow) TargetSlot;
    plugin->fcopy = copyTargetSlot;
    plugin->fdelete = deleteTargetSlot;
    return plugin->data ? SOAP_OK : SOAP_EOM;
}

TargetSlot* slotOf(soap* context)
{
    return static_cast<TargetSlot*>(soap_lookup_plugin(context, kBinaryTargetPluginId));
}

} // namespace

void setBinaryTarget(soap* context, BinaryTarget* target)
{
    TargetSlot* slot = slotOf(context);
    if (!slot && target
        && soap_register_plugin_arg(context, registerTargetSlot, nullptr) == SOAP_OK)
        slot = slotOf(context);
    if (slot)
        slot->target = target;
}

void setDeferredBinarySink(soap* context, DeferredBinarySink* sink)
{
    TargetSlot* slot = slotOf(context);
    if (!slot && sink && soap_register_plugin_arg(context, registerTargetSlot, nullptr) == SOAP_OK)
        slot = slotOf(context);
    if (slot) {
        slot->sink = sink;
        slot->deferred = nullptr;
    }
}

bool deferBinary(soap* context, const void* value)
{
    TargetSlot* slot = slotOf(context);
    if (!slot || !slot->sink)
        return false;
    slot->deferred = value;
    return true;
}

namespace {

/// The sink of `value` when it is the deferred one.
DeferredBinarySink* deferredSinkOf(soap* context, const void* value)
{
    TargetSlot* slot = slotOf(context);
    return slot && slot->sink && slot->deferred == value ? slot->sink : nullptr;
}

} // namespace

BinaryTarget* takeBinaryTarget(soap* context)
{
    TargetSlot* slot = slotOf(context);
    if (!slot)
        return nullptr;
    BinaryTarget* target = slot->target;
    slot->target = nullptr;
    return target;
}

} // namespace zel::protocol

namespace {

using zel::protocol::base64::Decoder;

// The code generator assigns no type number to a type with a serializer of its
// own; this one only tags the context's bookkeeping entries of our blocks.
constexpr int kBase64Type = 0x6b64;

constexpr std::size_t kEncodeBlock = 3 * 16 * 1024; // bytes per encoded block
// Bytes per write of a large value: 1 MiB of base64 text, the size of write
// with which a plain socket reaches its speed (64 KiB writes cost twice the
// system calls' time).
constexpr std::size_t kWritePiece = 3 * 256 * 1024;

int freeDecodedBlock(soap*, soap_clist* entry)
{
    std::free(entry->ptr);
    return SOAP_OK;
}

/// The growing block that receives decoded bytes: the caller's target, or
/// a block of ours, freed on destruction unless it was handed to the context.
class DecodedBlock
{
public:
    explicit DecodedBlock(soap* soap) : soap_(soap), target_(zel::protocol::takeBinaryTarget(soap))
    {
    }
    DecodedBlock(const DecodedBlock&) = delete;
    DecodedBlock& operator=(const DecodedBlock&) = delete;
    ~DecodedBlock()
    {
        if (!adopted_ && !target_)
            std::free(data_);
    }

    bool reserve(std::size_t extra)
    {
        std::size_t needed = size_ + extra;
        if (needed <= capacity_)
            return true;
        if (needed > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return false;
        std::size_t capacity = capacity_ ? capacity_ : 64 * 1024;
        while (capacity < needed)
            capacity *= 2;
        auto* grown = target_ ? target_->reserve(capacity, size_)
                              : static_cast<unsigned char*>(std::realloc(data_, capacity));
        if (!grown)
            return false;
        data_ = grown;
        capacity_ = capacity;
        return true;
    }

    /// Hands the block to the context; soap_destroy frees it from then on.
    bool adopt()
    {
        if (!data_ || target_)
            return true;
        soap_clist* entry = soap_link(soap_, kBase64Type, 0, freeDecodedBlock);
        if (!entry)
            return false;
        entry->ptr = data_;
        adopted_ = true;
        return true;
    }

    unsigned char* end() { return data_ + size_; }
    void grow(std::size_t written) { size_ += written; }
    unsigned char* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    soap* soap_;
    zel::protocol::BinaryTarget* target_;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool adopted_ = false;
};

int fail(soap* soap, int error, const char* reason)
{
    soap->error = error;
    soap_set_receiver_error(soap, "Unreadable base64 value", reason, error);
    return error;
}

/// Decodes the element content up to the next '<', which stays unread.
int decodeContent(soap* soap, xsd__base64Binary* value)
{
    DecodedBlock block(soap);
    Decoder decoder;

    if (soap->ahead) {
        // One character the parser looked at already.
        char c = static_cast<char>(soap->ahead);
        soap->ahead = 0;
        if (c == '<')
            return fail(soap, SOAP_SYNTAX_ERROR,
                        "the parser stopped in the middle of a base64 value");
        std::size_t written = 0;
        if (!block.reserve(4) || decoder.feed(&c, 1, block.end(), written) != Decoder::Result::Ok)
            return fail(soap, SOAP_TYPE, "a character outside the base64 alphabet");
        block.grow(written);
    }

    for (;;) {
        if (soap->bufidx >= soap->buflen && soap_recv(soap))
            return fail(soap, SOAP_EOF, "the reply ended inside a base64 value");
        const char* text = soap->buf + soap->bufidx;
        std::size_t available = soap->buflen - soap->bufidx;
        const void* tag = std::memchr(text, '<', available);
        std::size_t take =
            tag ? static_cast<std::size_t>(static_cast<const char*>(tag) - text) : available;
        if (!block.reserve(take / 4 * 3 + 3))
            return fail(soap, SOAP_EOM, "the base64 value is too large");
        std::size_t written = 0;
        if (decoder.feed(text, take, block.end(), written) != Decoder::Result::Ok)
            return fail(soap, SOAP_TYPE, "a character outside the base64 alphabet");
        block.grow(written);
        soap->bufidx += take;
        if (tag)
            break;
    }
    std::size_t written = 0;
    if (!block.reserve(3) || decoder.finish(block.end(), written) != Decoder::Result::Ok)
        return fail(soap, SOAP_TYPE, "the base64 value ends in the middle of a group");
    block.grow(written);
    if (!block.adopt())
        return soap->error = SOAP_EOM;

    // An empty element gives a non-null pointer with zero bytes.
    value->__ptr = block.data() ? block.data() : static_cast<unsigned char*>(soap_malloc(soap, 1));
    value->__size = static_cast<int>(block.size());
    return SOAP_OK;
}

/// A large value of a streamed message: what the runtime's buffer holds
/// (the head and the envelope so far) goes out, then the value in pieces of
/// 1 MiB of text, each encoded into `text` and written straight from there.
int encodeInPieces(soap* soap, const unsigned char* bytes, std::size_t size, char* text)
{
    // The first bytes fill the runtime's buffer behind the head, so that the
    // head never goes out alone.
    const std::size_t room = sizeof(soap->buf) - soap->bufidx;
    const std::size_t first = std::min(size, room / 4 * 3);
    zel::protocol::base64::encode(bytes, first, text);
    if (soap_send_raw(soap, text, zel::protocol::base64::encodedSize(first))
        || (soap->bufidx > 0 && soap_flush(soap)))
        return soap->error;
    for (std::size_t offset = first; offset < size; offset += kWritePiece) {
        const std::size_t n = size - offset < kWritePiece ? size - offset : kWritePiece;
        zel::protocol::base64::encode(bytes + offset, n, text);
        if (soap_flush_raw(soap, text, zel::protocol::base64::encodedSize(n)))
            return soap->error;
    }
    return SOAP_OK;
}

int encodeContent(soap* soap, const unsigned char* bytes, std::size_t size)
{
    if (soap->mode & SOAP_IO_LENGTH) {
        // Counting pass for Content-Length: the length is known without encoding.
        soap->count += zel::protocol::base64::encodedSize(size);
        return SOAP_OK;
    }
    if (size > kEncodeBlock && (soap->mode & SOAP_IO) == SOAP_IO_BUFFER) {
        const std::size_t pieceText = zel::protocol::base64::encodedSize(kWritePiece);
        if (std::unique_ptr<char[]> text{new (std::nothrow) char[pieceText]})
            return encodeInPieces(soap, bytes, size, text.get());
        // Without room for a piece, the value goes out in small blocks.
    }
    char text[zel::protocol::base64::encodedSize(kEncodeBlock)];
    for (std::size_t offset = 0; offset < size; offset += kEncodeBlock) {
        std::size_t n = size - offset < kEncodeBlock ? size - offset : kEncodeBlock;
        zel::protocol::base64::encode(bytes + offset, n, text);
        if (soap_send_raw(soap, text, zel::protocol::base64::encodedSize(n)))
            return soap->error;
    }
    return SOAP_OK;
}

} // namespace

void soap_default_xsd__base64Binary(soap*, xsd__base64Binary* value)
{
    value->__ptr = nullptr;
    value->__size = 0;
}

void soap_serialize_xsd__base64Binary(soap* soap, const xsd__base64Binary* value)
{
    // This runs before the message is written. A message that would be
    // stored whole before it is sent (SOAP_IO_STORE, which saves the
    // counting pass of small messages) is streamed instead when it carries
    // a large value: the length is then counted from the size alone, the
    // head and the markup gather in the runtime's buffer, and the bytes are
    // encoded piece by piece while they are sent.
    if (value->__ptr && static_cast<std::size_t>(value->__size) > kEncodeBlock
        && (soap->omode & SOAP_IO) == SOAP_IO_STORE)
        soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_BUFFER;
}

int soap_out_xsd__base64Binary(soap* soap, const char* tag, int id, const xsd__base64Binary* value,
                               const char* type)
{
    if (!value->__ptr)
        return SOAP_OK;
    if (value->__size < 0)
        return soap->error = SOAP_LENGTH;
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, value, kBase64Type), type))
        return soap->error;
    const auto size = static_cast<std::size_t>(value->__size);
    zel::protocol::DeferredBinarySink* sink = zel::protocol::deferredSinkOf(soap, value);
    if (sink && !(soap->mode & SOAP_IO_LENGTH)) {
        // Everything so far goes to the sender first, which then writes the
        // text itself in this place: so the message must go out as it is
        // written (buffered or not), not stored whole or in chunks.
        const soap_mode io = soap->mode & SOAP_IO;
        if (io != SOAP_IO_FLUSH && io != SOAP_IO_BUFFER)
            return soap->error = SOAP_FATAL_ERROR;
        if (io == SOAP_IO_BUFFER && soap->bufidx > 0 && soap_flush(soap))
            return soap->error;
        sink->reached(soap);
    } else if (encodeContent(soap, value->__ptr, size)) {
        return soap->error;
    }
    return soap_element_end_out(soap, tag);
}

xsd__base64Binary* soap_in_xsd__base64Binary(soap* soap, const char* tag, xsd__base64Binary* value,
                                             const char* type)
{
    if (soap_element_begin_in(soap, tag, 1, nullptr))
        return nullptr;
    if (*soap->type && soap_match_tag(soap, soap->type, type)
        && soap_match_tag(soap, soap->type, ":base64Binary")
        && soap_match_tag(soap, soap->type, ":base64")) {
        soap->error = SOAP_TYPE;
        return nullptr;
    }
    value = static_cast<xsd__base64Binary*>(soap_id_enter(soap, soap->id, value, kBase64Type,
                                                          sizeof(xsd__base64Binary), nullptr,
                                                          nullptr, nullptr, nullptr));
    if (!value)
        return nullptr;
    soap_default_xsd__base64Binary(soap, value);
    if (soap->body) {
        if (decodeContent(soap, value) || soap_element_end_in(soap, tag))
            return nullptr;
    } else {
        // <data/>: present and empty.
        value->__ptr = static_cast<unsigned char*>(soap_malloc(soap, 1));
        value->__size = 0;
    }
    return value;
}
