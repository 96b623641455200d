/*
 * Turns the values of an operation into text, either in the readable form or as one JSON object.
 * Both formatters walk the signature's parameters and read the value at the same index, so
 * `values` needs an entry for each parameter, inputs included. They share `render`, which unpacks
 * the variant and leaves the escaping of strings to a function passed in: `lineText` or
 * `terminalText` for the readable form, `jsonString` for JSON. The results are returned as
 * strings; nothing is written to a stream here.
 */
#include "Output.h"

#include "Escape.h"
#include "Json.h"
#include "Status.h"

#include <zel/mivex/client/PeerText.h>

#include <algorithm>

namespace zel::mivex::cli {

namespace {

// Gives 0 for everything that is not a list, so the text "abc" counts 0 and not 3.
std::size_t listLength(const Value& value)
{
    // The list types are named one by one because strings and byte arrays have a size() as well.
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (
                std::is_same_v<
                    T,
                    std::vector<
                        std::
                            string>> || std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<unsigned int>>)
                return v.size();
            else
                return 0;
        },
        value);
}

/// Entry `i` of a list value, or of a single value when `i` is absent,
/// rendered by `text` for strings and `std::to_string` for numbers.
template <class TextRender>
std::string render(const Value& value, std::optional<std::size_t> i, TextRender text)
{
    // The recursion goes one level deep: a list entry is wrapped in a Value of its own and
    // rendered as a single value. For the list {4, 7}, index 1 gives "7", while index 2 or no
    // index gives an empty string instead of a read past the end.
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return text(v);
            else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned int>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, core::memory::ByteArray>)
                return std::to_string(v.size());
            else
                return i && *i < v.size() ? render(Value(v[*i]), std::nullopt, text)
                                          : std::string();
        },
        value);
}

// Fills the `text` argument of `render` for byte values, which are shown by their size and so
// never reach it.
std::string rawText(const std::string& s)
{
    return s;
}

/// A text value on one line of the readable output: a line end or tab in it
/// would split the value or shift the columns. Backslash escapes as printf's
/// %b reads them back.
std::string lineText(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (const char* escape = backslashEscape(c))
            out += escape;
        else
            out += c;
    }
    return out;
}

std::string jsonValue(const Parameter& parameter, const Value& value,
                      const std::optional<std::string>& bytesFile)
{
    // The content of a byte value never enters the JSON, only the file's name and the size as a
    // bare number.
    if (parameter.kind == Kind::Bytes)
        return "{\"file\":" + jsonString(bytesFile.value_or(""))
               + ",\"size\":" + render(value, std::nullopt, rawText) + "}";
    if (!isList(parameter.kind))
        return render(value, std::nullopt, jsonString);
    // The comma goes before every entry but the first: {"a", "b"} gives ["a","b"], and an empty
    // list gives [].
    std::string array = "[";
    for (std::size_t i = 0; i < listLength(value); ++i)
        array += (i ? "," : "") + render(value, i, jsonString);
    return array + "]";
}

} // namespace

/// A text value on one line of a terminal: nothing in it acts on the terminal.
std::string terminalText(const std::string& s)
{
    return client::PeerText::oneLine(s, {}, 0, client::PeerText::Backslash::Escape);
}

std::string formatText(const Signature& operation, const Values& values,
                       const std::optional<std::string>& bytesFile, Shown shown)
{
    const auto textOf = shown == Shown::OnTerminal ? terminalText : lineText;
    std::string text;
    // Positions of the list outputs, held back so that the rows follow all single values whatever
    // the order of the parameters.
    std::vector<std::size_t> lists;
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const Parameter& parameter = operation.parameters[i];
        if (parameter.isInput())
            continue;
        if (isList(parameter.kind)) {
            lists.push_back(i);
        } else if (parameter.kind == Kind::Bytes) {
            text += parameter.name + ": " + render(values[i], std::nullopt, rawText)
                    + " bytes written to " + bytesFile.value_or("standard output") + "\n";
        } else {
            text += parameter.name + ": " + render(values[i], std::nullopt, textOf) + "\n";
        }
    }

    // The longest list sets the number of rows, and shorter ones are filled up with empty cells.
    // The lists {1, 2, 3} and {"x"} give three rows: "1", tab, "x", then "2" and "3", each
    // followed by a tab and an empty cell.
    std::size_t rows = 0;
    for (std::size_t i : lists)
        rows = std::max(rows, listLength(values[i]));
    for (std::size_t row = 0; row < rows; ++row) {
        std::string line;
        for (std::size_t column = 0; column < lists.size(); ++column)
            line += (column ? "\t" : "") + render(values[lists[column]], row, textOf);
        text += line + "\n";
    }
    return text;
}

std::string formatJson(const Signature& operation, int status, const Values& values,
                       const std::optional<std::string>& bytesFile)
{
    // An empty name becomes a bare null in the JSON, not an empty string.
    const std::string name = statusName(status);
    std::string json = "{\"operation\":" + jsonString(operation.name)
                       + ",\"status\":" + std::to_string(status)
                       + ",\"statusName\":" + (name.empty() ? "null" : jsonString(name));
    // For any other status the object ends after its first three members, and `values` is not
    // read.
    if (status == 0) {
        for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
            const Parameter& parameter = operation.parameters[i];
            if (!parameter.isInput())
                json += "," + jsonString(parameter.name) + ":"
                        + jsonValue(parameter, values[i], bytesFile);
        }
    }
    return json + "}\n";
}

} // namespace zel::mivex::cli
