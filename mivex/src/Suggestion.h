#pragma once

#include <string>
#include <vector>

namespace zel::mivex::cli {

/// The candidates that a mistyped `word` most likely meant: those that differ
/// from it by case alone, else those within a small edit distance (two edits;
/// one for words of up to five letters, none for shorter ones, where any
/// guess would be wild), else those that begin with it. Case is ignored
/// throughout; the order of `candidates` is kept.
std::vector<std::string> likelyMeant(const std::string& word,
                                     const std::vector<std::string>& candidates);

/// " (did you mean X?)" or " (did you mean X or Y?)" for the likely candidates,
/// empty when there is none.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

} // namespace zel::mivex::cli
