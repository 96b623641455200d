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

#include <list>
#include <string>
#include <vector>

namespace {

/// How one kind of entry is read and written: the functions of its type.
template <typename Item>
struct Entry;

template <>
struct Entry<std::string>
{
    static constexpr int kType = SOAP_TYPE_std__string;
    static void reset(soap*, std::string*) {}
    static void mark(soap* soap, const std::string* item) { soap_serialize_std__string(soap, item); }
    static std::string* read(soap* soap, const char* tag, std::string* item, const char* type)
    {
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
        return soap_in_int(soap, tag, item, type);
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
        return soap_in_unsignedInt(soap, tag, item, type);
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
    static zdev__Descriptor* read(soap* soap, const char* tag, zdev__Descriptor* item, const char* type)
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
Container* readRun(soap* soap, const char* tag, Container* sequence, const char* type, int containerType,
                   Container* (*make)(struct soap*, int))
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
            if (!soap_id_forward(soap, *soap->id ? soap->id : soap->href, sequence, sequence->size(),
                                 Entry<Item>::kType, containerType, sizeof(Item), 0, soap_finsert, soap_fbase)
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
#define ZEL_SEQUENCE_SERIALIZERS(Name)                                                          \
    void soap_default_##Name(soap*, Name* sequence) { sequence->clear(); }                       \
    void soap_serialize_##Name(soap* soap, const Name* sequence) { markAll(soap, sequence); }    \
    int soap_out_##Name(soap* soap, const char* tag, int id, const Name* sequence, const char*)  \
    {                                                                                            \
        return writeAll(soap, tag, id, sequence);                                                \
    }                                                                                            \
    Name* soap_in_##Name(soap* soap, const char* tag, Name* sequence, const char* type)          \
    {                                                                                            \
        return readRun<Name>(soap, tag, sequence, type, SOAP_TYPE_##Name, &soap_new_##Name);     \
    }

ZEL_SEQUENCE_SERIALIZERS(StringSequence)
ZEL_SEQUENCE_SERIALIZERS(IntSequence)
ZEL_SEQUENCE_SERIALIZERS(UnsignedIntSequence)
ZEL_SEQUENCE_SERIALIZERS(DescriptorList)
