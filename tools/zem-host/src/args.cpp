/*
 * Splits a command's words into positional words and option values, checked against the options
 * the command accepts. An unknown option name fails at once with a UsageError that carries a
 * near-name hint and the list of accepted options. Later reads must name an option the command
 * listed; reading any other is a programming error (logic_error), not a user error. value takes
 * the last occurrence of an option. number and integer parse that value and reject anything
 * outside inclusive bounds.
 */
#include "args.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "suggest.hpp"

namespace zem::cli {

namespace {

// %g keeps limits short: 20000 prints as "20000", 0.1 as "0.1" and 1e6 as "1e+06". The long
// overload prints exactly.
std::string limit_text(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

std::string limit_text(long x) { return std::to_string(x); }

}  // namespace

Args::Args(std::vector<std::string> const& words, std::vector<Option const*> accepted) : accepted_(std::move(accepted)) {
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string const& word = words[i];
        // A word is an option only if it starts with "--" and has at least one more character, so
        // "-" and "-x" are positional. A lone "--" ends option parsing, and every later word, even
        // another "--", is positional.
        if (options_done || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (!options_done && word == "--") {
                options_done = true;
                continue;
            }
            positional_.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::optional<std::string> inline_value;
        // The split is at the first '='. "--set=Cutoff=1k" gives the name "set" and the value
        // "Cutoff=1k".
        if (auto const eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        // An unknown name throws here, before any later word is read.
        Option const& option = this->accepted(name);
        if (!option.takes_value()) {
            if (inline_value) throw UsageError("option --" + name + " takes no value");
            // A flag is recorded with an empty value; only its presence matters.
            given_.emplace_back(&option, "");
            continue;
        }
        if (inline_value) {
            given_.emplace_back(&option, *inline_value);
        } else {
            if (i + 1 >= words.size()) throw UsageError("option --" + name + " needs a value");
            // The next word is taken as the value even if it starts with "--". In "--level
            // --points", the value of level is "--points".
            given_.emplace_back(&option, words[++i]);
        }
    }
}

Option const& Args::accepted(std::string const& name) const {
    auto const it = std::find_if(accepted_.begin(), accepted_.end(), [&](Option const* o) { return o->name == name; });
    if (it == accepted_.end()) {
        std::vector<std::string> known;
        for (auto const* o : accepted_) known.push_back(dashed(*o));
        if (known.empty()) throw UsageError("unknown option --" + name + " (this command takes none)");
        // Hints compare against the dashed names, so the word is dashed too before the distance is
        // measured.
        std::string const hint = did_you_mean(nearest_names("--" + name, known, fold_case));
        throw UsageError("unknown option --" + name + (hint.empty() ? "; this command takes " : "; " + hint + " This command takes ") +
                         join(known, ", "));
    }
    return **it;
}

void Args::check_accepted(Option const& option) const {
    // Matches by name only, so a different Option object with the same name also counts as listed.
    bool const known = std::any_of(accepted_.begin(), accepted_.end(), [&](Option const* o) { return o->name == option.name; });
    if (!known) throw std::logic_error("the command reads " + dashed(option) + " but does not list it among its options");
}

bool Args::flag(Option const& option) const {
    check_accepted(option);
    // True if the option was given at least once.
    return std::any_of(given_.begin(), given_.end(), [&](auto const& g) { return g.first->name == option.name; });
}

// The last occurrence wins: "--level -6 --level -3" gives "-3".
std::optional<std::string> Args::value(Option const& option) const {
    auto all = values(option);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

// Returns every occurrence, in the order given.
std::vector<std::string> Args::values(Option const& option) const {
    check_accepted(option);
    std::vector<std::string> all;
    for (auto const& [o, v] : given_) {
        if (o->name == option.name) all.push_back(v);
    }
    return all;
}

namespace {

// The text of `option` read by `parse` and checked against [min, max].
template <class T>
std::optional<T> in_range(Option const& option, std::optional<std::string> const& text, T min, T max,
                          std::optional<T> (*parse)(std::string const&), char const* what) {
    // An absent option yields nullopt without parsing. Text that does not parse and a value out of
    // range get different messages. Both bounds are inclusive.
    if (!text) return std::nullopt;
    auto const x = parse(*text);
    if (!x) throw UsageError(dashed(option) + " needs " + what + ", not " + quoted(*text));
    if (*x < min || *x > max) {
        throw UsageError(dashed(option) + " must lie between " + limit_text(min) + " and " + limit_text(max) + ", not " +
                         *text);
    }
    return x;
}

}  // namespace

std::optional<double> Args::number(Option const& option, double min, double max) const {
    return in_range(option, value(option), min, max, parse_number, "a number");
}

std::optional<long> Args::integer(Option const& option, long min, long max) const {
    return in_range(option, value(option), min, max, parse_integer, "a whole number");
}

}  // namespace zem::cli
