#include "args.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zem::cli {

Args::Args(std::vector<std::string> const& words, std::vector<OptionSpec> specs) : specs_(std::move(specs)) {
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string const& word = words[i];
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
        if (auto const eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        OptionSpec const& s = option(name);
        if (!s.takes_value) {
            if (inline_value) throw UsageError("option --" + name + " takes no value");
            given_.emplace_back(name, "");
            continue;
        }
        if (inline_value) {
            given_.emplace_back(name, *inline_value);
        } else {
            if (i + 1 >= words.size()) throw UsageError("option --" + name + " needs a value");
            given_.emplace_back(name, words[++i]);
        }
    }
}

OptionSpec const& Args::option(std::string const& name) const {
    auto const it = std::find_if(specs_.begin(), specs_.end(), [&](OptionSpec const& s) { return s.name == name; });
    if (it == specs_.end()) {
        std::vector<std::string> known;
        for (auto const& s : specs_) known.push_back("--" + s.name);
        throw UsageError("unknown option --" + name +
                         (known.empty() ? std::string(" (this command takes none)")
                                        : "; this command takes " + join(known, ", ")));
    }
    return *it;
}

bool Args::flag(std::string const& name) const {
    return std::any_of(given_.begin(), given_.end(), [&](auto const& g) { return g.first == name; });
}

std::optional<std::string> Args::value(std::string const& name) const {
    std::optional<std::string> last;
    for (auto const& [n, v] : given_) {
        if (n == name) last = v;
    }
    return last;
}

std::vector<std::string> Args::values(std::string const& name) const {
    std::vector<std::string> all;
    for (auto const& [n, v] : given_) {
        if (n == name) all.push_back(v);
    }
    return all;
}

namespace {
std::string format_limit(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}
}  // namespace

std::optional<double> Args::number(std::string const& name, double min, double max) const {
    auto const text = value(name);
    if (!text) return std::nullopt;
    auto const x = parse_number(*text);
    if (!x) throw UsageError("--" + name + " needs a number, not " + quoted(*text));
    if (*x < min || *x > max) {
        throw UsageError("--" + name + " must lie between " + format_limit(min) + " and " + format_limit(max) +
                         ", not " + *text);
    }
    return x;
}

std::optional<long> Args::integer(std::string const& name, long min, long max) const {
    auto const text = value(name);
    if (!text) return std::nullopt;
    auto const x = parse_integer(*text);
    if (!x) throw UsageError("--" + name + " needs a whole number, not " + quoted(*text));
    if (*x < min || *x > max) {
        throw UsageError("--" + name + " must lie between " + std::to_string(min) + " and " + std::to_string(max) +
                         ", not " + *text);
    }
    return x;
}

void Args::expect_positional(std::size_t count, std::string const& usage) const {
    if (positional_.size() < count) throw UsageError("missing arguments; usage: " + usage);
    if (positional_.size() > count) {
        throw UsageError("unexpected argument " + quoted(positional_[count]) + "; usage: " + usage);
    }
}

std::optional<double> parse_number(std::string const& text) {
    std::string const t = trim(text);
    if (t.empty()) return std::nullopt;
    char const* first = t.data();
    char const* last = t.data() + t.size();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double x = 0.0;
    auto const [end, error] = std::from_chars(first, last, x);
    if (error != std::errc{} || end != last || !std::isfinite(x)) return std::nullopt;
    return x;
}

std::optional<long> parse_integer(std::string const& text) {
    std::string const t = trim(text);
    if (t.empty()) return std::nullopt;
    char const* first = t.data();
    char const* last = t.data() + t.size();
    if (*first == '+') ++first;
    long x = 0;
    auto const [end, error] = std::from_chars(first, last, x);
    if (error != std::errc{} || end != last) return std::nullopt;
    return x;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string const& text) {
    auto const blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string join(std::vector<std::string> const& items, std::string const& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string quoted(std::string const& text) { return "'" + text + "'"; }

}  // namespace zem::cli
