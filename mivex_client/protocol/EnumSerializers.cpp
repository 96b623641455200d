// Serializers of the two protocol enumerations.
//
// Both are written as the literal of their value, or as the decimal number
// when the value has none. On reading, a literal maps to its value and any
// other decimal integer is kept as it is, whatever its range: a status the
// client does not know must reach the caller unchanged. Text that is neither
// fails with SOAP_TYPE.

#include "EnumLiterals.h"
#include "soapH.h"

namespace {

using zel::protocol::kAccessMode;
using zel::protocol::kErrorCode;
using zel::protocol::WireEnumeration;

const char* toText(soap* soap, const WireEnumeration& codes, int value)
{
    if (const char* literal = codes.literalOf(value))
        return literal;
    return soap_int2s(soap, value);
}

int fromText(soap* soap, const WireEnumeration& codes, const char* text, int* value)
{
    if (!text)
        return soap->error;
    if (const auto* entry = codes.find(text)) {
        *value = entry->value;
        return SOAP_OK;
    }
    int number = 0;
    if (!*text || soap_s2int(soap, text, &number))
        return soap->error = SOAP_TYPE;
    *value = number;
    return SOAP_OK;
}

int write(soap* soap, const WireEnumeration& codes, int soapType, const char* tag, int id,
          const int* value, const char* type)
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, value, soapType), type)
        || soap_send(soap, toText(soap, codes, *value)))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

int* read(soap* soap, const WireEnumeration& codes, int soapType, const char* tag, int* value,
          const char* type)
{
    // Passing the type makes the runtime refuse an xsi:type naming another type.
    if (soap_element_begin_in(soap, tag, 0, type))
        return nullptr;
    value = static_cast<int*>(soap_id_enter(soap, soap->id, value, soapType, sizeof(int), nullptr,
                                            nullptr, nullptr, nullptr));
    if (!value)
        return nullptr;
    if (*soap->href != '#') {
        int err = fromText(soap, codes, soap_value(soap), value);
        if ((soap->body && soap_element_end_in(soap, tag)) || err)
            return nullptr;
    } else {
        value = static_cast<int*>(soap_id_forward(soap, soap->href, value, 0, soapType, soapType,
                                                  sizeof(int), 0, nullptr, nullptr));
        if (soap->body && soap_element_end_in(soap, tag))
            return nullptr;
    }
    return value;
}

} // namespace

// The generated code calls these by the names the toolkit derives from the
// type names; each pair of functions below only binds one table.

void soap_default_tolvar__errorCode(soap*, int* value)
{
    *value = MIVEX_SUCCESS;
}
const char* soap_tolvar__errorCode2s(soap* soap, int value)
{
    return toText(soap, kErrorCode, value);
}
int soap_s2tolvar__errorCode(soap* soap, const char* text, int* value)
{
    return fromText(soap, kErrorCode, text, value);
}
int soap_out_tolvar__errorCode(soap* soap, const char* tag, int id, const int* value,
                               const char* type)
{
    return write(soap, kErrorCode, SOAP_TYPE_tolvar__errorCode, tag, id, value, type);
}
int* soap_in_tolvar__errorCode(soap* soap, const char* tag, int* value, const char* type)
{
    return read(soap, kErrorCode, SOAP_TYPE_tolvar__errorCode, tag, value, type);
}

void soap_default_zdev__eAccess(soap*, int* value)
{
    *value = 0;
}
const char* soap_zdev__eAccess2s(soap* soap, int value)
{
    return toText(soap, kAccessMode, value);
}
int soap_s2zdev__eAccess(soap* soap, const char* text, int* value)
{
    return fromText(soap, kAccessMode, text, value);
}
int soap_out_zdev__eAccess(soap* soap, const char* tag, int id, const int* value, const char* type)
{
    return write(soap, kAccessMode, SOAP_TYPE_zdev__eAccess, tag, id, value, type);
}
int* soap_in_zdev__eAccess(soap* soap, const char* tag, int* value, const char* type)
{
    return read(soap, kAccessMode, SOAP_TYPE_zdev__eAccess, tag, value, type);
}
