/*
 * Follows XML one byte at a time with a small state machine, without building a tree or keeping
 * the message. feed() hands each byte to step(), which first updates the count of open elements
 * and then moves to the next state; finished attribute names and character references go to their
 * own checks. Progress lives in members, so a message may arrive split at any byte. The first
 * refusal sticks: feed() returns false until reset().
 */
#include "RequestScreen.h"

#include <cstdlib>

namespace zel::mivexd {

namespace {

constexpr std::size_t kNameBytesKept = 64;      // longer names are none of the ones looked for
constexpr std::size_t kReferenceBytesKept = 16; // "#x10FFFF" and the like fit

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// The part of a qualified name after its prefix.
std::string localPart(const std::string& name)
{
    auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

} // namespace

// Puts back everything but the limits; a depth or refusal left over would decide the next message.
void RequestScreen::reset()
{
    state_ = State::Text;
    afterReference_ = State::Text;
    quote_ = 0;
    name_.clear();
    reference_.clear();
    markupEnd_.clear();
    recent_.clear();
    attributes_ = 0;
    namespaces_ = 0;
    depth_ = 0;
    elements_ = 0;
    selfClosing_ = false;
    refusal_.reset();
}

bool RequestScreen::feed(const char* data, std::size_t size)
{
    if (refusal_)
        return false;
    for (std::size_t i = 0; i < size; ++i)
        if (!step(static_cast<unsigned char>(data[i])))
            return false;
    return true;
}

bool RequestScreen::refuse(std::string why)
{
    refusal_ = std::move(why);
    return false;
}

// The range check comes before the states, so it also holds in names, values and comments. U+00FF
// is C3 BF in UTF-8 and passes; U+0100 is C4 80 and is refused at its first byte.
bool RequestScreen::step(unsigned char c)
{
    // UTF-8 lead bytes from 0xC4 on start characters beyond U+00FF.
    if (c == 0 || c >= 0xC4)
        return refuse("characters beyond U+00FF (or NUL) cannot be stored as sent");
    // This switch needs the state from before the byte: the next one turns '>' into Text and would
    // hide that a tag ended.
    switch (state_) {
    case State::TagName:
    case State::InTag:
    case State::AttributeName:
    case State::BeforeEquals:
    case State::BeforeValue:
        // The end of a start tag: an element opens unless it closed itself.
        if (c == '>' && !selfClosing_)
            ++depth_;
        // A slash counts only while nothing but white space follows it: "<a/>" leaves depth_
        // alone, but in "<a/b>" the 'b' clears the flag and '>' opens an element.
        if (c == '/')
            selfClosing_ = true;
        else if (!isSpace(c))
            selfClosing_ = false;
        break;
    case State::Value:
        if (c == static_cast<unsigned char>(quote_))
            selfClosing_ = false;
        break;
    case State::EndTag:
        // A stray end tag leaves the depth at 0, where the unsigned count would otherwise wrap
        // around.
        if (c == '>' && depth_ > 0)
            --depth_;
        break;
    default:
        break;
    }

    switch (state_) {
    case State::Text:
        if (c == '<') {
            state_ = State::TagStart;
        } else if (c == '&') {
            afterReference_ = State::Text;
            reference_.clear();
            state_ = State::Reference;
        }
        return true;

    case State::Reference:
        if (c == ';') {
            state_ = afterReference_;
            return endOfReference();
        }
        // Further bytes are dropped, so a long run costs no memory; a full buffer tells
        // endOfReference() that some may be missing.
        if (reference_.size() < kReferenceBytesKept)
            reference_ += static_cast<char>(c);
        return true;

    case State::TagStart:
        if (c == '!' || c == '?') {
            markupEnd_ = c == '?' ? "?>" : "";
            recent_ = static_cast<char>(c);
            state_ = State::Markup;
        } else if (c == '/') {
            state_ = State::EndTag;
        } else {
            attributes_ = 0;
            namespaces_ = 0;
            selfClosing_ = false;
            ++elements_;
            state_ = State::TagName;
        }
        return true;

    case State::Markup:
        // Three bytes suffice to find the longest end mark, so a long comment never holds more
        // than 16. An opener is settled within 8 bytes, before this cut can touch it.
        if (recent_.size() < 16)
            recent_ += static_cast<char>(c);
        else
            recent_ = recent_.substr(recent_.size() - 2) + static_cast<char>(c);
        // Until the opener is known, recent_ must stay a prefix of "!--" or "![CDATA[": "!-" goes
        // on, "!D" is refused at the 'D'.
        if (markupEnd_.empty()) {
            // After "<!": a comment or CDATA; a document type declaration
            // has no place in a SOAP message.
            if (recent_ == "!--")
                markupEnd_ = "-->";
            else if (recent_ == "![CDATA[")
                markupEnd_ = "]]>";
            else if (std::string("!--").compare(0, recent_.size(), recent_) != 0
                     && std::string("![CDATA[").compare(0, recent_.size(), recent_) != 0)
                return refuse("document type declarations are not accepted");
            // Without this the dashes of "<!--" would count towards the end, and "<!-->" would
            // close the comment.
            if (!markupEnd_.empty())
                recent_.clear();
            return true;
        }
        if (recent_.size() >= markupEnd_.size()
            && recent_.compare(recent_.size() - markupEnd_.size(), markupEnd_.size(), markupEnd_)
                   == 0) {
            state_ = State::Text;
            recent_.clear();
        }
        return true;

    case State::EndTag:
        if (c == '>')
            state_ = State::Text;
        return true;

    case State::TagName:
        if (c == '>')
            state_ = State::Text;
        else if (c == '/' || isSpace(c))
            state_ = State::InTag;
        return true;

    case State::InTag:
        if (c == '>') {
            state_ = State::Text;
        } else if (!isSpace(c) && c != '/') {
            name_.assign(1, static_cast<char>(c));
            state_ = State::AttributeName;
        }
        return true;

    case State::AttributeName:
        if (c == '=' || isSpace(c)) {
            endOfAttributeName();
            state_ = c == '=' ? State::BeforeValue : State::BeforeEquals;
        } else if (c == '>' || c == '/') {
            endOfAttributeName();
            state_ = c == '>' ? State::Text : State::InTag;
        } else if (name_.size() < kNameBytesKept) {
            name_ += static_cast<char>(c);
        }
        return !refusal_;

    case State::BeforeEquals:
        if (c == '=')
            state_ = State::BeforeValue;
        else if (c == '>')
            state_ = State::Text;
        else if (!isSpace(c)) {
            name_.assign(1, static_cast<char>(c));
            state_ = State::AttributeName;
        }
        return true;

    case State::BeforeValue:
        if (c == '"' || c == '\'') {
            quote_ = static_cast<char>(c);
            state_ = State::Value;
        } else if (c == '>') {
            state_ = State::Text;
        }
        return true;

    case State::Value:
        // Only the quote that opened the value ends it; a '>' or the other quote inside does not.
        if (c == static_cast<unsigned char>(quote_)) {
            state_ = State::InTag;
        } else if (c == '&') {
            afterReference_ = State::Value;
            reference_.clear();
            state_ = State::Reference;
        }
        return true;
    }
    return true;
}

void RequestScreen::endOfAttributeName()
{
    // Declarations leave early, so "xmlns:id" is not taken for an "id" attribute. "xmlnsx" lacks
    // the colon and counts as an ordinary attribute. With a limit of 16, the 17th declaration is
    // refused.
    if (name_.rfind("xmlns", 0) == 0 && (name_.size() == 5 || name_[5] == ':')) {
        if (++namespaces_ > limits_.namespacesPerElement)
            refuse("more than " + std::to_string(limits_.namespacesPerElement)
                   + " namespace declarations on one element");
        return;
    }
    if (++attributes_ > limits_.attributesPerElement) {
        refuse("more than " + std::to_string(limits_.attributesPerElement)
               + " attributes on one element");
        return;
    }
    std::string local = localPart(name_);
    if (local == "id" || local == "href" || local == "ref")
        refuse("multi-reference forms (id, href, ref) are not accepted");
}

bool RequestScreen::endOfReference()
{
    if (reference_.empty() || reference_[0] != '#')
        return true; // a named entity; the parser knows the few there are
    bool hex = reference_.size() > 1 && (reference_[1] == 'x' || reference_[1] == 'X');
    const char* digits = reference_.c_str() + (hex ? 2 : 1);
    char* end = nullptr;
    unsigned long value = std::strtoul(digits, &end, hex ? 16 : 10);
    // A full buffer may have been cut, so it is refused even if it holds mere leading zeros.
    // "#xFF" gives 255 and passes, "#256" is too large, and "#" has no digits, which leaves end at
    // digits.
    if (reference_.size() >= kReferenceBytesKept || end == digits || *end != '\0' || value == 0
        || value > 0xFF)
        return refuse("characters beyond U+00FF (or NUL) cannot be stored as sent");
    return true;
}

} // namespace zel::mivexd
