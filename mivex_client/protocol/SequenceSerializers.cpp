// Serializers of the protocols' sequences: strings, signed and unsigned
// integers, and the device list of "zdev:listResponse".
//
// A sequence is written as one element per entry, with no wrapper. It is read
// as the run of consecutive elements of its name; the record's reader calls
// again for a later run, which goes on at the end of the same container.
//
// Each entry is read in place, into a new last entry of the container. The
// generated readers read an entry into a local object, copy it into the
// container and then have the runtime look through its whole id table for
// pointers into the local object (and into the old block, whenever a vector
// grows) to move them: the cost of a sequence becomes its length times the
// size of the table, three quarters of the time of a long listing.
//
// No pointer needs moving here. An entry that carries the multi-reference
// forms itself (an "id" or an "href") is registered with the runtime by
// container and position, as the generated readers do, and the runtime
// copies the referenced value into that position when it resolves the
// references at the end of the message; a placeholder holds the position
// meanwhile. Other entries of strings and numbers have no parts the runtime
// could point at. A descriptor's members may carry those forms, and then the
// runtime points at the member inside the entry: the device list is a
// std::list, whose entries never move.

#include "soapH.h"

#include <climits>
#include <cstddef>
#include <list>
#include <string>
#include <vector>

namespace {

/// The plain text content of the element whose start tag the runtime has
/// just read, when the whole of it lies in the runtime's input buffer and
/// needs none of the runtime's parsing: printable ASCII only (no entity, no
/// byte beyond ASCII, no control character, no markup), up to its end tag.
/// Most entries of a long listing are like that; they are then read straight
/// from the buffer, without the runtime's character-by-character reading and
/// the temporary copy it makes of every text.
class PlainText
{
public:
    /// Reads the start tag of `tag`. True when its content is plain text:
    /// then text() and size() give it. False, with the element given back
    /// unread, when the runtime's reader must take it; false with
    /// soap->error set when there is no such element.
    bool start(soap* soap, const char* tag)
    {
        soap_ = soap;
        if (soap_element_begin_in(soap, tag, 1, nullptr))
            return false;
        if (soap->body && !soap->null && !soap->ahead && !*soap->id && !*soap->href && !*soap->type
            && scan())
            return true;
        soap_revert(soap);
        return false;
    }

    const char* text() const { return begin_; }
    std::size_t size() const { return size_; }

    /// Takes the content and reads the end tag.
    bool finish(const char* tag)
    {
        soap_->bufidx += size_;
        return soap_element_end_in(soap_, tag) == SOAP_OK;
    }

private:
    bool scan()
    {
        const char* p = soap_->buf + soap_->bufidx;
        const char* end = soap_->buf + soap_->buflen;
        const char* q = p;
        for (; q < end && *q != '<'; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c < 0x20 || c > 0x7e || c == '&')
                return false;
        }
        if (end - q < 2 || q[1] != '/')
            return false;
        begin_ = p;
        size_ = static_cast<std::size_t>(q - p);
        return true;
    }

    soap* soap_ = nullptr;
    const char* begin_ = nullptr;
    std::size_t size_ = 0;
};

/// A decimal integer of plain text within [low, high]: an optional "-" for
/// a negative bound, then digits. False for anything else, which the
/// runtime's reader then judges.
bool parseDecimal(const char* text, std::size_t size, long long low, long long high,
                  long long& value)
{
    std::size_t i = 0;
    const bool negative = size > 0 && text[0] == '-' && low < 0;
    if (negative)
        ++i;
    if (i == size || size - i > 10)
        return false;
    long long v = 0;
    for (; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    v = negative ? -v : v;
    if (v < low || v > high)
        return false;
    value = v;
    return true;
}

/// Reads an integer entry from plain text, or leaves it to `runtime`.
template <typename Integer>
Integer* readInteger(soap* soap, const char* tag, Integer* item, const char* type,
                     Integer* (*runtime)(struct soap*, const char*, Integer*, const char*),
                     long long low, long long high)
{
    PlainText plain;
    if (!item || !tag || *tag == '-')
        return runtime(soap, tag, item, type);
    if (plain.start(soap, tag)) {
        long long value = 0;
        if (parseDecimal(plain.text(), plain.size(), low, high, value)) {
            *item = static_cast<Integer>(value);
            return plain.finish(tag) ? item : nullptr;
        }
        soap_revert(soap);
    } else if (soap->error) {
        return nullptr;
    }
    return runtime(soap, tag, item, type);
}

/// How one kind of entry is read and written: the functions of its type.
template <typename Item>
struct Entry;

template <>
struct Entry<std::string>
{
    static constexpr int kType = SOAP_TYPE_std__string;
    static void reset(soap*, std::string*) {}
    static void mark(soap* soap, const std::string* item)
    {
        soap_serialize_std__string(soap, item);
    }
    static std::string* read(soap* soap, const char* tag, std::string* item, const char* type)
    {
        PlainText plain;
        if (!item || !tag || *tag == '-')
            return soap_in_std__string(soap, tag, item, type);
        if (plain.start(soap, tag)) {
            if (soap->maxlength <= 0 || plain.size() <= static_cast<std::size_t>(soap->maxlength)) {
                item->assign(plain.text(), plain.size());
                return plain.finish(tag) ? item : nullptr;
            }
            soap_revert(soap);
        } else if (soap->error) {
            return nullptr;
        }
        return soap_in_std__string(soap, tag, item, type);
    }
    static int write(soap* soap, const char* tag, int id, const std::string* item)
    {
        return soap_out_std__string(soap, tag, id, item, "");
    }
};

template <>
struct Entry<int>
{
    static constexpr int kType = SOAP_TYPE_int;
    static void reset(soap*, int*) {}
    static void mark(soap*, const int*) {}
    static int* read(soap* soap, const char* tag, int* item, const char* type)
    {
        return readInteger<int>(soap, tag, item, type, &soap_in_int, INT_MIN, INT_MAX);
    }
    static int write(soap* soap, const char* tag, int id, const int* item)
    {
        return soap_out_int(soap, tag, id, item, "");
    }
};

template <>
struct Entry<unsigned int>
{
    static constexpr int kType = SOAP_TYPE_unsignedInt;
    static void reset(soap*, unsigned int*) {}
    static void mark(soap*, const unsigned int*) {}
    static unsigned int* read(soap* soap, const char* tag, unsigned int* item, const char* type)
    {
        return readInteger<unsigned int>(soap, tag, item, type, &soap_in_unsignedInt, 0, UINT_MAX);
    }
    static int write(soap* soap, const char* tag, int id, const unsigned int* item)
    {
        return soap_out_unsignedInt(soap, tag, id, item, "");
    }
};

template <>
struct Entry<zdev__Descriptor>
{
    static constexpr int kType = SOAP_TYPE_zdev__Descriptor;
    static void reset(soap* soap, zdev__Descriptor* item) { item->soap_default(soap); }
    static void mark(soap* soap, const zdev__Descriptor* item) { item->soap_serialize(soap); }
    static zdev__Descriptor* read(soap* soap, const char* tag, zdev__Descriptor* item,
                                  const char* type)
    {
        return soap_in_zdev__Descriptor(soap, tag, item, type);
    }
    static int write(soap* soap, const char* tag, int id, const zdev__Descriptor* item)
    {
        return soap_out_zdev__Descriptor(soap, tag, id, item, "");
    }
};

template <typename Container>
void markAll(soap* soap, const Container* sequence)
{
    using Item = typename Container::value_type;
    for (const Item& item : *sequence)
        Entry<Item>::mark(soap, &item);
}

template <typename Container>
int writeAll(soap* soap, const char* tag, int id, const Container* sequence)
{
    using Item = typename Container::value_type;
    for (const Item& item : *sequence) {
        if (Entry<Item>::write(soap, tag, id, &item))
            return soap->error;
    }
    return SOAP_OK;
}

/// Reads the run of `tag` elements that starts here onto the end of
/// `sequence` (made in the context's memory when null). `containerType` is
/// the type number of the container, by which the runtime inserts resolved
/// references.
template <typename Container>
Container* readRun(soap* soap, const char* tag, Container* sequence, const char* type,
                   int containerType, Container* (*make)(struct soap*, int))
{
    using Item = typename Container::value_type;
    const bool named = tag && *tag != '-';
    bool looked = false; // past the first element of the run
    for (;; looked = true) {
        if (named) {
            // A look at the next element: is it one of ours?
            if (soap_element_begin_in(soap, tag, 1, nullptr))
                break;
            soap_revert(soap);
        }
        if (!sequence && !(sequence = make(soap, -1)))
            return nullptr;
        if (sequence->size() > soap->maxoccurs) {
            soap->error = SOAP_OCCURS;
            return nullptr;
        }
        const short shaky = soap_begin_shaky(soap);
        if (named && (*soap->id || *soap->href == '#')) {
            // A multi-reference entry: the runtime fills this position when
            // it resolves the reference, copying into the placeholder.
            if (!soap_id_forward(soap, *soap->id ? soap->id : soap->href, sequence,
                                 sequence->size(), Entry<Item>::kType, containerType, sizeof(Item),
                                 0, soap_finsert, soap_fbase)
                || !Entry<Item>::read(soap, tag, nullptr, type))
                break;
            sequence->emplace_back();
            Entry<Item>::reset(soap, &sequence->back());
        } else {
            sequence->emplace_back();
            Item* item = &sequence->back();
            Entry<Item>::reset(soap, item);
            if (!Entry<Item>::read(soap, tag, item, type)) {
                sequence->pop_back();
                break;
            }
        }
        soap_end_shaky(soap, shaky);
        if (!named)
            return sequence;
    }
    // The run ended at an element of another name, or at the end of the
    // parent. When not even its first element was ours, the mismatch stands
    // and the record's reader tries its other fields.
    if (looked && (soap->error == SOAP_TAG_MISMATCH || soap->error == SOAP_NO_TAG)) {
        soap->error = SOAP_OK;
        return sequence;
    }
    return nullptr;
}

} // namespace

// The functions the generated code declares for each sequence type.
#define ZEL_SEQUENCE_SERIALIZERS(Name)                                                             \
    void soap_default_##Name(soap*, Name* sequence)                                                \
    {                                                                                              \
        sequence->clear();                                                                         \
    }                                                                                              \
    void soap_serialize_##Name(soap* soap, const Name* sequence)                                   \
    {                                                                                              \
        markAll(soap, sequence);                                                                   \
    }                                                                                              \
    int soap_out_##Name(soap* soap, const char* tag, int id, const Name* sequence, const char*)    \
    {                                                                                              \
        return writeAll(soap, tag, id, sequence);                                                  \
    }                                                                                              \
    Name* soap_in_##Name(soap* soap, const char* tag, Name* sequence, const char* type)            \
    {                                                                                              \
        return readRun<Name>(soap, tag, sequence, type, SOAP_TYPE_##Name, &soap_new_##Name);       \
    }

ZEL_SEQUENCE_SERIALIZERS(StringSequence)
ZEL_SEQUENCE_SERIALIZERS(IntSequence)
ZEL_SEQUENCE_SERIALIZERS(UnsignedIntSequence)
ZEL_SEQUENCE_SERIALIZERS(DescriptorList)
