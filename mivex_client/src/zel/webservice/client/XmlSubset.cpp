/*
 * Judges an XML reply while it arrives, in chunks cut at any byte, against a narrow form of XML
 * and a set of bounds, without building a tree. feed() skims long runs and simple tags and passes
 * the other bytes to step(), a state machine whose place is kept in members between calls. The tag
 * handlers keep the open names and, for elements with ids or references, a graph of nodes from
 * which charge() tallies what copying the referenced values would cost. When the root ends,
 * judgeWhole() recounts that cost exactly. The first adverse verdict stays until reset().
 */
#include "zel/webservice/client/XmlSubset.h"

#include "zel/webservice/client/ReplyLimits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <strings.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zel::webservice::client {

namespace {

// The ceiling at which byte counts stick. Two counts no larger than this add up to at most 2^63,
// which still fits in 64 bits, so references that multiply each other cannot wrap a total round to
// a small, acceptable number.
constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

// Compares by subtraction, so nothing is added before the sum is known to stay below the ceiling.
// b must not exceed kSaturated, or the subtraction itself would wrap.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a >= kSaturated - b ? kSaturated : a + b;
}

// Tests by division before it multiplies; a zero a is sorted out first because it cannot divide.
// The rounded quotient errs upwards: a product just under the ceiling may already be given as the
// ceiling.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b >= kSaturated / a ? kSaturated : a * b;
}

using Table = std::array<bool, 256>;

/// Bytes of character data that need no look: everything but NUL, '<',
/// '&', ']' and the bytes of multi-byte UTF-8 characters. Control
/// characters are not XML, but the runtime has always read them in text as
/// characters (callers show them escaped); in text they change nothing of
/// how either reads the structure.
constexpr Table textTable()
{
    // Starts as false throughout, so NUL and the bytes from 0x80 on, which the loop does not
    // visit, stay marked as needing a look.
    Table t{};
    for (int c = 0x01; c < 0x80; ++c)
        t[c] = c != '<' && c != '&' && c != ']';
    return t;
}

/// The same for attribute values quoted with `quote`: no line breaks or
/// tabs either (XML parsers turn them into blanks, the runtime does not).
constexpr Table valueTable(char quote)
{
    Table t{};
    // The other kind of quote stays plain: in a value quoted with '"' an apostrophe is part of the
    // run and does not stop it.
    for (int c = 0x20; c < 0x80; ++c)
        t[c] = c != '<' && c != '&' && c != quote;
    return t;
}

// ASCII letters and '_' only. XML allows more letters at the start of a name; a tag that uses one
// is judged to lie outside the subset, not to be wrong.
constexpr bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The colon is left out on purpose: nameSpan() has to count colons, so the loops that accept one
// test for it beside this table.
constexpr Table nameTable()
{
    Table t{};
    for (int c = 0; c < 256; ++c)
        t[c] = isNameStart(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9') || c == '.'
               || c == '-';
    return t;
}

constexpr Table kText = textTable();

/// The end of the run of text bytes that need no look from `p` on: sixteen
/// at a time where SSE2 is there (base64 is such a run, megabytes long).
const unsigned char* plainTextEnd(const unsigned char* p, const unsigned char* end)
{
#ifdef __SSE2__
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    // Whole blocks only, so that the load does not read past end; the last bytes, fifteen at most,
    // are left to the table loop below.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: NUL and every byte from 0x80 on are below 1.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, one), _mm_cmpeq_epi8(v, lt)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, bracket)));
        // One bit for each byte, the lowest for the first: with '<' as the fifth byte the mask is
        // 0x10, and its four trailing zeros give p + 4. The test for zero must stay, since the
        // count of trailing zeros is undefined for a zero mask.
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    // kText has to mark the same bytes as the comparisons above. If one changed without the other,
    // the result would depend on where a byte falls within a block and on whether SSE2 is there.
    while (p < end && kText[*p])
        ++p;
    return p;
}
constexpr Table kDoubleQuoted = valueTable('"');
constexpr Table kSingleQuoted = valueTable('\'');
constexpr Table kName = nameTable();

constexpr bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Takes both cases of the letters. The answer for any other byte is -1, because 0 is the value of
// a digit.
int hexValue(unsigned char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Characters of ids and references: a plain set that every reader
/// stores as it stands.
bool isIdChar(unsigned char c)
{
    return kName[c] || c == ':' || c == '#';
}

// The characters of XML 1.0: the surrogates 0xD800 to 0xDFFF, 0xFFFE, 0xFFFF and the control
// characters other than tab, line feed and carriage return are left out.
bool isXmlChar(unsigned long code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
           || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Cuts off the prefix: "a:id" gives "id", and a name without a colon comes back whole. Prefixes
// are not resolved to their namespaces.
std::string localName(const std::string& name)
{
    const std::string::size_type colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

} // namespace

// The byte bound is the one limit that varies with the reply; the others are the fixed values of
// ReplyLimits.
XmlSubset::Limits XmlSubset::limitsFor(std::uint64_t maxBytes)
{
    Limits limits;
    limits.maxBytes = maxBytes;
    limits.maxAttributesPerElement = ReplyLimits::kMaxAttributesPerElement;
    limits.maxNamespacesPerElement = ReplyLimits::kMaxNamespacesPerElement;
    limits.maxAttributeNames = ReplyLimits::kMaxAttributeNames;
    limits.maxNamespacesInScope = ReplyLimits::kMaxNamespacesInScope;
    limits.maxIds = ReplyLimits::kMaxReferenceIds;
    limits.maxReferences = ReplyLimits::kMaxReferences;
    limits.maxReferenceDepth = ReplyLimits::kMaxReferenceDepth;
    limits.maxDepth = ReplyLimits::kMaxDepth;
    limits.copySlack = ReplyLimits::kReferenceCopySlack;
    return limits;
}

XmlSubset::XmlSubset(const Limits& limits) : limits_(limits) {}

// Assigns a newly made object instead of clearing member by member, so a member added later needs
// no line here. Without this call the verdict, offsets, names and nodes of the last reply would
// carry over into the next.
void XmlSubset::reset(const Limits& limits)
{
    *this = XmlSubset(limits);
}

// The verdict for a reply that must not be read at all: a bound is passed, or the body is no XML.
// It replaces Reading or Complete but not an earlier adverse verdict, so the first reason is the
// one reported. The result is false so that callers can return it directly.
bool XmlSubset::refuse(std::string reason)
{
    if (verdict_ == Verdict::Reading || verdict_ == Verdict::Complete) {
        verdict_ = Verdict::Refused;
        reason_ = std::move(reason);
    }
    return false;
}

// The verdict for a reply that may be sound XML but leaves the narrow form. As in refuse(), the
// first reason stays. The position is offset_, which step() leaves at the byte being judged,
// counted from 0.
bool XmlSubset::outsideBecause(std::string reason)
{
    if (verdict_ == Verdict::Reading || verdict_ == Verdict::Complete) {
        verdict_ = Verdict::Outside;
        reason_ = std::move(reason) + " at byte " + std::to_string(offset_);
    }
    return false;
}

// Takes the next chunk and returns false once the reply is refused or outside; calls after that
// consume nothing and return false again. A chunk may end inside a tag, a reference or a
// multi-byte character, since whatever is half read waits in members for the next call.
bool XmlSubset::feed(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    // Something other than blanks followed the root. The verdict is Complete by then, and what
    // still comes is neither read nor counted.
    if (trailing_)
        return true;
    while (p < end && (verdict_ == Verdict::Reading || verdict_ == Verdict::Complete)
           && !trailing_) {
        // The long runs: text (base64 above all), attribute values, names
        // and the names of end tags.
        const unsigned char* q = p;
        switch (state_) {
        case State::Text:
            q = plainTextEnd(q, end);
            break;
        case State::Value:
            // Ids and references are not skimmed: valueByte() has to see and store each of their
            // bytes, so with capture_ set they go through step() one by one.
            if (!capture_) {
                const Table& table = quote_ == '"' ? kDoubleQuoted : kSingleQuoted;
                while (q < end && table[*q])
                    ++q;
            }
            break;
        case State::StartName:
        case State::AttributeName: {
            while (q < end && (kName[*q] || *q == ':'))
                ++q;
            // No name character here, so the name has ended and step() judges the byte that
            // follows it.
            if (q == p)
                break;
            // Called before offset_ moves on, so a complaint about the name gives the position
            // where this run begins, not that of the faulty character.
            if (!nameSpan(p, q))
                return false;
            break;
        }
        case State::EndName: {
            const std::size_t start = nameStarts_.back();
            // What is still to come of the name the end tag must repeat. With "Envelope" open and
            // "Env" matched, need is 5. A rest that is split between chunks, or does not match, is
            // left to step(), which compares byte by byte from the same endIndex_.
            const std::size_t need = openNames_.size() - start - endIndex_;
            if (need > 0 && static_cast<std::size_t>(end - q) >= need
                && std::memcmp(q, openNames_.data() + start + endIndex_, need) == 0) {
                q += need;
                endIndex_ += need;
            }
            break;
        }
        default:
            break;
        }
        offset_ += static_cast<std::uint64_t>(q - p);
        p = q;
        // The chunk ended within a run. The state stays as it is, and the next chunk goes on from
        // here.
        if (p == end)
            break;
        // On true, quickTag() has consumed the whole tag. On false it has changed nothing, and
        // step() reads the same '<'.
        if (state_ == State::Text && *p == '<' && quickTag(p, end))
            continue;
        // offset_ moves after the step, because the handlers rely on it being the position of the
        // current byte: a complete tag ends at offset_ + 1.
        step(*p++);
        ++offset_;
    }
    return verdict_ == Verdict::Reading || verdict_ == Verdict::Complete;
}

/// The most common tags, "<name>" and "</name>", when they lie whole in the
/// buffer: read at once, by the same rules as the state machine's.
bool XmlSubset::quickTag(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char* q = p + 1;
    if (q >= end)
        return false;
    if (*q == '/') {
        // Text is a state inside the root, so at least one name is open and back() is valid.
        const std::size_t start = nameStarts_.back();
        const std::size_t length = openNames_.size() - start;
        // Counted from the '/': for "</item>" the length is 4, six bytes must be there, and the
        // '>' is q[5]. An end tag with a blank before '>' fails this test and is left to the state
        // machine.
        if (static_cast<std::size_t>(end - q) < length + 2 || q[length + 1] != '>'
            || std::memcmp(q + 1, openNames_.data() + start, length) != 0)
            return false;
        offset_ += length + 2; // at the '>'
        p = q + length + 1;
        endElement();
    } else {
        if (!isNameStart(*q))
            return false;
        const unsigned char* n = q + 1;
        while (n < end && (kName[*n] || *n == ':'))
            ++n;
        // A name that is too long, or a tag with attributes or a '/', is not judged here. The
        // state machine reads it again and gives the exact reason.
        if (n >= end || *n != '>' || static_cast<std::size_t>(n - q) > ReplyLimits::kMaxNameLength)
            return false;
        if (const void* found = std::memchr(q, ':', static_cast<std::size_t>(n - q))) {
            const auto* colon = static_cast<const unsigned char*>(found);
            if (colon + 1 >= n || !isNameStart(colon[1])
                || std::memchr(colon + 1, ':', static_cast<std::size_t>(n - colon - 1)))
                return false;
        }
        // All checks are done before this line; from here on members change, and false can no
        // longer be returned without the state machine reading the tag twice.
        tagStart_ = offset_;
        nameStarts_.push_back(static_cast<std::uint32_t>(openNames_.size()));
        openNames_.append(reinterpret_cast<const char*>(q), static_cast<std::size_t>(n - q));
        // With the count of namespaces, the id and the references cleared, endStartTag() takes its
        // short way. Leftovers from an earlier tag would be booked to this element.
        attributeCount_ = namespaces_ = 0;
        id_.clear();
        references_.clear();
        offset_ += static_cast<std::uint64_t>(n - p); // at the '>'
        p = n;
        endStartTag(false);
    }
    // Steps over the '>', which the handlers above needed as the current position. The result is
    // true even when they refused the reply; feed() sees that from the verdict.
    ++p;
    ++offset_;
    return true;
}

// Sorts the body by its first byte, and by the first one after a byte order mark. The order
// counts: tab, line feed and carriage return (0x09, 0x0A, 0x0D) also fit the DIME mask, which
// covers 0x08 to 0x0F, and must be taken as blanks before it.
void XmlSubset::firstByte(unsigned char c)
{
    if (c == '<') {
        documentStart_ = offset_;
        tagStart_ = offset_;
        state_ = State::PrologOpen;
    } else if (isBlank(c)) {
        // An XML declaration may stand only at the very start, so a leading blank rules it out;
        // "<?xml" after it counts as a processing instruction.
        declAllowed_ = false;
        state_ = State::Prolog;
    } else if (c == 0xEF && !bomSeen_) {
        state_ = State::Bom1;
    } else if (c == 0x1F) {
        refuse("the server sent a compressed reply (gzip data); this client speaks no "
               "compression");
    } else if (c == '-') {
        refuse("the reply is framed as MIME multipart, which this client does not read");
    } else if ((c & 0xF8) == 0x08) {
        refuse("the reply is framed as DIME, which this client does not read");
    } else {
        refuse("the reply's body is not XML");
    }
}

/// A run of name characters of the element or attribute name being read:
/// at most one ':', between two parts that start with a letter or '_'.
bool XmlSubset::nameSpan(const unsigned char* from, const unsigned char* to)
{
    // The two flags outlive the call, as a name can be cut between chunks: "a:" at the end of one
    // and "b" at the start of the next is still read as "a:b".
    for (const unsigned char* p = from; p < to; ++p) {
        if (*p == ':') {
            if (nameColon_ || nameAfterColon_)
                return outsideBecause("a name with more than one ':'");
            nameColon_ = nameAfterColon_ = true;
        } else if (nameAfterColon_) {
            if (!isNameStart(*p))
                return outsideBecause("a name with ':' not followed by a letter");
            nameAfterColon_ = false;
        }
    }
    // Names of open elements lie end to end in openNames_, with their starts in nameStarts_:
    // inside Envelope and Body these hold "EnvelopeBody" and 0, 8. Attribute names use a buffer of
    // their own.
    std::string& name = state_ == State::StartName ? openNames_ : name_;
    name.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
    const std::size_t length =
        state_ == State::StartName ? openNames_.size() - nameStarts_.back() : name_.size();
    if (length > ReplyLimits::kMaxNameLength)
        return refuse("the reply holds a name longer than "
                      + std::to_string(ReplyLimits::kMaxNameLength) + " characters");
    return true;
}

/// Table 3-7 of the Unicode standard: the well-formed byte sequences.
void XmlSubset::startUtf8(unsigned char c, State resume)
{
    // These bounds hold for the second byte only, and the lead byte may narrow them: after 0xE0
    // and 0xF0 to shut out overlong forms, after 0xED the surrogates, after 0xF4 anything above
    // U+10FFFF.
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        utf8Left_ = 1;
        utf8Code_ = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        utf8Left_ = 2;
        utf8Code_ = c & 0x0F;
        if (c == 0xE0)
            utf8Low_ = 0xA0;
        else if (c == 0xED)
            utf8High_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        utf8Left_ = 3;
        utf8Code_ = c & 0x07;
        if (c == 0xF0)
            utf8Low_ = 0x90;
        else if (c == 0xF4)
            utf8High_ = 0x8F;
    } else {
        outsideBecause("a byte that is not UTF-8");
        return;
    }
    resume_ = resume;
    state_ = State::Utf8;
}

void XmlSubset::utf8Byte(unsigned char c)
{
    if (c < utf8Low_ || c > utf8High_) {
        outsideBecause("a byte that is not UTF-8");
        return;
    }
    // Each byte adds six bits. For E2 82 AC the lead byte leaves 2, then 2 * 64 + 2 = 0x82, then
    // 0x82 * 64 + 0x2C = 0x20AC.
    utf8Code_ = (utf8Code_ << 6) | (c & 0x3F);
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (--utf8Left_ > 0)
        return;
    // The byte ranges have excluded surrogates already; what this still catches is U+FFFE and
    // U+FFFF, which are well-formed UTF-8 but no XML characters.
    if (!isXmlChar(utf8Code_)) {
        outsideBecause("a character that XML does not allow");
        return;
    }
    state_ = resume_;
}

void XmlSubset::endReference(unsigned long code)
{
    // Follows the rule for raw bytes in text: "&#7;" passes there, while in an attribute value it
    // is outside the subset. "&#0;" passes in neither.
    const bool controlInText = resume_ == State::Text && code >= 0x01 && code < 0x20;
    if (!isXmlChar(code) && !controlInText) {
        outsideBecause("a character reference to a character that XML does not allow");
        return;
    }
    state_ = resume_;
}

// Gives each known attribute a bit, so that one given twice is noticed, and DeclEnd can ask for
// bit 1, the version. The order of the attributes is not checked. Another encoding is no refusal;
// it puts the reply outside the subset.
void XmlSubset::declAttributeEnded()
{
    const std::string& name = name_;
    const std::string& value = declValue_;
    unsigned bit = 0;
    bool ok = false;
    if (name == "version") {
        bit = 1;
        ok = value == "1.0";
    } else if (name == "encoding") {
        bit = 2;
        ok = strcasecmp(value.c_str(), "UTF-8") == 0;
    } else if (name == "standalone") {
        bit = 4;
        ok = value == "yes" || value == "no";
    }
    if (!ok || (declSeen_ & bit))
        outsideBecause("an XML declaration other than version 1.0 in UTF-8");
    declSeen_ |= bit;
}

// Runs once for each attribute, at the '=' or blank that ends its name, and prepares for the
// value. On false the verdict is set already and the caller leaves the state alone.
bool XmlSubset::attributeNamed()
{
    if (nameAfterColon_)
        return outsideBecause("a name ending in ':'");
    // Has to come before the search for duplicates, which compares with all earlier names of the
    // element: the limit is what keeps that search short.
    if (++attributeCount_ > limits_.maxAttributesPerElement)
        return refuse("an element carries more than "
                      + std::to_string(limits_.maxAttributesPerElement) + " attributes");
    for (std::size_t i = 0; i + 1 < attributeCount_; ++i) {
        // Compares names as written, prefix included, so "a:x" and "b:x" pass as different even if
        // both prefixes stand for one namespace.
        if (attributes_[i] == name_)
            return outsideBecause("an attribute given twice");
    }
    // The strings stay in the vector from element to element and are overwritten, which saves
    // allocations; attributeCount_, not the vector's size, says how many belong to the current
    // element.
    if (attributes_.size() < attributeCount_)
        attributes_.emplace_back();
    attributes_[attributeCount_ - 1] = name_;
    // "xmlns" alone or followed by ':' is a declaration; a name such as "xmlnsx" is an ordinary
    // attribute.
    if (name_.compare(0, 5, "xmlns") == 0 && (name_.size() == 5 || name_[5] == ':')) {
        if (++namespaces_ > limits_.maxNamespacesPerElement)
            return refuse("an element declares more than "
                          + std::to_string(limits_.maxNamespacesPerElement) + " namespaces");
    }
    // This set grows over the whole reply, not per element. A name seen before adds nothing, so
    // the limit is on different names, however often each one is used.
    if (attributeNames_.size() <= limits_.maxAttributeNames && attributeNames_.insert(name_).second
        && attributeNames_.size() > limits_.maxAttributeNames)
        return refuse("the reply uses more than " + std::to_string(limits_.maxAttributeNames)
                      + " different attribute names");
    const std::string local = localName(name_);
    // The prefix does not matter but the case does: "a:id" is captured, "Id" is not.
    capture_ = local == "id" || local == "href" || local == "ref";
    value_.clear();
    return true;
}

bool XmlSubset::valueByte(unsigned char c)
{
    if (!capture_)
        return true;
    // '#' may stand only in front, where it marks a reference to an id in the same reply. Anything
    // more elaborate goes outside, so that ids can be compared byte for byte.
    if (!isIdChar(c) || (c == '#' && !value_.empty()))
        return outsideBecause("an id or reference outside the plain form");
    if (value_.size() >= ReplyLimits::kMaxIdLength)
        return refuse("the reply holds an id or reference longer than "
                      + std::to_string(ReplyLimits::kMaxIdLength) + " characters");
    value_ += static_cast<char>(c);
    return true;
}

void XmlSubset::valueEnded()
{
    if (!capture_)
        return;
    capture_ = false;
    const std::string local = localName(name_);
    // href="#v1" and ref="v1" both become "v1", the form in which ids are stored, while href="v1"
    // is passed over. An empty id leaves id_ empty, and endStartTag() then treats the element as
    // having none.
    if (local == "id") {
        id_ = value_;
    } else if (!value_.empty() && (value_[0] == '#' || local == "ref")) {
        // A reference without '#' is an attachment's, which copies nothing.
        references_.push_back(value_[0] == '#' ? value_.substr(1) : value_);
    }
}

// Opens a name on the stack and clears what the last tag left behind. The first character is
// stored here, having passed isNameStart(); nameSpan() adds the others.
void XmlSubset::startElement(unsigned char c)
{
    nameStarts_.push_back(static_cast<std::uint32_t>(openNames_.size()));
    openNames_ += static_cast<char>(c);
    nameColon_ = nameAfterColon_ = false;
    attributeCount_ = namespaces_ = 0;
    id_.clear();
    references_.clear();
    state_ = State::StartName;
}

// Consumes one byte. A handler that reports a fault does not stop anything itself: feed() looks at
// the verdict before the next byte, so a state set after a fault has no effect.
void XmlSubset::step(unsigned char c)
{
    switch (state_) {
    case State::Start:
        firstByte(c);
        return;
    case State::Bom1:
        if (c == 0xBB)
            state_ = State::Bom2;
        else
            refuse("the reply's body is not XML");
        return;
    case State::Bom2:
        if (c == 0xBF) {
            // Back to Start, so that a declaration may still follow the mark. A second mark is not
            // taken and ends as "not XML".
            bomSeen_ = true;
            state_ = State::Start;
        } else {
            refuse("the reply's body is not XML");
        }
        return;
    case State::Prolog:
        if (c == '<') {
            // Without a declaration the document starts at the root's '<', after any blanks. With
            // one, documentStart_ is already at the "<?xml" and must not move.
            if (!declSeen_)
                documentStart_ = offset_;
            tagStart_ = offset_;
            state_ = State::PrologOpen;
        } else if (!isBlank(c)) {
            refuse("the reply's body is not XML");
        }
        return;
    case State::PrologOpen:
        if (c == '?' && declAllowed_) {
            declIndex_ = 0;
            state_ = State::DeclName;
        } else if (isNameStart(c)) {
            startElement(c);
        } else if (c == '!') {
            outsideBecause("a comment, CDATA section or document type");
        } else if (c == '?') {
            outsideBecause("a processing instruction");
        } else {
            outsideBecause("'<' that opens no element");
        }
        return;
    case State::DeclName:
        if (c != static_cast<unsigned char>("xml"[declIndex_])) {
            outsideBecause("a processing instruction");
        } else if (++declIndex_ == 3) {
            // 0x80 records that a declaration was begun, apart from the bits of its attributes, so
            // that declSeen_ is not zero even before the first attribute.
            declSeen_ = 0x80;
            state_ = State::DeclBlank;
        }
        return;
    case State::DeclBlank:
        // The blank tells the declaration from instructions whose names merely begin with it, such
        // as "<?xml-stylesheet".
        if (isBlank(c))
            state_ = State::DeclAttribute;
        else
            outsideBecause("a processing instruction");
        return;
    case State::DeclAttribute:
        if (isBlank(c))
            return;
        if (c == '?') {
            state_ = State::DeclEnd;
        } else if (c >= 'a' && c <= 'z') {
            name_.assign(1, static_cast<char>(c));
            state_ = State::DeclAttributeName;
        } else {
            outsideBecause("an XML declaration outside the plain form");
        }
        return;
    case State::DeclAttributeName:
        if (c >= 'a' && c <= 'z' && name_.size() < 16)
            name_ += static_cast<char>(c);
        else if (c == '=')
            state_ = State::DeclBeforeValue;
        else if (isBlank(c))
            state_ = State::DeclEquals;
        else
            outsideBecause("an XML declaration outside the plain form");
        return;
    case State::DeclEquals:
        if (c == '=')
            state_ = State::DeclBeforeValue;
        else if (!isBlank(c))
            outsideBecause("an XML declaration outside the plain form");
        return;
    case State::DeclBeforeValue:
        if (c == '"' || c == '\'') {
            quote_ = c;
            declValue_.clear();
            state_ = State::DeclValue;
        } else if (!isBlank(c)) {
            outsideBecause("an XML declaration outside the plain form");
        }
        return;
    case State::DeclValue:
        if (c == quote_) {
            declAttributeEnded();
            state_ = State::DeclAfterValue;
        } else if ((kName[c] || c == '.') && declValue_.size() < 32) {
            declValue_ += static_cast<char>(c);
        } else {
            outsideBecause("an XML declaration outside the plain form");
        }
        return;
    case State::DeclAfterValue:
        if (isBlank(c))
            state_ = State::DeclAttribute;
        else if (c == '?')
            state_ = State::DeclEnd;
        else
            outsideBecause("an XML declaration outside the plain form");
        return;
    case State::DeclEnd:
        if (c == '>' && (declSeen_ & 1)) {
            declAllowed_ = false;
            state_ = State::Prolog;
        } else {
            outsideBecause("an XML declaration outside the plain form");
        }
        return;

    case State::Text:
        if (c == '<') {
            tagStart_ = offset_;
            state_ = State::TagOpen;
        } else if (c == '&') {
            resume_ = State::Text;
            state_ = State::Reference;
        } else if (c == ']') {
            // Counts to two and stays there, so "]]]>" is caught like "]]>", while "]>" passes.
            // The count lives in a member because the three characters may arrive in different
            // chunks.
            brackets_ = 1;
            state_ = State::TextBracket;
        } else if (c >= 0x80) {
            startUtf8(c, State::Text);
        } else if (!kText[c]) {
            outsideBecause("a NUL byte");
        }
        return;
    case State::TextBracket:
        if (c == ']') {
            brackets_ = 2;
        } else if (c == '>' && brackets_ >= 2) {
            outsideBecause("\"]]>\" in text");
        } else {
            // The byte ends the brackets but is still unread: it may be a '<' or '&'. Read again
            // as text, it cannot come back here, since a ']' was taken by the first branch.
            state_ = State::Text;
            step(c);
        }
        return;
    case State::Reference:
        if (c == '#') {
            referenceCode_ = 0;
            referenceDigits_ = 0;
            state_ = State::CharReference;
        } else if (c >= 'a' && c <= 'z') {
            reference_.assign(1, static_cast<char>(c));
            state_ = State::NamedReference;
        } else {
            outsideBecause("'&' that starts no reference");
        }
        return;
    case State::NamedReference:
        // Four letters are enough for the longest names, "quot" and "apos"; the bound keeps
        // reference_ short on any input.
        if (c >= 'a' && c <= 'z' && reference_.size() < 4) {
            reference_ += static_cast<char>(c);
        } else if (c == ';'
                   && (reference_ == "lt" || reference_ == "gt" || reference_ == "amp"
                       || reference_ == "quot" || reference_ == "apos")) {
            state_ = resume_;
        } else {
            outsideBecause("an entity other than the five of XML");
        }
        return;
    case State::CharReference:
        if (c == 'x') {
            state_ = State::HexReference;
        } else if (isDigit(c)) {
            referenceCode_ = c - '0';
            referenceDigits_ = 1;
            state_ = State::DecimalReference;
        } else {
            outsideBecause("a character reference outside the short forms");
        }
        return;
    case State::DecimalReference:
        // At most five digits, leading zeros included, so the value stays at or below 99999 and
        // cannot overflow. "&#65;" gives 6, then 6 * 10 + 5 = 65. Longer forms may be valid XML
        // but are outside the subset.
        if (isDigit(c) && referenceDigits_ < 5) {
            referenceCode_ = referenceCode_ * 10 + (c - '0');
            ++referenceDigits_;
        } else if (c == ';') {
            endReference(referenceCode_);
        } else {
            outsideBecause("a character reference outside the short forms");
        }
        return;
    case State::HexReference:
        // At most four digits, so nothing above 0xFFFF: "&#x41;" gives 4, then 4 * 16 + 1 = 65. At
        // least one digit is needed, as "&#x;" would otherwise pass for a reference to 0.
        if (hexValue(c) >= 0 && referenceDigits_ < 4) {
            referenceCode_ = referenceCode_ * 16 + static_cast<unsigned>(hexValue(c));
            ++referenceDigits_;
        } else if (c == ';' && referenceDigits_ > 0) {
            endReference(referenceCode_);
        } else {
            outsideBecause("a character reference outside the short forms");
        }
        return;
    case State::Utf8:
        utf8Byte(c);
        return;

    case State::TagOpen:
        if (c == '/') {
            endIndex_ = 0;
            state_ = State::EndName;
        } else if (isNameStart(c)) {
            startElement(c);
        } else if (c == '!') {
            outsideBecause("a comment, CDATA section or document type");
        } else if (c == '?') {
            outsideBecause("a processing instruction");
        } else {
            outsideBecause("'<' that opens no element");
        }
        return;
    case State::StartName:
        // The name's own characters were taken by the run in feed().
        if (nameAfterColon_) {
            outsideBecause("a name ending in ':'");
            return;
        }
        if (isBlank(c))
            state_ = State::TagBlank;
        else if (c == '>')
            endStartTag(false);
        else if (c == '/')
            state_ = State::EmptyEnd;
        else
            outsideBecause("a start tag outside the plain form");
        return;
    // Reached after a closing quote, where a blank, '>' or '/' has to follow: a="1"b="2" is
    // outside the subset.
    case State::AfterName:
        if (isBlank(c))
            state_ = State::TagBlank;
        else if (c == '>')
            endStartTag(false);
        else if (c == '/')
            state_ = State::EmptyEnd;
        else
            outsideBecause("attributes without a blank between them");
        return;
    case State::TagBlank:
        if (isBlank(c))
            return;
        if (c == '>') {
            endStartTag(false);
        } else if (c == '/') {
            state_ = State::EmptyEnd;
        } else if (isNameStart(c)) {
            name_.assign(1, static_cast<char>(c));
            nameColon_ = nameAfterColon_ = false;
            state_ = State::AttributeName;
        } else {
            outsideBecause("an attribute outside the plain form");
        }
        return;
    case State::AttributeName:
        if (c == '=') {
            // The state moves on only when the name was accepted; capture_ and an empty value_ are
            // ready by then.
            if (attributeNamed())
                state_ = State::BeforeValue;
        } else if (isBlank(c)) {
            if (attributeNamed())
                state_ = State::AfterAttributeName;
        } else {
            outsideBecause("an attribute without a value");
        }
        return;
    case State::AfterAttributeName:
        if (c == '=')
            state_ = State::BeforeValue;
        else if (!isBlank(c))
            outsideBecause("an attribute without a value");
        return;
    case State::BeforeValue:
        if (c == '"' || c == '\'') {
            quote_ = c;
            state_ = State::Value;
        } else if (!isBlank(c)) {
            outsideBecause("an attribute value without quotes");
        }
        return;
    case State::Value:
        if (c == quote_) {
            valueEnded();
            state_ = State::AfterName;
        } else if (c == '<') {
            outsideBecause("'<' in an attribute value");
        } else if (c == '&') {
            // A captured value is compared as it stands, and a reference in it would have to be
            // decoded first, so such an id puts the reply outside the subset.
            if (capture_) {
                outsideBecause("an id or reference outside the plain form");
            } else {
                resume_ = State::Value;
                state_ = State::Reference;
            }
        } else if (c >= 0x80) {
            if (capture_)
                outsideBecause("an id or reference outside the plain form");
            else
                startUtf8(c, State::Value);
        } else if (c < 0x20 || c == 0x7F) {
            outsideBecause("a control character or line break in an attribute value");
        } else {
            valueByte(c);
        }
        return;
    case State::EmptyEnd:
        if (c == '>')
            endStartTag(true);
        else
            outsideBecause("'/' in a start tag not followed by '>'");
        return;
    case State::EndName: {
        const std::size_t start = nameStarts_.back();
        const std::size_t length = openNames_.size() - start;
        // Each byte is compared with the innermost open name as it arrives, so the end tag needs
        // no buffer of its own, and the nesting is checked along with the spelling.
        if (endIndex_ < length && c == static_cast<unsigned char>(openNames_[start + endIndex_])) {
            ++endIndex_;
        } else if (endIndex_ == length && isBlank(c)) {
            state_ = State::AfterEndName;
        } else if (endIndex_ == length && c == '>') {
            endElement();
        } else {
            outsideBecause("an end tag that does not match its start tag");
        }
        return;
    }
    case State::AfterEndName:
        if (c == '>')
            endElement();
        else if (!isBlank(c))
            outsideBecause("an end tag outside the plain form");
        return;
    // Blanks after the root are passed over. The first other byte sets trailing_, at which feed()
    // stops reading; the verdict stays Complete.
    case State::Epilog:
        // Never handed on; it costs the reply's connection only.
        if (!isBlank(c))
            trailing_ = true;
        return;
    }
}

// Finds or makes the node of an id. A reference may come before its element, so a new node is not
// yet declared; one that stays so until the root ends is refused in judgeWhole(). Nodes are named
// by index because adding one can move the others. The callers check maxIds first.
std::uint32_t XmlSubset::nodeFor(const std::string& id)
{
    auto found = ids_.find(id);
    if (found != ids_.end())
        return found->second;
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    ids_.emplace(id, index);
    return index;
}

// Walks outwards past frames that were pushed for namespace declarations alone and hold -1. The
// result is -1 when no open element counts as a node.
std::int64_t XmlSubset::innermostNode() const
{
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        if (frame->node >= 0)
            return frame->node;
    }
    return -1;
}

// Adds to the running total of copied bytes and holds it against two bounds: together with what
// has arrived it must fit the reply's limit, and it may pass the bytes received by no more than
// the slack. With 1000 bytes received and a slack of 500, a total of 1500 passes and 1501 is
// refused.
bool XmlSubset::charge(std::uint64_t bytes)
{
    copied_ = saturatingSum(copied_, bytes);
    if (saturatingSum(copied_, offset_) > limits_.maxBytes)
        return refuse("its references would copy more than the " + std::to_string(limits_.maxBytes)
                      + " bytes this reply may hold");
    // What the copies cost stays near what the reply itself costs.
    if (copied_ > saturatingSum(offset_, limits_.copySlack))
        return refuse("its references would copy more than the " + std::to_string(offset_)
                      + " bytes received and " + std::to_string(limits_.copySlack) + " more");
    return true;
}

// Runs at the '>' of a start tag, or of an empty element's "/>", with offset_ on that '>'. It
// books the element's id, references and namespaces, then either closes the element at once or
// makes it one level of depth.
bool XmlSubset::endStartTag(bool empty)
{
    state_ = State::Text;
    if (id_.empty() && references_.empty() && namespaces_ == 0) {
        // Most elements: nothing to account for.
        if (empty) {
            // An empty element gets no end tag, so its name leaves the stack here. Its depth is
            // not counted either, and at depth 0 it is the whole document.
            openNames_.resize(nameStarts_.back());
            nameStarts_.pop_back();
            return depth_ == 0 ? rootEnded() : true;
        }
        if (++depth_ > limits_.maxDepth)
            return refuse("the reply nests elements more than " + std::to_string(limits_.maxDepth)
                          + " deep");
        return true;
    }
    std::int64_t node = -1;
    if (!id_.empty()) {
        // An id that a reference has named already has its entry in ids_, so it is let through
        // even when the table is full.
        if (ids_.size() >= limits_.maxIds && ids_.find(id_) == ids_.end())
            return refuse("the reply holds more than " + std::to_string(limits_.maxIds) + " ids");
        const std::uint32_t index = nodeFor(id_);
        // The first element with an id owns the node. A later one with the same id is treated as
        // if it had none, and its references go to the enclosing node.
        if (!nodes_[index].declared) {
            nodes_[index].declared = true;
            node = index;
            // Asked before this element's own frame is pushed, so the answer is the enclosing node
            // and not the element itself.
            const std::int64_t parent = innermostNode();
            if (parent >= 0)
                nodes_[static_cast<std::size_t>(parent)].children.push_back(index);
        }
    }
    // The element's own references belong to its value: with an id of its
    // own it is that node's, else the innermost enclosing node's.
    const std::int64_t holder = node >= 0 ? node : innermostNode();
    for (const std::string& reference : references_) {
        if (++referenceCount_ > limits_.maxReferences)
            return refuse("the reply holds more than " + std::to_string(limits_.maxReferences)
                          + " references");
        if (ids_.size() >= limits_.maxIds && ids_.find(reference) == ids_.end())
            return refuse("the reply holds more than " + std::to_string(limits_.maxIds) + " ids");
        const std::uint32_t target = nodeFor(reference);
        if (holder >= 0)
            nodes_[static_cast<std::size_t>(holder)].targets.push_back(target);
        else
            topTargets_.push_back(target);
        // The runtime copies a value it has read already at once; one it has
        // not read yet is copied when the reply is resolved, after the end
        // of the root, which is judged as a whole. Until then a reference
        // to an id not yet seen counts as the largest value read so far.
        Node& value = nodes_[target];
        // closeNode() charges these references once the size is known. The estimate charged below
        // remains in the running total until judgeWhole() counts afresh.
        if (!value.ended)
            ++value.earlyReferences;
        if (!charge(value.ended ? saturatingSum(value.bytes, value.knownExtra) : largestEnded_))
            return false;
    }
    // Also checked for an empty element, whose declarations are in scope for that element alone
    // and are therefore not added to namespacesInScope_.
    if (namespacesInScope_ + namespaces_ > limits_.maxNamespacesInScope)
        return refuse("more than " + std::to_string(limits_.maxNamespacesInScope)
                      + " namespace declarations are in scope at once");
    state_ = State::Text;
    if (empty) {
        openNames_.resize(nameStarts_.back());
        nameStarts_.pop_back();
        if (node >= 0) {
            // Both ends are included: an element that starts at byte 100 and has its '>' at byte
            // 110 is 110 + 1 - 100 = 11 bytes long.
            nodes_[static_cast<std::size_t>(node)].bytes = offset_ + 1 - tagStart_;
            if (!closeNode(static_cast<std::uint32_t>(node)))
                return false;
        }
        return depth_ == 0 ? rootEnded() : true;
    }
    if (++depth_ > limits_.maxDepth)
        return refuse("the reply nests elements more than " + std::to_string(limits_.maxDepth)
                      + " deep");
    // Only elements with something to undo at their end get a frame. It carries the depth after
    // the increase, which is what endElement() compares with to tell whether the frame on top
    // belongs to the element being closed.
    if (node >= 0 || namespaces_ > 0) {
        frames_.push_back(Frame{depth_, tagStart_, node, namespaces_});
        namespacesInScope_ += namespaces_;
    }
    return true;
}

// Runs at the '>' of an end tag whose name has been matched. The frame must be looked at before
// the depth goes down, since it was stored with this element's own depth.
bool XmlSubset::endElement()
{
    state_ = State::Text;
    openNames_.resize(nameStarts_.back());
    nameStarts_.pop_back();
    if (!frames_.empty() && frames_.back().depth == depth_) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        namespacesInScope_ -= frame.namespaces;
        if (frame.node >= 0) {
            nodes_[static_cast<std::size_t>(frame.node)].bytes = offset_ + 1 - frame.start;
            if (!closeNode(static_cast<std::uint32_t>(frame.node)))
                return false;
        }
    }
    return --depth_ == 0 ? rootEnded() : true;
}

// The graph is judged before the verdict turns to Complete, so a reply with broken or too costly
// references is not reported as complete at any moment. rootEnd_ is the position just after the
// root's last byte.
bool XmlSubset::rootEnded()
{
    rootEnd_ = offset_ + 1;
    state_ = State::Epilog;
    if (!judgeWhole())
        return false;
    verdict_ = Verdict::Complete;
    return true;
}

// Works out what is known of a value at its end: its bytes plus the copies that go into it. With
// 100 bytes, a reference to an ended value of 40 and a nested value with 5 bytes of copies, extra
// is 45 and the cost 145; two earlier references to it are then charged 290.
bool XmlSubset::closeNode(std::uint32_t index)
{
    Node& node = nodes_[index];
    node.ended = true;
    std::uint64_t extra = 0;
    for (std::uint32_t target : node.targets) {
        const Node& value = nodes_[target];
        // The node was marked as ended just above, so without the second test a reference to
        // itself would be counted before its extra is known. judgeWhole() refuses such a cycle.
        // Targets that have not ended add nothing yet.
        if (value.ended && target != index)
            extra = saturatingSum(extra, saturatingSum(value.bytes, value.knownExtra));
    }
    for (std::uint32_t child : node.children)
        extra = saturatingSum(extra, nodes_[child].knownExtra);
    node.knownExtra = extra;
    const std::uint64_t cost = saturatingSum(node.bytes, extra);
    largestEnded_ = std::max(largestEnded_, cost);
    // The references that came before the value may be copied as soon as
    // the runtime has read it; they are charged now, in full.
    return charge(saturatingProduct(node.earlyReferences, cost));
}

bool XmlSubset::refuseChain()
{
    return refuse("its references chain more than " + std::to_string(limits_.maxReferenceDepth)
                  + " deep");
}

/// The whole reply is in: every reference's copy is known. A value's cost is
/// its bytes plus the copies that its references, and those of the values
/// nested in it, put into it; a depth-first walk in post-order computes it
/// for each value once, and finds chains too deep and cycles.
bool XmlSubset::judgeWhole()
{
    const std::size_t count = nodes_.size();
    std::vector<std::uint64_t> cost(count, 0);
    std::vector<unsigned int> depth(count, 0);
    // Open means on the stack now, so an edge to an Open node closes a cycle. A Done node has its
    // cost and is not walked again, however many references lead to it.
    enum : unsigned char { Unvisited, Open, Done };
    std::vector<unsigned char> mark(count, Unvisited);
    struct Visit
    {
        std::uint32_t node;
        std::size_t next; // index into targets, then children
    };
    // An explicit stack in place of recursion: a long chain of references in the reply grows this
    // vector and not the call stack. Chains that are too deep are noticed only when their nodes
    // are finished.
    std::vector<Visit> stack;
    for (std::uint32_t root = 0; root < count; ++root) {
        if (mark[root] != Unvisited)
            continue;
        stack.push_back(Visit{root, 0});
        mark[root] = Open;
        while (!stack.empty()) {
            Visit& visit = stack.back();
            const Node& node = nodes_[visit.node];
            // The node exists because a reference named it, but no element with that id came. This
            // could not be told earlier, as the element might still have followed.
            if (!node.declared)
                return refuse("a reference names an id that the reply does not hold");
            const std::size_t edges = node.targets.size() + node.children.size();
            if (visit.next < edges) {
                const std::uint32_t next = visit.next < node.targets.size()
                                               ? node.targets[visit.next]
                                               : node.children[visit.next - node.targets.size()];
                // Must happen before the push below, which can move the stack's elements and leave
                // visit dangling; visit is not used after that push.
                ++visit.next;
                if (mark[next] == Open)
                    return refuse("its references form a cycle");
                if (mark[next] == Unvisited) {
                    mark[next] = Open;
                    stack.push_back(Visit{next, 0});
                }
                continue;
            }
            // All edges are Done here, so their costs are final. With 100 bytes, two references to
            // a value costing 40, and a nested value of 20 bytes costing 50, the total is 100 + 80
            // + 30 = 210.
            std::uint64_t total = node.bytes;
            unsigned int deepest = 0;
            for (std::uint32_t target : node.targets) {
                total = saturatingSum(total, cost[target]);
                // A reference adds a link to the chain, nesting does not: if A refers to B and B
                // to C, the depths are C 0, B 1 and A 2.
                deepest = std::max(deepest, depth[target] + 1);
            }
            for (std::uint32_t child : node.children) {
                total = saturatingSum(total, cost[child] - nodes_[child].bytes);
                deepest = std::max(deepest, depth[child]);
            }
            cost[visit.node] = total;
            depth[visit.node] = deepest;
            mark[visit.node] = Done;
            if (deepest > limits_.maxReferenceDepth)
                return refuseChain();
            stack.pop_back();
        }
    }
    // Each reference copies its target's full cost, so a value named by three references is
    // counted three times. References held by nodes come first, then those outside any node.
    std::uint64_t copied = 0;
    for (const Node& node : nodes_) {
        for (std::uint32_t target : node.targets)
            copied = saturatingSum(copied, cost[target]);
    }
    for (std::uint32_t target : topTargets_) {
        copied = saturatingSum(copied, cost[target]);
        // The reference from outside the nodes is itself a link, hence the 1. The walk above has
        // tested the depth of the nodes alone.
        if (depth[target] + 1 > limits_.maxReferenceDepth)
            return refuseChain();
    }
    // Drops the running total with its estimates, so that the exact sum alone is held against the
    // bounds in charge(). By now offset_ is at the root's last byte.
    copied_ = 0;
    return charge(copied);
}

} // namespace zel::webservice::client
