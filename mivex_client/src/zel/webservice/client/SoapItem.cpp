/*
 * Makes, replaces and frees gSOAP contexts, so that each item owns a copy of its own.
 */
#include "zel/webservice/client/SoapItem.h"

#include "zel/webservice/client/ExchangeCancel.h"

#include "stdsoap2.h"

#include <new>

namespace zel::webservice::client {

SoapItem::SoapItem(const soap* source) : soap_(copyOf(source)) {}

SoapItem::SoapItem(const SoapItem& other) : soap_(copyOf(other.soap_)) {}

SoapItem::~SoapItem()
{
    destroy(soap_);
}

void SoapItem::resetFrom(const soap* source)
{
    // Copied first: if this throws, the item still holds its old context.
    soap* fresh = copyOf(source);
    destroy(soap_);
    soap_ = fresh;
}

soap* SoapItem::copyOf(const soap* source)
{
    soap* copy = soap_copy(source);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

void SoapItem::destroy(soap* context)
{
    if (!context)
        return;
    ExchangeCancel::forget(context);
    // Deletes the managed C++ objects before soap_end frees the remaining managed data.
    soap_destroy(context);
    soap_end(context);
    soap_free(context); // soap_done, then frees the structure
}

} // namespace zel::webservice::client
