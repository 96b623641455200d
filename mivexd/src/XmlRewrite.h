#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::mivexd {

/// A document read by libxml2 and written again as UTF-8 without comments,
/// processing instructions or CDATA sections, in double quotes, with
/// libxml2's plain escapes: the form that the request subset describes
/// (it is checked against the subset again before it is used). The
/// parser reads no document type declaration (the document is refused
/// instead), fetches nothing and expands no entity. None, with the
/// parser's reason in `why`, when the document is not well-formed XML.
std::optional<std::string> rewriteXml(std::string_view document, std::string& why);

} // namespace zel::mivexd
