/*
 * Looks up HTTP header fields by name without regard to letter case, giving either the first match
 * or every match in the order the headers are stored.
 */
#include <zel/testing/Http.h>

#include <cctype>

namespace zel::testing {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // above 127 can have.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> findHeader(const Headers& headers, std::string_view name)
{
    for (const Header& header : headers)
        if (equalsIgnoringCase(header.name, name))
            return header.value;
    return std::nullopt;
}

std::vector<std::string> findHeaders(const Headers& headers, std::string_view name)
{
    std::vector<std::string> values;
    for (const Header& header : headers)
        if (equalsIgnoringCase(header.name, name))
            values.push_back(header.value);
    return values;
}

} // namespace zel::testing
