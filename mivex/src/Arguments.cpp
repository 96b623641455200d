/*
 * Turns the words after an operation's name into typed values, one slot per parameter of the
 * signature. parseArguments checks the word count first, then walks the parameters in order and
 * passes each positional one to parseWord, which picks a parser by kind. The parsers throw
 * UsageError, and the label in `what` tells the user which argument was wrong. describeKind stands
 * apart from this path and only supplies wording for a kind.
 */
#include "Arguments.h"

#include "Errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zel::mivex::cli {

std::vector<std::string> parsePath(const std::string& word, const std::string& what)
{
    std::vector<std::string> path;
    if (word.empty())
        return path;
    std::string::size_type begin = 0;
    while (true) {
        const auto end = word.find('/', begin);
        // With no further slash the count is npos, which substr takes as the rest of the word.
        // After a trailing slash `begin` equals the word's length, so "a/" yields "a" and then an
        // empty entry, refused like the middle of "a//b".
        std::string entry = word.substr(begin, end == std::string::npos ? end : end - begin);
        if (entry.empty())
            throw UsageError(what + ": the path '" + word
                             + "' has an empty entry (write a path as a/b/c)");
        path.push_back(std::move(entry));
        if (end == std::string::npos)
            return path;
        begin = end + 1;
    }
}

int parseInteger(const std::string& word, const std::string& what)
{
    const auto refuse = [&] {
        return UsageError(what + ": '" + word + "' is not a whole number from "
                          + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX));
    };
    // strtol would skip leading blanks and read an empty word as 0, so both are refused
    // beforehand. Misplaced signs pass this filter and are caught below: for "1-2" strtol stops at
    // the second character and *end is '-'.
    if (word.empty() || word.find_first_not_of("+-0123456789") != std::string::npos)
        throw refuse();
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // Where long has 64 bits, 2147483648 converts without an error and only the comparison with
    // INT_MAX refuses it; where long has 32 bits, errno does.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        throw refuse();
    return static_cast<int>(value);
}

bool parseBoolean(const std::string& word, const std::string& what)
{
    if (word == "true" || word == "1")
        return true;
    if (word == "false" || word == "0")
        return false;
    throw UsageError(what + ": '" + word + "' is not a boolean (true, false, 1 or 0)");
}

namespace {

Value parseWord(const Parameter& parameter, const std::string& word)
{
    const std::string what = "argument " + parameter.name;
    switch (parameter.kind) {
    case Kind::Integer:
        return parseInteger(word, what);
    case Kind::Boolean:
        return parseBoolean(word, what);
    case Kind::Path:
        return parsePath(word, what);
    default:
        return word;
    }
}

std::string listNames(const std::vector<Parameter>& parameters)
{
    std::string names;
    for (const auto& parameter : parameters)
        names += (names.empty() ? "" : " ") + parameter.name;
    return names;
}

} // namespace

Values parseArguments(const Signature& signature, const std::vector<std::string>& words)
{
    const auto positional = signature.positionalInputs();
    if (words.size() != positional.size()) {
        const std::string expected =
            positional.empty() ? "no arguments"
                               : std::to_string(positional.size())
                                     + (positional.size() == 1 ? " argument (" : " arguments (")
                                     + listNames(positional) + ")";
        throw UsageError(signature.name + " takes " + expected + ", got "
                         + std::to_string(words.size()) + "; see 'mivex " + signature.name
                         + " --help'");
    }

    Values values = signature.emptyValues();
    auto word = words.begin();
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        const Parameter& parameter = signature.parameters[i];
        // `word` moves on only for positional parameters, while `i` counts all of them, so the
        // other slots keep what emptyValues gave. The count check above keeps the iterator in
        // range as long as isPositional and positionalInputs agree.
        if (parameter.isPositional())
            values[i] = parseWord(parameter, *word++);
    }
    return values;
}

std::string describeKind(Kind kind, Direction direction)
{
    switch (kind) {
    case Kind::Text:
        return "text";
    case Kind::Integer:
        return "integer";
    case Kind::Unsigned:
        return "unsigned integer";
    case Kind::Boolean:
        return "true or false";
    case Kind::Path:
        return "path a/b/c (\"\" for the empty path)";
    case Kind::TextList:
        return "list of texts";
    case Kind::IntegerList:
        return "list of integers";
    case Kind::UnsignedList:
        return "list of unsigned integers";
    case Kind::Bytes:
        return direction == Direction::Input
                   ? "bytes, read from --input FILE or standard input"
                   : "bytes, written to --output FILE or to standard output";
    }
    return {};
}

} // namespace zel::mivex::cli
