/*
 * Answers questions about an operation's parameter list and prepares the value slots for its call.
 * Positions tie the parts together: slot i of emptyValues, index i from secretInputs and parameter
 * i mean the same argument, so the list must not be reordered once values exist. Secrets have to
 * be marked before the inputs are asked for, since positionalInputs and secretInputs both depend
 * on the flag.
 */
#include "Operation.h"

#include <algorithm>
#include <stdexcept>

namespace zel::mivex::cli {

bool isList(Kind kind)
{
    return kind == Kind::TextList || kind == Kind::IntegerList || kind == Kind::UnsignedList;
}

std::vector<std::size_t> Signature::secretInputs() const
{
    std::vector<std::size_t> secrets;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].isInput() && parameters[i].secret)
            secrets.push_back(i);
    return secrets;
}

void markSecrets(Signature& signature, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        auto parameter = std::find_if(signature.parameters.begin(), signature.parameters.end(),
                                      [name](const Parameter& p) { return p.name == name; });
        // An unknown name, an output or an input of another kind throws; names earlier in the list
        // are already marked by then.
        if (parameter == signature.parameters.end() || !parameter->isInput()
            || parameter->kind != Kind::Text)
            throw std::logic_error(signature.name + ": no text input " + name);
        parameter->secret = true;
    }
}

std::vector<Parameter> Signature::positionalInputs() const
{
    std::vector<Parameter> inputs;
    std::copy_if(parameters.begin(), parameters.end(), std::back_inserter(inputs),
                 [](const Parameter& p) { return p.isPositional(); });
    return inputs;
}

bool Signature::hasBytes(Direction direction) const
{
    return std::any_of(parameters.begin(), parameters.end(), [direction](const Parameter& p) {
        return p.kind == Kind::Bytes && p.direction == direction;
    });
}

bool Signature::hasOutputs() const
{
    return std::any_of(parameters.begin(), parameters.end(),
                       [](const Parameter& p) { return !p.isInput(); });
}

std::size_t Signature::listOutputCount() const
{
    return static_cast<std::size_t>(
        std::count_if(parameters.begin(), parameters.end(),
                      [](const Parameter& p) { return !p.isInput() && isList(p.kind); }));
}

namespace {

// The type of the returned expression picks the variant's alternative: 0 gives int, 0u unsigned
// int, false bool. It must be the type that the matching ParameterTraits reads, or std::get throws
// std::bad_variant_access during the call.
Value emptyValue(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return std::string();
    case Kind::Integer:
        return 0;
    case Kind::Unsigned:
        return 0u;
    case Kind::Boolean:
        return false;
    // Path and TextList differ in how they are written, not in their C++ type.
    case Kind::Path:
    case Kind::TextList:
        return std::vector<std::string>();
    case Kind::IntegerList:
        return std::vector<int>();
    case Kind::UnsignedList:
        return std::vector<unsigned int>();
    case Kind::Bytes:
        return core::memory::ByteArray();
    }
    return std::string();
}

} // namespace

Values Signature::emptyValues() const
{
    Values values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters)
        values.push_back(emptyValue(parameter.kind));
    return values;
}

} // namespace zel::mivex::cli
