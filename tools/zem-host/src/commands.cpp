/*
 * Runs one command line by finding its command in a static table, building Args from the remaining
 * words with only that command's accepted options, checking the operands, and then calling the
 * row's handler. UsageError from any of these steps gives exit code 2 and any other std::exception
 * gives 1, reported after stdout is flushed. The help text is built from the same table: one
 * wrapped line per form, then the SETUP list with its help. Unknown command and action names get
 * suggestions from nearest_names.
 */
#include "commands.hpp"

#include <algorithm>
#include <cstdio>

#include "command_table.hpp"
#include "formats.hpp"
#include "handlers.hpp"
#include "signal.hpp"
#include "suggest.hpp"

namespace zem::cli {

namespace {

constexpr std::size_t kHelpWidth = 110;        // where a usage line wraps
constexpr std::size_t kSetupNameColumns = 20;  // "--rate HZ" and its padding, in the SETUP list

// Gives "--name" for a flag and "--name VALUE" for an option that takes a value.
std::string item(Option const& option) {
    std::string text = dashed(option);
    if (option.takes_value()) text += " " + std::string(option.value);
    return text;
}

std::string kinds_of_signal() { return "KIND is one of " + join(signal_kinds(), ", "); }

// Splits on single spaces and skips empty pieces, so "PLUGIN  IN" gives PLUGIN and IN; stepping
// past the end stops the loop.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t const end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Only forms with a non-empty action contribute, so a command whose single form has none has no
// actions.
std::vector<std::string> actions_of(Command const& command) {
    std::vector<std::string> actions;
    for (auto const& form : command.forms) {
        if (!form.action.empty()) actions.emplace_back(form.action);
    }
    return actions;
}

// Joins with commas and " and " before the last name: three formats give "A, B and C", two give "A
// and B", one gives just its name.
std::string format_names() {
    auto const& formats = plugin_formats();
    std::string names;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) names += i + 1 == formats.size() ? " and " : ", ";
        names += formats[i]->name;
    }
    return names;
}

// Prints the error after whatever the command printed so far, and gives the exit code.
int report(std::exception const& error, int exit_code) {
    // Flushing stdout first makes the error line appear after anything the command had already
    // printed.
    std::fflush(stdout);
    std::fprintf(stderr, "zem-host: error: %s\n", error.what());
    return exit_code;
}

}  // namespace

// Built once, on the first call. Row order is the order of the help and of the names offered as
// suggestions.
std::vector<Command> const& command_table() {
    using namespace opt;
    static std::vector<Command> const table{
        {"info", "PLUGIN", {{"", true, {&markdown}}}, info_command},
        {"render", "PLUGIN IN OUT", {{"", true, {&use_double, &compensate, &tail, &bits, &split, &quiet}}}, render_command},
        {"preset",
         "PLUGIN FILE",
         {{"save", true, {&kind, &name, &fill}}, {"load", false, {}}, {"show", false, {}}, {"lv2", false, {&bundle}}},
         preset_command},
        {"bench", "PLUGIN...", {{"", true, {&seconds, &use_double, &csv}}}, bench_command},
        {"response",
         "PLUGIN",
         {{"", true, {&sum, &impulse, &compensate, &level, &input, &length, &preroll, &points, &from, &to, &output}}},
         response_command},
        {"signal",
         "KIND OUT",
         {{"", false, {&seconds, &rate, &channels, &freq, &to, &level, &bits, &seed}}},
         signal_command,
         kinds_of_signal},
        {"spectrum", "IN", {{"", false, {&window, &every, &points, &from, &to, &output}}}, spectrum_command},
        {"list", "", {{"", false, {&paths}}}, list_command},
    };
    return table;
}

// Options are deduplicated by pointer, so an option shared by several forms, and SETUP when
// several forms take it, appear only once. For preset this gives kind, name, fill, bundle, then
// the SETUP options.
std::vector<Option const*> accepted_options(Command const& command) {
    std::vector<Option const*> accepted;
    auto const add = [&](Option const* option) {
        if (std::find(accepted.begin(), accepted.end(), option) == accepted.end()) accepted.push_back(option);
    };
    for (auto const& form : command.forms) {
        for (auto const* option : form.options) add(option);
    }
    for (auto const& form : command.forms) {
        if (!form.setup) continue;
        for (auto const* option : setup_options) add(option);
    }
    return accepted;
}

// Items are added to the line with a space between them; an item that would push the line past
// kHelpWidth starts a new line, indented to the width of "  zem-host NAME".
std::string usage_lines(Command const& command) {
    std::string out;
    std::string const start = "  zem-host " + std::string(command.name);
    for (auto const& form : command.forms) {
        std::vector<std::string> items;
        if (!form.action.empty()) items.emplace_back(form.action);
        if (!command.operands.empty()) items.emplace_back(command.operands);
        if (form.setup) items.emplace_back("[SETUP]");
        for (auto const* option : form.options) items.push_back("[" + item(*option) + "]");
        // Wrapped lines continue under the command's name.
        std::string line = start;
        for (auto const& i : items) {
            if (line.size() + 1 + i.size() > kHelpWidth) {
                out += line + "\n";
                line = std::string(start.size(), ' ') + i;
            } else {
                line += " " + i;
            }
        }
        out += line + "\n";
    }
    return out;
}

// For preset this gives "zem-host preset save|load|show|lv2 PLUGIN FILE [options]"; " [options]"
// appears only when the command accepts at least one option.
std::string synopsis(Command const& command) {
    std::string text = "zem-host " + std::string(command.name);
    if (auto const actions = actions_of(command); !actions.empty()) text += " " + join(actions, "|");
    if (!command.operands.empty()) text += " " + std::string(command.operands);
    if (!accepted_options(command).empty()) text += " [options]";
    return text;
}

// The count wanted is the operand words plus one for the action, if the command has actions:
// preset wants 3 (action, PLUGIN, FILE). A last word ending in "..." allows any number of extra
// operands, so bench takes one or more plugins. The action is checked only once the count is met,
// so given[0] exists whenever actions exist.
void check_operands(Command const& command, Args const& args) {
    auto const words = words_of(command.operands);
    auto const actions = actions_of(command);
    std::size_t const wanted = words.size() + (actions.empty() ? 0 : 1);
    bool const more_allowed = !words.empty() && words.back().ends_with("...");
    auto const& given = args.positional();
    std::string usage = synopsis(command);
    // The operand note, such as signal's list of kinds, is added to every operand error of that
    // command.
    if (command.operand_note != nullptr) usage += "; " + command.operand_note();
    if (given.size() < wanted) throw UsageError("missing arguments; usage: " + usage);
    if (given.size() > wanted && !more_allowed) {
        throw UsageError("unexpected argument " + quoted(given[wanted]) + "; usage: " + usage);
    }
    if (!actions.empty() && std::find(actions.begin(), actions.end(), given[0]) == actions.end()) {
        std::string const hint = did_you_mean(nearest_names(given[0], actions, fold_case), quoted);
        throw UsageError("unknown " + std::string(command.name) + " action " + quoted(given[0]) +
                         (hint.empty() ? "; usage: " : "; " + hint + " Usage: ") + usage);
    }
}

std::string usage() {
    std::string out = "zem-host: a command-line host for " + format_names() + " plug-ins\n\nusage:\n";
    for (auto const& command : command_table()) out += usage_lines(command);
    out += "\nSETUP, in the order applied:\n";
    for (auto const* option : setup_options) {
        std::string name = item(*option);
        // Names shorter than kSetupNameColumns are padded with spaces; longer ones are kept whole,
        // and their help follows directly after them.
        name.resize(std::max(name.size(), kSetupNameColumns), ' ');
        out += "  " + name + std::string(option->help) + "\n";
    }
    out += R"(
PLUGIN is a path to a .so, an LV2 plug-in's URI or bundle folder, or a name found in the
plug-in folders (see 'zem-host list').
Exit codes: 0 done, 1 failure (file, plug-in), 2 usage (options, parameter names or values),
70 the plug-in crashed. See docs/zem-host.md for everything else.
)";
    return out;
}

int run(std::vector<std::string> const& words) {
    // Running with no words prints the help to stderr and counts as a usage error.
    if (words.empty()) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    std::string const name = words[0];
    std::vector<std::string> const rest(words.begin() + 1, words.end());
    try {
        // help and --version are answered before the table lookup, so they need no row.
        if (name == "help" || name == "--help" || name == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (name == "--version") {
            std::printf("zem-host %s\n", ZEM_HOST_VERSION);
            return 0;
        }
        auto const& table = command_table();
        auto const command = std::find_if(table.begin(), table.end(), [&](Command const& c) { return c.name == name; });
        if (command == table.end()) {
            // "help" is offered as a suggestion as well, although it has no row.
            std::vector<std::string> names{"help"};
            for (auto const& c : table) names.emplace_back(c.name);
            std::string const hint = did_you_mean(nearest_names(name, names, fold_case), quoted);
            throw UsageError("unknown command " + quoted(name) + (hint.empty() ? "; see 'zem-host help'" : "; " + hint + " See 'zem-host help'"));
        }
        // Args is built against only this command's accepted options. Anything it or a handler
        // throws is caught below and turned into an exit code.
        Args const args(rest, accepted_options(*command));
        check_operands(*command, args);
        return command->handler(args);
    } catch (UsageError const& e) {
        return report(e, 2);
    } catch (std::exception const& e) {
        return report(e, 1);
    }
}

}  // namespace zem::cli
