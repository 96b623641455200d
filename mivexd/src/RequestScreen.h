#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zel::mivexd {

/// What one element of a request may carry.
struct RequestScreenLimits
{
    std::size_t attributesPerElement = 32;
    std::size_t namespacesPerElement = 16;
};

/// Looks at the XML of a request as it arrives, once per byte, and refuses
/// the forms that the service never needs and that would cost the generic
/// XML reader far more than their size: multi-reference `id`/`href`/`ref`
/// attributes (each reference copies its target, chains of them cost cubic
/// time), many attributes or namespace declarations on one element (looked
/// up one by one against each other), and characters that a stored text
/// cannot hold as they were sent (beyond U+00FF, which the reader would cut
/// to their low byte, and NUL).
///
/// It only follows the markup far enough to find attribute names and
/// character references: whatever it lets through is still read by the
/// real parser, which decides about everything else.
class RequestScreen
{
public:
    using Limits = RequestScreenLimits;

    explicit RequestScreen(Limits limits = Limits()) : limits_(limits) {}

    /// Starts over for a new message.
    void reset();
    /// Screens the next bytes; false once the message is refused.
    bool feed(const char* data, std::size_t size);
    /// Why the message was refused, if it was.
    const std::optional<std::string>& refusal() const { return refusal_; }
    /// Whether what was fed so far ends with its outermost element closed.
    bool complete() const
    {
        return !refusal_ && state_ == State::Text && depth_ == 0 && elements_ > 0;
    }

private:
    enum class State {
        Text,
        Reference, ///< after '&' in text or in a value
        TagStart,  ///< after '<'
        Markup,    ///< "<!" or "<?": comment, CDATA, declaration, instruction
        EndTag,
        TagName,
        InTag, ///< between attributes
        AttributeName,
        BeforeEquals,
        BeforeValue,
        Value,
    };

    bool step(unsigned char c);
    bool refuse(std::string why);
    void endOfAttributeName();
    bool endOfReference();

    const Limits limits_;
    State state_ = State::Text;
    State afterReference_ = State::Text;
    char quote_ = 0;
    std::string name_;      ///< the attribute name so far (its first bytes)
    std::string reference_; ///< the character reference so far
    std::string markupEnd_; ///< what ends the markup section we are in
    std::string recent_;    ///< the last bytes, to find markupEnd_
    std::size_t attributes_ = 0;
    std::size_t namespaces_ = 0;
    std::size_t depth_ = 0;    ///< elements open
    std::size_t elements_ = 0; ///< elements begun
    bool selfClosing_ = false; ///< the tag so far ends in '/'

    std::optional<std::string> refusal_;
};

} // namespace zel::mivexd
