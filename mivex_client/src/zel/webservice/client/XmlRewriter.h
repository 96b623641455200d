#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::webservice::client {

/// Reads a reply body that lies outside the XML subset (ReplyLimits.h) with
/// a real XML parser, libxml2 with its own limits, no network and no DTD,
/// and writes the same document anew inside the subset: elements and
/// attributes as they were, every value quoted, text and values escaped in
/// the short forms, comments and processing instructions left out, CDATA
/// sections as escaped text, everything in UTF-8.
class XmlRewriter
{
public:
    /// The rewritten body, or nothing with the reason in `why`. `encoding`
    /// is the charset the HTTP head named (may be empty); the document's
    /// own declaration takes precedence. The result is at most `maxBytes`.
    static bool rewrite(const char* data, std::size_t size, const std::string& encoding,
                        std::uint64_t maxBytes, std::string& out, std::string& why);

private:
    static bool rewriteAs(const char* data, std::size_t size, const std::string& encoding,
                          std::uint64_t maxBytes, std::string& out, std::string& why);
};

} // namespace zel::webservice::client
