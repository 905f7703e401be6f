/*
 * Suggests what a mistyped word meant. edit_distance counts optimal-string-alignment edits, and
 * nearest_names keeps the names at the smallest distance within an allowance that grows with the
 * key's length. did_you_mean phrases the result. fold_case is one key a caller can pass.
 */
#include "suggest.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace zem::cli {

std::size_t edit_distance(std::string const& a, std::string const& b) {
    // Three rows of the optimal-string-alignment table: the one before last is what a
    // swap of two neighbours reaches back to.
    std::size_t const m = b.size();
    std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
    // Row 0: turning the empty prefix of `a` into b's first j characters costs j insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // i deletions turn a's first i characters into the empty prefix of `b`.
        current[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t const cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // Deletion, insertion, or substitution (free when the characters match).
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap of neighbours costs one. For "ab" against "ba": before[0] + 1 = 1, where two
            // substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows, so previous holds row i and before holds row i - 1. The stale row left
        // in current is overwritten in full on the next pass.
        before.swap(previous);
        previous.swap(current);
    }
    // When `a` is empty the loop never runs, and the answer is b's length from the iota row.
    return previous[m];
}

std::vector<std::string> nearest_names(std::string const& typed, std::vector<std::string> const& names,
                                       std::string (*key)(std::string const&)) {
    std::string const typed_key = key(typed);
    if (typed_key.empty()) return {};
    // "cutof" (five characters) allows two edits.
    std::size_t const allowed = typed_key.size() <= 3 ? 1 : typed_key.size() <= 7 ? 2 : 3;
    // Starts past the allowance, so the first accepted name sets it.
    std::size_t best = allowed + 1;
    std::vector<std::string> found;
    for (auto const& name : names) {
        std::size_t const d = edit_distance(typed_key, key(name));
        if (d == 0 || d > allowed) continue;  // an exact match is no slip: the caller refused it for another reason
        if (d < best) {
            best = d;
            // A nearer name drops the ones found at a greater distance.
            found.clear();
        }
        // A name listed twice comes back once; the rest keep their given order.
        if (d == best && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    }
    return found;
}

std::string fold_case(std::string const& word) {
    std::string folded = word;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

std::string did_you_mean(std::vector<std::string> const& names, std::string (*quote)(std::string const&)) {
    if (names.empty()) return "";
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // " or " before the last name and ", " before the others: "'a', 'b' or 'c'".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += quote != nullptr ? quote(names[i]) : names[i];
    }
    return text + "?";
}

}  // namespace zem::cli
