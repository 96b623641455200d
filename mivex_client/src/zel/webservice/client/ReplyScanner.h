#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel::webservice::client {

/// Reads the XML of one reply as it arrives, a buffer ahead of the runtime's
/// parser, and refuses a reply whose reading would cost the runtime far more
/// than its length: too many attributes or namespace declarations, or
/// multi-reference ids and hrefs that would copy more than the reply may
/// hold, chain too deep or form a cycle.
///
/// It follows the runtime's own reading of markup (comments, CDATA,
/// processing instructions, quoted attribute values), so that what the
/// runtime takes for an element or an attribute the scanner counts as one.
/// Its work and memory are linear in the reply.
class ReplyScanner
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
    };

    /// The library's limits for a reply of at most `maxBytes`.
    static Limits limitsFor(std::uint64_t maxBytes);

    ReplyScanner() = default;
    explicit ReplyScanner(const Limits& limits);

    /// Starts a new reply.
    void reset(const Limits& limits);

    /// Scans the next bytes of the reply. False once the reply is refused;
    /// refusal() then says which limit it passed. The bytes after the end of
    /// the root element are not looked at.
    bool feed(const char* data, std::size_t size);

    bool refused() const { return !refusal_.empty(); }
    const std::string& refusal() const { return refusal_; }
    /// Whether the root element has ended (and everything was judged).
    bool complete() const { return complete_; }
    /// Bytes that the references of the reply copy, as far as known.
    std::uint64_t referencedBytes() const { return copied_; }

private:
    /// Where the scanner stands. The markup states (comments, CDATA,
    /// declarations, instructions, entities) return to `resume_`: the
    /// runtime reads them the same way in text and in attribute values.
    enum class State {
        Text,
        TagOpen, // after '<', blanks skipped
        StartName,
        EndTag,
        BeforeAttribute,
        AttributeName,
        AfterAttributeName,
        BeforeValue,
        Value,           // quoted (quote_) or unquoted (quote_ == 0)
        ValueLess,       // after '<' in a value, blanks skipped
        EmptyElementEnd, // after '/' in a start tag, up to its next non-blank
        Bang,            // after "<!"
        BangDash,        // after "<!-"
        Comment,         // inside "<!--", up to "--"
        CommentDash,
        CdataOpen, // after "<![", up to the next '['
        Cdata,
        Markup,      // counting '<' and '>' to the end of a declaration
        Instruction, // inside "<?", up to '?'
        Entity,      // after '&', up to ';' or seven characters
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

    bool step(unsigned char c);
    /// After a '<' in text or in a value: begins the comment or CDATA
    /// section, processing instruction or "<%" markup that c opens; false
    /// when c opens none of them.
    bool enteredMarkup(unsigned char c);
    bool refuse(std::string reason);
    bool attributeNamed();
    void valueEnded();
    void appendValue(unsigned long code);
    bool endStartTag(bool empty);
    bool endElement();
    bool closeNode(std::uint32_t node);
    std::uint32_t nodeFor(const std::string& id);
    std::int64_t innermostNode() const;
    bool charge(std::uint64_t bytes);
    bool judgeWhole();
    bool refuseChain();

    Limits limits_;
    State state_ = State::Text;
    std::uint64_t offset_ = 0;
    std::uint64_t tagStart_ = 0;
    std::size_t depth_ = 0;
    bool complete_ = false;
    std::string refusal_;

    std::string name_;
    std::string value_;
    State resume_ = State::Text;
    char quote_ = 0;
    bool capture_ = false; // the value is an id or a reference
    int markupDepth_ = 0;
    int brackets_ = 0;
    std::string entity_;

    // The start tag being read.
    std::size_t attributes_ = 0;
    std::size_t namespaces_ = 0;
    std::string id_;
    std::vector<std::string> references_;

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
