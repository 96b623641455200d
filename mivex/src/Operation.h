#pragma once

// Describes a repository operation once, from the signature of the member
// function that performs it: the command line, the help, the call and the
// output are all driven by this description, so the 25 operations share one
// piece of code for each of those steps.

#include <zel/core/memory/ByteArray.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace zel::mivex::cli {

/// The kinds of value that operations take or give back.
enum class Kind {
    Text,         // std::string
    Integer,      // int
    Unsigned,     // unsigned int
    Boolean,      // bool
    Path,         // std::vector<std::string>, written a/b/c on the command line
    TextList,     // std::vector<std::string>
    IntegerList,  // std::vector<int>
    UnsignedList, // std::vector<unsigned int>
    Bytes,        // zel::core::memory::ByteArray
};

enum class Direction { Input, Output };

struct Signature;
void markSecrets(Signature& signature, std::initializer_list<const char*> names);

/// TextList, IntegerList and UnsignedList: the kinds printed as columns.
bool isList(Kind kind);

using Value = std::variant<std::string, int, unsigned int, bool, std::vector<std::string>,
                           std::vector<int>, std::vector<unsigned int>, core::memory::ByteArray>;

/// One value slot per parameter of the operation, in the parameter order;
/// inputs are filled before the call, outputs are written by it.
using Values = std::vector<Value>;

struct Parameter
{
    std::string name;
    Kind kind;
    Direction direction;
    /// A password: never a word of the command line (it would show in the
    /// process list), read like the account's password instead.
    bool secret = false;

    bool isInput() const { return direction == Direction::Input; }
    /// Inputs given as words on the command line (bytes come from a stream,
    /// secrets from standard input or the terminal).
    bool isPositional() const { return isInput() && kind != Kind::Bytes && !secret; }
};

struct Signature
{
    std::string name;
    std::string summary;
    std::vector<Parameter> parameters;

    std::vector<Parameter> positionalInputs() const;
    /// The inputs marked secret, in parameter order.
    std::vector<std::size_t> secretInputs() const;
    bool hasBytes(Direction direction) const;
    bool hasOutputs() const;
    std::size_t listOutputCount() const;
    /// Empty slots of the right alternative for every parameter.
    Values emptyValues() const;
};

/// An operation bound to the member function of `Repository` that runs it.
template <class Repository>
struct Operation
{
    Signature signature;
    std::function<int(Repository&, Values&)> invoke;
};

namespace detail {

template <class T>
struct ParameterTraits; // only the parameter types of the repository exist

template <class T, Kind K, Direction D>
struct Slot
{
    static constexpr Kind kind = K;
    static constexpr Direction direction = D;
};

template <class T, Kind K>
struct InputSlot : Slot<T, K, Direction::Input>
{
    static const T& get(Value& value) { return std::get<T>(value); }
};

template <class T, Kind K>
struct OutputSlot : Slot<T, K, Direction::Output>
{
    static T* get(Value& value) { return &std::get<T>(value); }
};

// clang-format off
template <> struct ParameterTraits<const std::string&> : InputSlot<std::string, Kind::Text> {};
template <> struct ParameterTraits<int> : InputSlot<int, Kind::Integer> {};
template <> struct ParameterTraits<bool> : InputSlot<bool, Kind::Boolean> {};
template <> struct ParameterTraits<const std::vector<std::string>&> : InputSlot<std::vector<std::string>, Kind::Path> {};
template <> struct ParameterTraits<const core::memory::ByteArray&> : InputSlot<core::memory::ByteArray, Kind::Bytes> {};
template <> struct ParameterTraits<std::string*> : OutputSlot<std::string, Kind::Text> {};
template <> struct ParameterTraits<int*> : OutputSlot<int, Kind::Integer> {};
template <> struct ParameterTraits<unsigned int*> : OutputSlot<unsigned int, Kind::Unsigned> {};
template <> struct ParameterTraits<std::vector<std::string>*> : OutputSlot<std::vector<std::string>, Kind::TextList> {};
template <> struct ParameterTraits<std::vector<int>*> : OutputSlot<std::vector<int>, Kind::IntegerList> {};
template <> struct ParameterTraits<std::vector<unsigned int>*> : OutputSlot<std::vector<unsigned int>, Kind::UnsignedList> {};
template <> struct ParameterTraits<core::memory::ByteArray*> : OutputSlot<core::memory::ByteArray, Kind::Bytes> {};
// clang-format on

template <class Repository, class... Params, std::size_t... I>
int call(Repository& repository, int (Repository::*method)(Params...), Values& values,
         std::index_sequence<I...>)
{
    return (repository.*method)(ParameterTraits<Params>::get(values.at(I))...);
}

} // namespace detail

/// Binds `method` under `name`; `parameterNames` names its parameters in
/// order, and their number is checked against the method at compile time.
template <class Repository, class... Params, std::size_t N>
Operation<Repository> bindOperation(const char* name, int (Repository::*method)(Params...),
                                    const char* const (&parameterNames)[N], const char* summary)
{
    static_assert(N == sizeof...(Params), "one name per parameter");
    const Kind kinds[] = {detail::ParameterTraits<Params>::kind...};
    const Direction directions[] = {detail::ParameterTraits<Params>::direction...};
    Signature signature{name, summary, {}};
    for (std::size_t i = 0; i < N; ++i)
        signature.parameters.push_back({parameterNames[i], kinds[i], directions[i]});

    return {std::move(signature), [method](Repository& repository, Values& values) {
                return detail::call(repository, method, values,
                                    std::index_sequence_for<Params...>{});
            }};
}

/// Marks the named text inputs of `operation` as secrets. Throws
/// std::logic_error for a name that is no text input, so that a renamed
/// parameter cannot silently become a word of the command line again.
template <class Repository>
Operation<Repository> withSecrets(Operation<Repository> operation,
                                  std::initializer_list<const char*> names)
{
    markSecrets(operation.signature, names);
    return operation;
}

template <class Repository>
const Operation<Repository>* findOperation(const std::vector<Operation<Repository>>& operations,
                                           const std::string& name)
{
    for (const auto& operation : operations)
        if (operation.signature.name == name)
            return &operation;
    return nullptr;
}

} // namespace zel::mivex::cli
