/*
 * Guesses which candidate a mistyped word stood for and phrases the guess for an error message.
 * The word passes through three tests, from strict to loose, and the first test that keeps a
 * candidate ends the search, so loose matches never dilute closer ones. Comparisons use lower-case
 * copies, while the results keep their own spelling.
 */
#include "Suggestion.h"

#include <algorithm>
#include <cctype>

namespace zel::mivex::cli {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// Levenshtein distance: insertions, deletions and substitutions.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    // One row of the distance table is enough: before round i, row[j] is the distance from the
    // first i - 1 characters of a to the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

template <class Keep>
std::vector<std::string> select(const std::vector<std::string>& candidates, Keep keep)
{
    std::vector<std::string> kept;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept), keep);
    return kept;
}

} // namespace

std::vector<std::string> likelyMeant(const std::string& word,
                                     const std::vector<std::string>& candidates)
{
    const std::string typed = lower(word);
    if (typed.empty())
        return {};
    auto found = select(candidates, [&](const std::string& c) { return lower(c) == typed; });
    if (!found.empty())
        return found;
    // "removeusr" has 9 letters, so two edits are allowed; "removeuser" needs one.
    const std::size_t allowed = typed.size() <= 3 ? 0 : typed.size() <= 5 ? 1 : 2;
    found = select(candidates,
                   [&](const std::string& c) { return editDistance(lower(c), typed) <= allowed; });
    if (!found.empty())
        return found;
    if (typed.size() < 3)
        return {};
    // Searching from position 0 matches only at the start: "getversion" finds "getVersionInfo2",
    // five edits away.
    return select(candidates, [&](const std::string& c) { return lower(c).rfind(typed, 0) == 0; });
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const auto meant = likelyMeant(word, candidates);
    if (meant.empty())
        return {};
    std::string text = " (did you mean " + meant.front();
    // Three candidates read "A, B or C".
    for (std::size_t i = 1; i < meant.size(); ++i)
        text += (i + 1 == meant.size() ? " or " : ", ") + meant[i];
    return text + "?)";
}

} // namespace zel::mivex::cli
