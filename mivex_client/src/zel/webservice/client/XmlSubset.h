#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel::webservice::client {

/// Checks, as it arrives, that the body of a reply lies inside the strict
/// subset of XML that the runtime and this check cannot read differently
/// (the grammar is in ReplyLimits.h, "The XML subset"), and judges what the
/// runtime's reading of it will cost: attributes and namespace declarations
/// per element and per reply, and the bytes that multi-reference ids and
/// hrefs make the runtime copy, their chains and cycles.
///
/// It is a validating state machine over that grammar, not a reader of XML
/// at large: whatever lies outside the subset ends the check (outside()),
/// and the reply reader hands such a reply to a real XML parser to be
/// rewritten into the subset, or refuses it. Its work and memory are linear
/// in the reply; a verdict does not depend on how the reply is cut into
/// pieces.
class XmlSubset
{
public:
    struct Limits
    {
        std::uint64_t maxBytes = 0; // received plus copied by references
        std::size_t maxAttributesPerElement = 0;
        std::size_t maxNamespacesPerElement = 0;
        std::size_t maxAttributeNames = 0;
        std::size_t maxNamespacesInScope = 0;
        std::size_t maxIds = 0;
        std::size_t maxReferences = 0;
        unsigned int maxReferenceDepth = 0;
        unsigned int maxDepth = 0;
        /// References copy at most the bytes received and this many more.
        std::uint64_t copySlack = 0;
    };

    /// The library's limits for a reply of at most `maxBytes`.
    static Limits limitsFor(std::uint64_t maxBytes);

    enum class Verdict {
        Reading,  // inside the subset so far
        Complete, // the root element has ended; only blanks may follow
        Outside,  // a form outside the subset: rewrite or refuse
        Refused,  // a bound passed, or not XML at all: refuse
    };

    XmlSubset() = default;
    explicit XmlSubset(const Limits& limits);

    /// Starts a new reply.
    void reset(const Limits& limits);

    /// Checks the next bytes of the body. False once the verdict is
    /// Outside or Refused; reason() then says why.
    bool feed(const char* data, std::size_t size);

    Verdict verdict() const { return verdict_; }
    bool complete() const { return verdict_ == Verdict::Complete; }
    bool outside() const { return verdict_ == Verdict::Outside; }
    bool refused() const { return verdict_ == Verdict::Refused; }
    const std::string& reason() const { return reason_; }
    /// Offset of the first '<' of the document (after a BOM and blanks).
    std::uint64_t documentStart() const { return documentStart_; }
    /// Offset just past the '>' that ends the root element.
    std::uint64_t rootEnd() const { return rootEnd_; }
    /// Whether anything but blanks followed the root element.
    bool trailing() const { return trailing_; }
    /// Bytes that the references of the reply copy, as far as known.
    std::uint64_t referencedBytes() const { return copied_; }

private:
    enum class State : unsigned char {
        Start, // the body's first byte
        Bom1,  // after EF
        Bom2,  // after EF BB
        Prolog,
        PrologOpen, // after '<' before the root
        DeclName,   // "xml" after "<?"
        DeclBlank,  // at least one blank after "<?xml"
        DeclAttribute,
        DeclAttributeName,
        DeclEquals,
        DeclBeforeValue,
        DeclValue,
        DeclAfterValue,
        DeclEnd, // after '?': '>'
        Text,
        TextBracket, // after "]" or "]]" in text
        Reference,   // after '&'
        NamedReference,
        CharReference,    // after "&#"
        DecimalReference, // digits after "&#"
        HexReference,     // digits after "&#x"
        Utf8,             // continuation bytes of a character
        TagOpen,          // after '<' in content
        StartName,
        AfterName, // after a name or a value in a start tag
        TagBlank,  // after a blank in a start tag
        AttributeName,
        AfterAttributeName,
        BeforeValue,
        Value,
        EmptyEnd, // after '/' in a start tag
        EndName,
        AfterEndName,
        Epilog,
    };

    /// A value with an id: the bytes of its element, and what it refers to.
    struct Node
    {
        std::uint64_t bytes = 0;
        std::uint64_t knownExtra = 0;        // copies inside it known when it ended
        std::vector<std::uint32_t> targets;  // its references (and those of its plain descendants)
        std::vector<std::uint32_t> children; // nodes nested inside it
        std::uint64_t earlyReferences = 0;   // references seen before it ended
        bool declared = false;
        bool ended = false;
    };

    /// An open element that matters after its start tag.
    struct Frame
    {
        std::size_t depth;
        std::uint64_t start;
        std::int64_t node; // -1: none
        std::size_t namespaces;
    };

    void step(unsigned char c);
    bool outsideBecause(std::string reason);
    bool refuse(std::string reason);
    void firstByte(unsigned char c);
    bool nameSpan(const unsigned char* from, const unsigned char* to);
    void startElement(unsigned char c);
    bool quickTag(const unsigned char*& p, const unsigned char* end);
    void startUtf8(unsigned char c, State resume);
    void utf8Byte(unsigned char c);
    void endReference(unsigned long code);
    void declAttributeEnded();
    bool attributeNamed();
    bool valueByte(unsigned char c);
    void valueEnded();
    bool endStartTag(bool empty);
    bool endElement();
    bool rootEnded();
    bool closeNode(std::uint32_t node);
    std::uint32_t nodeFor(const std::string& id);
    std::int64_t innermostNode() const;
    bool charge(std::uint64_t bytes);
    bool judgeWhole();
    bool refuseChain();

    Limits limits_;
    State state_ = State::Start;
    Verdict verdict_ = Verdict::Reading;
    std::string reason_;
    std::uint64_t offset_ = 0;
    std::uint64_t documentStart_ = 0;
    std::uint64_t rootEnd_ = 0;
    std::uint64_t tagStart_ = 0;
    bool trailing_ = false;

    // Lexical state.
    State resume_ = State::Text; // after a reference or a character
    unsigned char quote_ = 0;
    unsigned int brackets_ = 0;
    std::string name_; // element or attribute name being read
    bool nameColon_ = false;
    bool nameAfterColon_ = false;
    bool bomSeen_ = false;
    bool declAllowed_ = true; // only the very first bytes may declare
    unsigned declSeen_ = 0;   // 0x80: a declaration; 1, 2, 4: its attributes
    std::size_t declIndex_ = 0;
    std::string declValue_;
    unsigned long utf8Code_ = 0;
    unsigned int utf8Left_ = 0;
    unsigned char utf8Low_ = 0x80;
    unsigned char utf8High_ = 0xBF;
    std::string reference_;
    unsigned long referenceCode_ = 0;
    std::size_t referenceDigits_ = 0;

    // The open elements, by name, for their end tags.
    std::string openNames_;
    std::vector<std::uint32_t> nameStarts_;
    std::size_t endIndex_ = 0;

    // The start tag being read.
    std::vector<std::string> attributes_;
    std::size_t attributeCount_ = 0;
    std::size_t namespaces_ = 0;
    bool capture_ = false; // the value is an id or a reference
    std::string value_;
    std::string id_;
    std::vector<std::string> references_;

    // What the references of the whole reply cost.
    std::size_t depth_ = 0;
    std::vector<Frame> frames_;
    std::size_t namespacesInScope_ = 0;
    std::unordered_set<std::string> attributeNames_;
    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<Node> nodes_;
    std::size_t referenceCount_ = 0;
    std::vector<std::uint32_t> topTargets_; // references outside any node
    std::uint64_t copied_ = 0;
    std::uint64_t largestEnded_ = 0;
};

} // namespace zel::webservice::client
