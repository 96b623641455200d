/*
 * Answers questions about an operation's parameters and makes its initial values. Each query scans
 * `parameters` afresh, so nothing has to be kept in step when they change. The vector from
 * `emptyValues` runs parallel to `parameters`, which is what lets the formatters and `fillSecrets`
 * use one index for both.
 */
#include "Operation.h"

#include <algorithm>

namespace zel::mivex::cli {

// A `Path` is not counted as a list, although its value is a vector of strings too.
bool isList(Kind kind)
{
    return kind == Kind::TextList || kind == Kind::IntegerList || kind == Kind::UnsignedList;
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

// The type returned selects the alternative of the variant, hence `0u` for `Unsigned`: a plain 0
// would store an int.
Value emptyValue(Kind kind)
{
    switch (kind) {
    case Kind::Text: return std::string();
    case Kind::Integer: return 0;
    case Kind::Unsigned: return 0u;
    case Kind::Boolean: return false;
    case Kind::Path:
    case Kind::TextList: return std::vector<std::string>();
    case Kind::IntegerList: return std::vector<int>();
    case Kind::UnsignedList: return std::vector<unsigned int>();
    case Kind::Bytes: return core::memory::ByteArray();
    }
    // Reached only by a number outside the listed kinds.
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
