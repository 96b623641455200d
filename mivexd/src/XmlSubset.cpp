/*
 * Scans a document once from left to right and decides whether it is refused, needs rewriting, or
 * can stay as it is. The methods share the position at_, and each leaves it just after what it has
 * read. A refusal is thrown from any depth and becomes a verdict in run, whereas a need for
 * rewriting is only noted and the scan goes on, so a later refusal outweighs it. The encoding
 * found in the declaration decides how the bytes after it are read.
 */
#include "XmlSubset.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace zel::mivexd {

namespace {

constexpr std::size_t kLongestReference = 5; // between '&' and ';': "#x0FF", "quot"
const char* const kBeyondLatin1 = "characters beyond U+00FF (or NUL) cannot be stored as sent";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Plain ranges, so the locale plays no part and bytes from 0x80 up do not match.
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Colons pass here; name() limits how many there are and where they stand.
bool isNameCharacter(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

/// Thrown inside the scanner when the document is refused.
struct Refused
{
    std::string reason;
};

class Scanner
{
public:
    Scanner(std::string_view document, const XmlSubsetLimits& limits)
        : doc_(document), limits_(limits)
    {
    }

    XmlSubsetVerdict run()
    {
        try {
            prolog();
            element();
            // After the element only blanks, comments and processing instructions may follow.
            for (;;) {
                skipBlanks();
                if (at_ == doc_.size())
                    break;
                if (!misc())
                    refuse("text or markup after the document's element");
            }
        } catch (const Refused& refusal) {
            return {XmlSubsetVerdict::Kind::Refused, refusal.reason};
        }
        if (rewrite_)
            return {XmlSubsetVerdict::Kind::Rewrite, *rewrite_};
        return {};
    }

private:
    [[noreturn]] static void refuse(std::string reason) { throw Refused{std::move(reason)}; }

    void needsRewrite(const char* why)
    {
        // The first reason is kept and later ones are dropped.
        if (!rewrite_)
            rewrite_ = why;
    }

    bool startsWith(std::string_view text) const
    {
        // compare clips the length at the end of the document, so a text longer than the rest is
        // simply unequal. at_ must not go beyond the end, or compare throws std::out_of_range.
        return doc_.compare(at_, text.size(), text) == 0;
    }
    // Gives NUL at the end, which the document may also contain as a byte; atEnd tells the two
    // apart.
    char peek() const { return at_ < doc_.size() ? doc_[at_] : '\0'; }
    bool atEnd() const { return at_ >= doc_.size(); }

    void expect(char c, const char* what)
    {
        if (peek() != c || atEnd())
            refuse(what);
        ++at_;
    }

    std::size_t skipBlanks()
    {
        const std::size_t from = at_;
        while (!atEnd() && isBlank(doc_[at_]))
            ++at_;
        return at_ - from;
    }

    /// One character of text or of a value at the current position; raw
    /// markup characters are the caller's business.
    void character()
    {
        // char may be signed, and bytes from 0x80 up would then compare as negative.
        const auto c = static_cast<unsigned char>(doc_[at_]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                refuse(c == 0 ? kBeyondLatin1 : "a control character that XML does not allow");
            ++at_;
            return;
        }
        if (latin1_) {
            ++at_; // every byte is one character up to U+00FF
            return;
        }
        // UTF-8 in its shortest form: only C2..C3 lead bytes reach U+00FF.
        if (c == 0xC2 || c == 0xC3) {
            // C2 A9, for example, is U+00A9: the second byte must have the bit form 10xxxxxx. C0
            // and C1 could only begin overlong forms and fall through to the last refusal, as does
            // a stray continuation byte.
            if (at_ + 1 >= doc_.size()
                || (static_cast<unsigned char>(doc_[at_ + 1]) & 0xC0) != 0x80)
                refuse("bytes that are no UTF-8");
            at_ += 2;
            return;
        }
        // C4 80 is U+0100, the first character out of range, and F4 is the highest lead byte in
        // UTF-8. These get a reason of their own because the text may be valid, just not storable.
        if (c >= 0xC4 && c <= 0xF4)
            refuse(kBeyondLatin1);
        refuse("bytes that are no UTF-8");
    }

    /// A reference, at '&'.
    void reference()
    {
        ++at_;
        const std::size_t end = doc_.find(';', at_);
        // The five bytes of #x0FF just fit; an empty body, as in &;, does not.
        if (end == std::string_view::npos || end - at_ > kLongestReference || end == at_)
            refuse("a reference that is not one of the short forms ended by ';'");
        std::string_view body = doc_.substr(at_, end - at_);
        at_ = end + 1;
        if (body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos")
            return;
        // Needs two bytes, so that body[1] can be read below.
        if (body.size() < 2 || body[0] != '#')
            refuse("a reference that is not one of the short forms ended by ';'");
        const bool hex = body[1] == 'x';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 4)
            refuse("a reference that is not one of the short forms ended by ';'");
        // The short body leaves at most 9999 in decimal or 0xFFF in hexadecimal, so value cannot
        // overflow.
        unsigned value = 0;
        // For #xE9 the digits give 14, then 14 * 16 + 9 = 233, which is U+00E9. Setting bit 0x20
        // turns an ASCII capital into its small letter, so E and e both give 14.
        for (char d : digits) {
            unsigned digit;
            if (d >= '0' && d <= '9')
                digit = static_cast<unsigned>(d - '0');
            else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f')
                digit = static_cast<unsigned>((d | 0x20) - 'a' + 10);
            else
                refuse("a reference that is not one of the short forms ended by ';'");
            value = value * (hex ? 16 : 10) + digit;
        }
        // The same bounds as for raw characters, so a reference cannot bring in what character()
        // refuses.
        if (value == 0 || value > 0xFF)
            refuse(kBeyondLatin1);
        if (value < 0x20 && value != '\t' && value != '\n' && value != '\r')
            refuse("a control character that XML does not allow");
    }

    // Returns a view into the document. A name may hold one colon, neither first nor last: a:b
    // passes, while :a, a: and a:b:c are refused.
    std::string_view name()
    {
        const std::size_t from = at_;
        if (!isNameStart(peek()))
            refuse("a name that is not a plain ASCII name");
        while (!atEnd() && isNameCharacter(doc_[at_]))
            ++at_;
        std::string_view text = doc_.substr(from, at_ - from);
        if (text.size() > limits_.nameBytes)
            refuse("a name longer than " + std::to_string(limits_.nameBytes) + " bytes");
        if (std::count(text.begin(), text.end(), ':') > 1 || text.back() == ':')
            refuse("a name that is not a plain ASCII name");
        return text;
    }

    void prolog()
    {
        if (startsWith("\xEF\xBB\xBF")) {
            at_ += 3;
            needsRewrite("a byte order mark");
        }
        // The byte after <?xml tells a declaration from an instruction whose name only begins that
        // way, such as <?xml-stylesheet.
        if (startsWith("<?xml") && doc_.size() > at_ + 5
            && (isBlank(doc_[at_ + 5]) || doc_[at_ + 5] == '?'))
            declaration();
        for (;;) {
            skipBlanks();
            if (atEnd())
                refuse("the XML ends before its last element");
            if (!misc())
                break;
        }
    }

    /// The XML declaration: version 1.0, and an encoding and standalone.
    void declaration()
    {
        at_ += 5;
        bool first = true;
        // Each pass reads one key and its quoted value. The end mark counts only after the first
        // pair, so <?xml?> is refused.
        for (;;) {
            const bool blank = skipBlanks() > 0;
            if (startsWith("?>") && !first) {
                at_ += 2;
                return;
            }
            if (!blank)
                refuse("a malformed XML declaration");
            std::string_view key = name();
            expect('=', "a malformed XML declaration");
            const char quote = peek();
            if (quote != '"' && quote != '\'')
                refuse("a malformed XML declaration");
            ++at_;
            const std::size_t end = doc_.find(quote, at_);
            if (end == std::string_view::npos || end - at_ > 40)
                refuse("a malformed XML declaration");
            std::string value(doc_.substr(at_, end - at_));
            // Lowers A to Z only, so that UTF-8 and utf-8 are treated alike.
            std::transform(value.begin(), value.end(), value.begin(), [](char c) {
                return static_cast<char>(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0));
            });
            at_ = end + 1;
            if (first && (key != "version" || value != "1.0"))
                refuse("XML other than version 1.0");
            // After the first pair only encoding and standalone are accepted, so a second version
            // is refused.
            if (key == "encoding") {
                if (value == "iso-8859-1" || value == "latin1" || value == "iso_8859-1"
                    || value == "us-ascii") {
                    // From here on each byte from 0x80 up counts as one character. ASCII needs no
                    // case of its own, as Latin-1 contains it.
                    latin1_ = true;
                    needsRewrite("a declared encoding other than UTF-8");
                } else if (value != "utf-8") {
                    refuse("an encoding other than UTF-8 or ISO-8859-1");
                }
            } else if (!first && key != "standalone") {
                refuse("a malformed XML declaration");
            }
            if (quote == '\'')
                needsRewrite("single quotes");
            first = false;
        }
    }

    /// A comment or processing instruction, where one may stand; false
    /// when there is none.
    bool misc()
    {
        if (startsWith("<!--")) {
            comment();
            return true;
        }
        if (startsWith("<?")) {
            instruction();
            return true;
        }
        // CDATA is left to the caller: element() reads it inside an element, and elsewhere it is
        // refused.
        if (startsWith("<!") && !startsWith("<![CDATA["))
            refuse("document type declarations are not accepted");
        return false;
    }

    void comment()
    {
        at_ += 4;
        // XML allows no double hyphen inside a comment, so the first one found must begin the end
        // mark: <!-- a --> passes, <!-- a -- b --> does not.
        const std::size_t end = doc_.find("--", at_);
        if (end == std::string_view::npos || doc_.compare(end, 3, "-->") != 0)
            refuse("a comment that XML does not allow");
        // The bytes are checked although a rewrite drops them. A two-byte character cannot jump
        // over end, because a hyphen is no continuation byte, so the loop stops exactly there.
        while (at_ < end)
            character();
        at_ = end + 3;
        needsRewrite("comments");
    }

    void instruction()
    {
        at_ += 2;
        std::string_view target = name();
        std::string lowered(target);
        // Setting the bit everywhere is enough for this comparison: among name characters, only
        // the letters of xml in either case can turn into xml.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return static_cast<char>(c | 0x20); });
        if (lowered == "xml")
            refuse("an XML declaration that is not at the start");
        const std::size_t end = doc_.find("?>", at_);
        // The target must be followed by a blank or directly by the end mark: <?a b?> and <?a?>
        // both pass.
        if (end == std::string_view::npos || (end > at_ && !isBlank(doc_[at_])))
            refuse("a processing instruction that XML does not allow");
        while (at_ < end)
            character();
        at_ = end + 2;
        needsRewrite("processing instructions");
    }

    void cdata()
    {
        at_ += 9;
        const std::size_t end = doc_.find("]]>", at_);
        if (end == std::string_view::npos)
            refuse("the XML ends before its last element");
        // Ampersands and '<' are ordinary characters here, so reference() is not called.
        while (at_ < end)
            character();
        at_ = end + 3;
        needsRewrite("CDATA sections");
    }

    /// The document's element and everything in it, without recursion.
    void element()
    {
        // Names of the elements still open, innermost last. Its size is the nesting depth, which
        // therefore costs heap memory and not call stack.
        std::vector<std::string_view> open;
        if (peek() != '<' || startsWith("</") || startsWith("<!"))
            refuse("no element where the document's element should begin");
        do {
            if (peek() != '<')
                refuse("the XML ends before its last element");
            if (startsWith("</")) {
                at_ += 2;
                std::string_view closing = name();
                skipBlanks();
                expect('>', "a malformed end tag");
                // Compared as written, prefix included.
                if (open.empty() || closing != open.back())
                    refuse("an end tag that does not match its start tag");
                open.pop_back();
            } else if (misc()) {
            } else if (startsWith("<![CDATA[")) {
                cdata();
            } else {
                ++at_;
                // An element closed by /> is not pushed, so it adds nothing to the depth; a lone
                // <a/> ends the loop after one pass.
                if (startTag())
                    open.push_back(tagName_);
                if (open.size() > limits_.depth)
                    refuse("elements nested deeper than " + std::to_string(limits_.depth));
            }
            // text() stops at the next '<' or refuses, so the following pass begins at markup.
            // Once the root is closed, what follows is left to run().
            if (!open.empty())
                text();
        } while (!open.empty());
    }

    /// A start tag after its '<'; true when the element stays open.
    bool startTag()
    {
        tagName_ = name();
        // A member, so that its storage is reused from one tag to the next.
        std::vector<std::string_view>& names = attributeNames_;
        names.clear();
        std::size_t attributes = 0, namespaces = 0;
        for (;;) {
            // A blank is required before an attribute but not before the end of the tag, so
            // a="1"b="2" is refused.
            const bool blank = skipBlanks() > 0;
            if (peek() == '>') {
                ++at_;
                return true;
            }
            if (startsWith("/>")) {
                at_ += 2;
                return false;
            }
            if (atEnd())
                refuse("the XML ends before its last element");
            if (!blank)
                refuse("a malformed start tag");
            std::string_view attribute = name();
            // Names are compared with their prefixes. The two limits below bound the list and with
            // it the cost of this search.
            if (std::find(names.begin(), names.end(), attribute) != names.end())
                refuse("an attribute given twice");
            if (attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:") {
                if (++namespaces > limits_.namespacesPerElement)
                    refuse("more than " + std::to_string(limits_.namespacesPerElement)
                           + " namespace declarations on one element");
            } else {
                if (++attributes > limits_.attributesPerElement)
                    refuse("more than " + std::to_string(limits_.attributesPerElement)
                           + " attributes on one element");
                // The prefix is cut off, so a:href is refused just like href.
                const auto colon = attribute.find(':');
                std::string_view local =
                    colon == std::string_view::npos ? attribute : attribute.substr(colon + 1);
                if (local == "id" || local == "href" || local == "ref")
                    refuse("multi-reference forms (id, href, ref) are not accepted");
            }
            names.push_back(attribute);
            if (skipBlanks() > 0)
                needsRewrite("blanks around '='");
            expect('=', "an attribute without a quoted value");
            if (skipBlanks() > 0)
                needsRewrite("blanks around '='");
            value();
        }
    }

    void value()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            refuse("an attribute without a quoted value");
        if (quote == '\'')
            needsRewrite("single quotes");
        ++at_;
        for (;;) {
            if (atEnd())
                refuse("the XML ends before its last element");
            const char c = doc_[at_];
            // Only the opening kind of quote ends the value; the other kind is an ordinary
            // character.
            if (c == quote) {
                ++at_;
                return;
            }
            if (c == '<')
                refuse("'<' inside an attribute value");
            if (c == '&') {
                reference();
                continue;
            }
            // An XML parser reads a raw tab or line break in a value as a space, so the bytes as
            // sent are not yet the value. A reference such as &#10; was handled above and asks for
            // no rewrite.
            if (c == '\t' || c == '\n' || c == '\r')
                needsRewrite("blanks inside an attribute value");
            character();
        }
    }

    /// Character data up to the next markup.
    void text()
    {
        while (!atEnd() && doc_[at_] != '<') {
            // XML forbids ]]> in text, so a '>' looks back two bytes: a]> passes, a]]> does not.
            const char c = doc_[at_];
            if (c == '&')
                reference();
            else if (c == '>' && at_ >= 2 && doc_.compare(at_ - 2, 2, "]]") == 0)
                refuse("']]>' in text");
            else
                character();
        }
        // Called only while an element is open, so the end of the document is an error here.
        if (atEnd())
            refuse("the XML ends before its last element");
    }

    // The names kept below are views into this text, which must outlive the scanner.
    const std::string_view doc_;
    const XmlSubsetLimits& limits_;
    std::size_t at_ = 0;
    bool latin1_ = false;
    // Holds a string literal, so the pointer stays valid.
    std::optional<const char*> rewrite_;
    // Passed from startTag() to element(), which keeps it if the element stays open.
    std::string_view tagName_;
    std::vector<std::string_view> attributeNames_; ///< of the start tag being read
};

} // namespace

XmlSubsetVerdict checkXmlSubset(std::string_view document, const XmlSubsetLimits& limits)
{
    // A scanner serves one run, as its position and flags are not reset.
    return Scanner(document, limits).run();
}

} // namespace zel::mivexd
