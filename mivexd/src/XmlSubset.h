#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::mivexd {

/// What one request document may hold.
struct XmlSubsetLimits
{
    std::size_t attributesPerElement = 32;
    std::size_t namespacesPerElement = 16;
    std::size_t nameBytes = 256; ///< of an element or attribute name
    std::size_t depth = 64;      ///< elements open at once
};

/// Whether a request body lies inside the subset of XML that the service
/// reads: one that every XML reader, and the SOAP runtime with its own
/// lexer, reads the same way, so that checking it here decides what the
/// runtime sees. It is defined by what it allows, not by what it forbids:
///
/// - UTF-8, shortest forms only; characters are those of XML 1.0 up to
///   U+00FF (what a stored text holds), so never NUL or a control other
///   than tab, line feed and carriage return;
/// - at most an XML declaration of version 1.0 (encoding UTF-8,
///   standalone), then one element, with blanks (space, tab, CR, LF)
///   around it and nothing else;
/// - ASCII names of bounded length, with at most one colon; end tags that
///   match; bounded depth, attributes and namespace declarations per
///   element; no attribute twice, no multi-reference attribute (`id`,
///   `href`, `ref`), whose resolution costs far more than its size;
/// - attribute values in double quotes, `=` right between name and value,
///   no `<` and no raw tab or line break inside;
/// - references only as `&lt;` `&gt;` `&amp;` `&quot;` `&apos;` and
///   character references of at most four digits, always ended by `;`;
/// - no document type declaration, no `]]>` in text.
///
/// Some documents lie outside it and are still plain XML that is worth
/// reading: a byte order mark, an ISO-8859-1 declaration, comments,
/// processing instructions, CDATA sections, single quotes, blanks around
/// `=` or inside values. For those the verdict is Rewrite: a real XML
/// parser reads the document and writes it again inside the subset. The
/// whole document is still checked against every bound first, so the
/// parser never reads what the subset would refuse for its cost.
struct XmlSubsetVerdict
{
    enum class Kind { Inside, Rewrite, Refused };
    Kind kind = Kind::Inside;
    std::string reason; ///< of a refusal, or what made the rewrite necessary
};

/// Checks a whole document in one pass; time linear in its size, memory
/// bounded by the limits.
XmlSubsetVerdict checkXmlSubset(std::string_view document, const XmlSubsetLimits& limits = {});

} // namespace zel::mivexd
