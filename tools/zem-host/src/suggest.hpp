// "Did you mean ...?": the names a mistyped word most likely meant.
#pragma once

#include <string>
#include <vector>

namespace zem::cli {

// Edit distance between two words: insertions, deletions, substitutions and swaps of
// neighbouring characters count one each (a swap is the commonest slip of the fingers).
std::size_t edit_distance(std::string const& a, std::string const& b);

// The names nearest to `typed`, compared through `key` (the same folding the lookup uses,
// so case and blanks cost nothing), when they are near enough to be a slip rather than
// another word: one edit for keys of up to three characters, two up to seven, three
// beyond. Several names at the same distance all come back, in their given order; none
// when nothing is that near.
std::vector<std::string> nearest_names(std::string const& typed, std::vector<std::string> const& names,
                                       std::string (*key)(std::string const&));

// Lower case: the key for words whose case alone does not matter (commands, options).
std::string fold_case(std::string const& word);

// "did you mean 'Cutoff'?" (or "'HP' or 'LP'"), or "" for no names; `quote` wraps each
// name, and none goes as it is (options: "--set").
std::string did_you_mean(std::vector<std::string> const& names, std::string (*quote)(std::string const&) = nullptr);

}  // namespace zem::cli
