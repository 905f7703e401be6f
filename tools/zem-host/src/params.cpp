#include "params.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "errors.hpp"
#include "options.hpp"
#include "suggest.hpp"
#include "text.hpp"

namespace zem::cli {

namespace {

constexpr int kGridSteps = 1000;
constexpr std::size_t kMaxListItems = 32;

// Lower case without blanks and the brackets some displays wrap words in.
std::string squeeze(std::string const& text) {
    std::string out;
    for (char c : text) {
        auto const u = static_cast<unsigned char>(c);
        if (std::isspace(u) || c == '<' || c == '>' || c == '_') continue;
        out.push_back(static_cast<char>(std::tolower(u)));
    }
    return out;
}

// Lower case letters and digits only, for names.
std::string alnum(std::string const& text) {
    std::string out;
    for (char c : text) {
        auto const u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
    }
    return out;
}

struct NumberText {
    double value = 0.0;
    std::string digits;  // the number as typed
    std::string rest;    // what follows it, trimmed
};
// The leading number of a text ("1.5kHz" gives 1.5 and "kHz"), "." as the decimal point.
std::optional<NumberText> leading_number(std::string const& text) {
    std::string const t = trim(text);
    char const* first = t.data();
    char const* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;
    double x = 0.0;
    auto const [end, error] = std::from_chars(first, last, x);
    if (error != std::errc{} || end == first || !std::isfinite(x)) return std::nullopt;
    return NumberText{x, std::string(t.data(), end), trim(std::string(end, last))};
}

// The display's value when the whole display is one number.
std::optional<double> display_number(std::string const& display) { return parse_number(display); }

// Half a unit of the display's last digit: the widest gap between a value and its display.
double display_tolerance(std::string const& display) {
    auto const dot = display.find('.');
    int digits = 0;
    if (dot != std::string::npos) {
        for (std::size_t i = dot + 1; i < display.size() && std::isdigit(static_cast<unsigned char>(display[i])); ++i) {
            ++digits;
        }
    }
    return 0.5 * std::pow(10.0, -digits) * 1.001;
}

float run_choice(DisplayRun const& run) {
    // A run at either end of the range takes the end: "<off>" at the top means the top.
    if (run.first <= 0.0f) return 0.0f;
    if (run.last >= 1.0f) return 1.0f;
    return 0.5f * (run.first + run.last);
}

void restore(Plugin& plugin, std::vector<float> const& values) {
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        if (plugin.get_parameter(i) != values[static_cast<std::size_t>(i)]) {
            plugin.set_parameter(i, values[static_cast<std::size_t>(i)]);
        }
    }
}

std::vector<std::string> run_texts(std::vector<DisplayRun> const& runs) {
    std::vector<std::string> items;
    for (auto const& r : runs) items.push_back(r.text);
    return items;
}

std::string describe_runs(std::vector<DisplayRun> const& runs) { return join(run_texts(runs), ", "); }

// "did you mean 'Sharp'?" for a value that looks like a slip on one of the words the
// parameter shows (its items, or "<off>" and "-oo" at the ends of a range), else "".
std::string value_hint(std::vector<DisplayRun> const& runs, std::string const& text) {
    std::vector<std::string> words;
    for (auto const& r : runs) {
        if (!display_number(r.text)) words.push_back(r.text);
    }
    return did_you_mean(nearest_names(text, words, squeeze), quoted);
}

std::string range_text(Plugin& plugin, int index, std::vector<DisplayRun> const& runs) {
    std::string const label = plugin.param_label(index);
    std::string text = runs.front().text + " to " + runs.back().text;
    if (!label.empty()) text += " " + label;
    return text;
}

bool is_item_list(std::vector<DisplayRun> const& runs) {
    if (runs.size() > kMaxListItems) return false;
    return std::any_of(runs.begin(), runs.end(), [](DisplayRun const& r) { return !display_number(r.text); });
}

// The run an item-like text names, if exactly one does.
std::optional<DisplayRun> match_item(std::vector<DisplayRun> const& runs, std::string const& text, bool prefixes) {
    std::string const key = squeeze(text);
    if (key.empty()) return std::nullopt;
    for (auto const& r : runs) {
        if (squeeze(r.text) == key) return r;
    }
    // An Off/On switch also takes the usual words for its two states.
    if (runs.size() == 2 && squeeze(runs[0].text) == "off" && squeeze(runs[1].text) == "on") {
        for (char const* word : {"0", "false", "no"}) {
            if (key == word) return runs[0];
        }
        for (char const* word : {"1", "true", "yes"}) {
            if (key == word) return runs[1];
        }
    }
    if (!prefixes) return std::nullopt;
    std::optional<DisplayRun> found;
    for (auto const& r : runs) {
        std::string const item = squeeze(r.text);
        if (item.size() <= key.size() || item.compare(0, key.size(), key) != 0) continue;
        // "1" must not pick "12dB": the item has to continue with something other than a digit.
        bool const key_ends_digit = std::isdigit(static_cast<unsigned char>(key.back())) != 0;
        if (key_ends_digit && std::isdigit(static_cast<unsigned char>(item[key.size()]))) continue;
        if (found) return std::nullopt;  // ambiguous
        found = r;
    }
    return found;
}

SetOutcome set_normalised(Plugin& plugin, int index, float n) {
    plugin.set_parameter(index, n);
    return {plugin.param_display(index), ""};
}

// Searches the normalised range for the value whose display is closest to `target`,
// assuming the display rises or falls monotonically between neighbouring grid points.
std::optional<float> search_number(Plugin& plugin, int index, double target) {
    auto const shown = [&](float n) -> std::optional<double> {
        plugin.set_parameter(index, n);
        return display_number(plugin.param_display(index));
    };
    std::optional<float> best;
    double best_distance = INFINITY;
    int best_step = 0;
    for (int k = 0; k <= kGridSteps; ++k) {
        float const n = static_cast<float>(k) / kGridSteps;
        auto const v = shown(n);
        if (!v) continue;
        double const distance = std::fabs(*v - target);
        if (distance < best_distance) {
            best_distance = distance;
            best = n;
            best_step = k;
        }
    }
    if (!best) return std::nullopt;
    // Refine between the best grid point and whichever neighbour lies on the target's side.
    for (int side : {-1, 1}) {
        int const k = best_step + side;
        if (k < 0 || k > kGridSteps) continue;
        float lo = static_cast<float>(std::min(k, best_step)) / kGridSteps;
        float hi = static_cast<float>(std::max(k, best_step)) / kGridSteps;
        auto const v_lo = shown(lo);
        auto const v_hi = shown(hi);
        if (!v_lo || !v_hi) continue;
        if ((target - *v_lo) * (target - *v_hi) > 0.0) continue;  // not between them
        bool const rising = *v_hi >= *v_lo;
        for (int i = 0; i < 40 && hi - lo > 1e-7f; ++i) {
            float const mid = 0.5f * (lo + hi);
            auto const v = shown(mid);
            if (!v) break;
            if ((*v < target) == rising) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        auto const v_lo2 = shown(lo);
        auto const v_hi2 = shown(hi);
        double const d_lo = v_lo2 ? std::fabs(*v_lo2 - target) : INFINITY;
        double const d_hi = v_hi2 ? std::fabs(*v_hi2 - target) : INFINITY;
        return d_lo <= d_hi ? lo : hi;
    }
    return best;
}

}  // namespace

std::vector<float> parameter_values(Plugin& plugin) {
    std::vector<float> values;
    for (int i = 0; i < plugin.num_params(); ++i) values.push_back(plugin.get_parameter(i));
    return values;
}

Assignment parse_assignment(std::string const& text) {
    auto const eq = text.find('=');
    if (eq == std::string::npos) throw UsageError(dashed(opt::set) + " needs NAME=VALUE, not " + quoted(text));
    Assignment a{trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
    if (a.name.empty()) throw UsageError(dashed(opt::set) + " " + quoted(text) + " names no parameter");
    if (a.value.empty()) throw UsageError(dashed(opt::set) + " " + quoted(text) + " gives no value");
    return a;
}

int find_parameter(Plugin& plugin, std::string const& name) {
    int const count = plugin.num_params();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(plugin.param_name(i));
    for (int i = 0; i < count; ++i) {
        if (names[static_cast<std::size_t>(i)] == name) return i;
    }
    for (int i = 0; i < count; ++i) {
        if (!alnum(name).empty() && alnum(names[static_cast<std::size_t>(i)]) == alnum(name)) return i;
    }
    if (name.size() > 1 && name[0] == '#') {
        if (auto const i = parse_integer(name.substr(1)); i && *i >= 0 && *i < count) return static_cast<int>(*i);
    }
    if (count == 0) throw UsageError("unknown parameter " + quoted(name) + ": the plug-in has no parameters");
    std::string const hint = did_you_mean(nearest_names(name, names, alnum), quoted);
    for (auto& n : names) n = quoted(n);
    throw UsageError("unknown parameter " + quoted(name) +
                     (hint.empty() ? "; the parameters are " : "; " + hint + " The parameters are ") + join(names, ", "));
}

std::vector<DisplayRun> scan_displays(Plugin& plugin, int index) {
    auto const saved = parameter_values(plugin);
    std::vector<DisplayRun> runs;
    for (int k = 0; k <= kGridSteps; ++k) {
        float const n = static_cast<float>(k) / kGridSteps;
        plugin.set_parameter(index, n);
        std::string text = plugin.param_display(index);
        if (!runs.empty() && runs.back().text == text) {
            runs.back().last = n;
        } else {
            runs.push_back({std::move(text), n, n});
        }
    }
    restore(plugin, saved);
    return runs;
}

std::string range_summary(Plugin& plugin, int index) {
    auto const runs = scan_displays(plugin, index);
    if (is_item_list(runs)) return describe_runs(runs);
    // The numbers between the words a range may show at its ends ("<off>", "-oo").
    std::size_t first = 0;
    std::size_t last = runs.size();
    while (first < last && !display_number(runs[first].text)) ++first;
    while (last > first && !display_number(runs[last - 1].text)) --last;
    if (first == last) return describe_runs(runs);
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < first; ++i) parts.push_back(runs[i].text);
    parts.push_back(runs[first].text + " to " + runs[last - 1].text);
    for (std::size_t i = last; i < runs.size(); ++i) parts.push_back(runs[i].text);
    return join(parts, ", ");
}

SetOutcome set_parameter_text(Plugin& plugin, int index, std::string const& text) {
    std::string const name = plugin.param_name(index);
    auto const runs = scan_displays(plugin, index);
    bool const list = is_item_list(runs);

    // A number for a continuous parameter goes to text entry below, which keeps it exact;
    // matching it against the grid's displays would only come close.
    if (list || !parse_number(text)) {
        if (auto const item = match_item(runs, text, list)) return set_normalised(plugin, index, run_choice(*item));
    }
    if (list) {
        std::string const hint = value_hint(runs, text);
        throw UsageError("unknown value " + quoted(text) + " for " + quoted(name) +
                         (hint.empty() ? "; one of: " : "; " + hint + " One of: ") + describe_runs(runs));
    }

    std::string const label = plugin.param_label(index);
    auto number = leading_number(text);
    if (number) {
        // The number may carry the parameter's unit, and a "k" for thousands.
        std::string const rest = lower(number->rest);
        std::string const unit = lower(trim(label));
        bool thousands = false;
        if (rest.empty() || rest == unit) {
        } else if (rest == "k" || (!unit.empty() && rest == "k" + unit)) {
            thousands = true;
        } else {
            number.reset();
        }
        if (number && thousands) {
            number->value *= 1000.0;
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g", number->value);
            number->digits = buffer;
        }
    }
    if (!number) {
        std::string const hint = value_hint(runs, text);
        throw UsageError("unknown value " + quoted(text) + " for " + quoted(name) +
                         (hint.empty() ? ": a number (" : "; " + hint + " Or a number (") + range_text(plugin, index, runs) + ")");
    }
    double const target = number->value;

    // Range of the numbers the display can show, to tell a clamp from a text the plug-in ignored.
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (auto const& r : runs) {
        if (auto const v = display_number(r.text)) {
            lowest = std::min(lowest, *v);
            highest = std::max(highest, *v);
        }
    }
    auto const saved = parameter_values(plugin);
    auto const judge = [&](std::string const& display) -> std::optional<SetOutcome> {
        auto const shown = display_number(display);
        if (!shown) return SetOutcome{display, ""};  // "-oo", "<off>": the plug-in's own word for the value
        if (std::fabs(*shown - target) <= display_tolerance(display) + 1e-9 * std::fabs(target)) {
            return SetOutcome{display, ""};
        }
        if (target < lowest || target > highest) {
            return SetOutcome{display, name + ": " + trim(text) + " lies outside " + range_text(plugin, index, runs) +
                                           "; set to " + display};
        }
        return std::nullopt;
    };

    // The plug-in gets the number alone: its unit is ours to read, not every plug-in's.
    if (plugin.parameter_from_text(index, number->digits)) {
        if (auto const outcome = judge(plugin.param_display(index))) return *outcome;
        restore(plugin, saved);  // the plug-in did not take the text as meant; search instead
    }
    if (auto const n = search_number(plugin, index, target)) {
        restore(plugin, saved);
        plugin.set_parameter(index, *n);
        if (auto const outcome = judge(plugin.param_display(index))) return *outcome;
        std::string const display = plugin.param_display(index);
        return {display, name + ": the nearest value to " + trim(text) + " the plug-in shows is " + display};
    }
    restore(plugin, saved);
    throw UsageError("unknown value " + quoted(text) + " for " + quoted(name) + "; it shows " + describe_runs(runs));
}

void apply_assignments(Plugin& plugin, std::vector<std::string> const& assignments,
                       std::vector<std::string>& notes) {
    for (auto const& text : assignments) {
        Assignment const a = parse_assignment(text);
        int const index = find_parameter(plugin, a.name);
        SetOutcome const outcome = set_parameter_text(plugin, index, a.value);
        if (!outcome.note.empty()) notes.push_back(outcome.note);
    }
}

}  // namespace zem::cli
