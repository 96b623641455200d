/*
 * Each function passes its arguments to the web-service layer's function of the same name and
 * returns the result unchanged, so behaviour is changed there and not here.
 */
#include <zel/mivex/client/PeerText.h>

#include "zel/webservice/PeerText.h"

#include <utility>

// The exported face of the web-service layer's PeerText, which the layers
// below the façade use themselves.

namespace zel::mivex::client {

using Implementation = webservice::PeerText;

std::size_t PeerText::utf8SequenceLength(std::string_view text, std::size_t i)
{
    return Implementation::utf8SequenceLength(text, i);
}

std::string PeerText::withoutSecrets(std::string text, const std::vector<std::string>& secrets)
{
    return Implementation::withoutSecrets(std::move(text), secrets);
}

std::string PeerText::oneLine(std::string_view text, const std::vector<std::string>& secrets,
                              std::size_t limit, Backslash backslash)
{
    // The two Backslash enums are distinct types, so the value is translated by name; whatever is
    // not Escape becomes Keep, and a further enumerator would need its own branch.
    return Implementation::oneLine(text, secrets, limit,
                                   backslash == Backslash::Escape
                                       ? Implementation::Backslash::Escape
                                       : Implementation::Backslash::Keep);
}

std::string PeerText::fromWire(std::string_view utf8)
{
    return Implementation::fromWire(utf8);
}

} // namespace zel::mivex::client
