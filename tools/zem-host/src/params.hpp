// Parameters by name and values by text: what `--set NAME=VALUE` does.
#pragma once

#include <string>
#include <vector>

#include "plugin.hpp"

namespace zem::cli {

// Every parameter's normalised value, by index.
std::vector<float> parameter_values(Plugin& plugin);

struct Assignment {
    std::string name;
    std::string value;
};
// "NAME=VALUE" (the first '=' splits; blanks around either side are dropped). UsageError.
Assignment parse_assignment(std::string const& text);

// The index of the parameter called `name`: its exact name, else the same ignoring
// case, blanks and punctuation, else "#N" for index N. UsageError listing the names.
int find_parameter(Plugin& plugin, std::string const& name);

// One display text and the normalised values [first, last] of the grid that show it.
struct DisplayRun {
    std::string text;
    float first = 0.0f;
    float last = 0.0f;
};
// The display texts of parameter `index` over 1001 evenly spaced normalised values,
// merged into runs of equal text. Every parameter is put back afterwards.
std::vector<DisplayRun> scan_displays(Plugin& plugin, int index);

// What parameter `index` can show, from its displays: a list's items ("LP, HP"), or a
// number range with the words at its ends ("<off>, 20.1 to 2000.0"). Units are left out.
std::string range_summary(Plugin& plugin, int index);

// Sets parameter `index` from `text`:
//  - a text equal to one of the parameter's display texts (ignoring case, blanks and
//    "<>" brackets, e.g. "24dB", "sharp", "off", "-oo") takes a value that shows it;
//  - for a parameter with a short list of items, a unique item starting with the text
//    ("24" for "24dB"), and 0/1, yes/no, true/false for an Off/On switch;
//  - otherwise a number in the parameter's unit (an optional unit or "k" suffix, as in
//    "1.5kHz"), entered through the plug-in's own text entry where it has one, else
//    found by searching the normalised range for the display that shows it.
// A number outside the range is clamped by the plug-in and reported in `note`.
// Throws UsageError for a text the parameter cannot take.
struct SetOutcome {
    std::string display;  // what the parameter shows afterwards
    std::string note;     // empty, or why the value differs from the one asked for
};
SetOutcome set_parameter_text(Plugin& plugin, int index, std::string const& text);

// Applies every "NAME=VALUE" in order; notes go to `notes`.
void apply_assignments(Plugin& plugin, std::vector<std::string> const& assignments,
                       std::vector<std::string>& notes);

}  // namespace zem::cli
