// `zem-host info`: who the plug-in is, what it has, and the state SETUP leaves it in.
#include <cstdio>

#include "crash.hpp"
#include "formats.hpp"
#include "handlers.hpp"
#include "locate.hpp"
#include "params.hpp"
#include "session.hpp"

namespace zem::cli {

namespace {

void line(std::string const& label, std::string const& text) {
    // The label and its colon are left-aligned in 13 columns so the values line up, e.g. "name:"
    // followed by eight spaces.
    std::printf("%-13s%s\n", (label + ":").c_str(), text.c_str());
}

void facts(std::vector<Fact> const& list) {
    for (auto const& f : list) line(f.label, f.text);
}

// A display text in a Markdown table cell: the characters Markdown would take as markup
// ("<off>" as a tag, "|" as a cell border) escaped.
std::string cell(std::string const& text) {
    std::string out;
    for (char c : text) {
        // Each markup character gets a backslash in front, so "<off>" becomes "\<off\>" and "a|b"
        // becomes "a\|b".
        if (c == '<' || c == '>' || c == '|' || c == '*' || c == '_' || c == '`' || c == '\\' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

// The parameters as the table a manual page shows; the last column is left for prose.
void markdown_table(Plugin& p, Setup const& setup) {
    // The fourth column is headed "Default" only when no preset, program or parameter assignment
    // has changed the freshly created state. Otherwise it shows the resulting "Setting".
    bool const as_created = !setup.preset && !setup.program && setup.assignments.empty();
    std::printf("| Control | Range | Unit | %s | What it does |\n", as_created ? "Default" : "Setting");
    std::printf("|---|---|---|---|---|\n");
    for (int i = 0; i < p.num_params(); ++i) {
        std::printf("| %s | %s | %s | %s | |\n", cell(p.param_name(i)).c_str(), cell(range_summary(p, i)).c_str(),
                    cell(p.param_label(i)).c_str(), cell(p.param_display(i)).c_str());
    }
}

}  // namespace

int info_command(Args const& args) {
    std::string const path = resolve_plugin(args.positional()[0]);
    Setup const setup = read_setup(args, 48000.0);
    auto plugin = open_plugin(path);
    std::vector<std::string> notes;
    // The setup is applied and its notes printed before anything is read, so the listing shows the
    // state the setup leaves.
    prepare(*plugin, setup, notes);
    print_notes(notes);
    CrashScope scope("asking the plug-in about itself");
    plugin->activate();
    // Markdown mode prints the parameter table alone and skips every other line of the listing.
    if (args.flag(opt::markdown)) {
        markdown_table(*plugin, setup);
        return 0;
    }

    auto& p = *plugin;
    line("name", p.name());
    line("product", p.product());
    line("vendor", p.vendor());
    line("file", path);
    facts(p.identity_facts());
    line("inputs", std::to_string(p.num_inputs()));
    line("outputs", std::to_string(p.num_outputs()));
    facts(p.capability_facts());
    line("latency", std::to_string(p.latency()) + " frames");
    char rate[64];
    // %g drops trailing zeros, so 48000 prints as "48000" and 44100.5 keeps its fraction.
    std::snprintf(rate, sizeof rate, "%g Hz (as set for this listing)", setup.rate);
    line("sample rate", rate);

    int const params = p.num_params();
    std::printf("\nparameters: %d\n", params);
    if (params > 0) std::printf("  %5s  %-24s %-14s %-8s %s\n", "index", "name", "value", "unit", "normalised");
    for (int i = 0; i < params; ++i) {
        // The raw normalised value is widened to double and shown with six decimals beside the
        // plug-in's own display text and unit.
        std::printf("  %5d  %-24s %-14s %-8s %.6f\n", i, p.param_name(i).c_str(), p.param_display(i).c_str(),
                    p.param_label(i).c_str(), static_cast<double>(p.get_parameter(i)));
    }
    int const programs = p.num_programs();
    std::printf("\nprograms: %d (current %d)\n", programs, p.program());
    for (int i = 0; i < programs; ++i) {
        std::string name = p.program_name_at(i);
        // Only for the current program, an empty slot name falls back to the current program's
        // name.
        if (name.empty() && i == p.program()) name = p.program_name();
        std::printf("  %5d  %s\n", i, name.c_str());
    }
    return 0;
}

}  // namespace zem::cli
