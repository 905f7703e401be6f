// Values by text (`--set`), driven on the built plug-ins through the tool's own code,
// and the routing of a signal's channels onto a plug-in's inputs.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.hpp"
#include "formats.hpp"
#include "params.hpp"
#include "render.hpp"
#include "zem/host/built_plugins.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::cli::find_parameter;
using zem::cli::set_parameter_text;
using zem::cli::UsageError;
using zem::cli::Plugin;
using zem::test::plugin_path;

// The tool's own instance of a built plug-in, as its commands open it.
std::unique_ptr<Plugin> open_built(std::string const& plugin) { return zem::cli::open_plugin(plugin_path(plugin)); }

// One row of the set-by-text table: the text goes to set_parameter_text, and the display must
// match both the returned outcome and the instance itself. The noted rows give values beyond the
// range (Gain 100 shows 24.0, Volume -30 shows -24.0), so the value is clamped and a note must
// come back.
struct Case {
    std::string plugin;
    std::string name;
    std::string text;
    std::string display;  // shown afterwards
    bool noted = false;   // a note says the value was changed
};

// True only for a plug-in named in zem::host::built_plugins; rows for any other plug-in are
// skipped, not failed.
bool built(std::string const& plugin) {
    auto const& all = zem::host::built_plugins;
    return std::find(all.begin(), all.end(), plugin) != all.end();
}

TEST(SetByText, TakesUnitsItemsAndTheWordsOfSwitches) {
    std::vector<Case> const cases{
        {"Softedge", "Gain", "6", "6.0"},
        {"Softedge", "gain", "6.25 dB", "6.2"},  // display rounds; the value is 6.25 (checked below)
        {"Softedge", "Knee", "80%", "80.0"},
        {"Softedge", "Asymmetry", "-100", "-100.0"},
        {"Softedge", "Gain", "100", "24.0", true},
        {"Softedge", "Volume", "-30", "-24.0", true},
        {"Slopecut", "Order", "24dB", "24dB"},
        {"Slopecut", "Order", "12", "12dB"},  // a unique item starting with the text
        {"Slopecut", "Order", "6 db", "6dB"},
        {"Slopecut", "Type", "hp", "HP"},
        {"Slopecut", "Edge", "SHARP", "Sharp"},
        {"Slopecut", "Cutoff", "1.5kHz", "1500.0"},
        {"Slopecut", "Cutoff", "1k", "1000.0"},
        {"Slopecut", "Cutoff", "440", "440.0"},
        {"Bitgrind", "Resolution", "off", "<off>"},
        {"Bitgrind", "Resolution", "8", "8.0"},
        {"Choralis", "Wet", "-oo", "-oo"},
        {"Choralis", "Fast LFO", "off", "Off"},
        {"Choralis", "Stereo", "1", "On"},
        {"Choralis", "Stereo", "no", "Off"},
        {"Echolane", "Delay Base", "1/8 note", "1/8 note"},
        {"Echolane", "Ping Pong", "L+R In", "L+R In"},
        {"Stereokit", "Delay L", "-12.5", "-12.5"},
    };
    // Each row opens a fresh instance, so a value set by one row never carries into the next.
    for (auto const& c : cases) {
        if (!built(c.plugin)) continue;
        SCOPED_TRACE(c.plugin + " " + c.name + "=" + c.text);
        auto const plugin = open_built(c.plugin);
        Plugin& instance = *plugin;
        // Lookup uses the same matching as --set, so "gain" finds Gain.
        int const index = find_parameter(instance, c.name);
        auto const outcome = set_parameter_text(instance, index, c.text);
        EXPECT_EQ(outcome.display, c.display);
        EXPECT_EQ(instance.param_display(index), c.display);
        // The note is printed with a failure so an unexpected note can be read.
        EXPECT_EQ(!outcome.note.empty(), c.noted) << outcome.note;
    }
    // A number goes in exactly, not at the nearest step of a search.
    auto const softedge_plugin = open_built("Softedge");
    Plugin& softedge = *softedge_plugin;
    set_parameter_text(softedge, 0, "6.25");
    EXPECT_EQ(softedge.get_parameter(0), static_cast<float>((6.25 + 12.0) / 36.0));
}

TEST(SetByText, SettingOneParameterLeavesTheOthersAlone) {
    auto const plugin = open_built("Softedge");
    Plugin& instance = *plugin;
    // Every normalised value is recorded first, so a side effect of the display scan on another
    // parameter shows up.
    std::vector<float> before;
    for (int i = 0; i < instance.num_params(); ++i) before.push_back(instance.get_parameter(i));
    set_parameter_text(instance, 1, "10");  // scanning Knee's displays moves it through its whole range
    for (int i = 0; i < instance.num_params(); ++i) {
        if (i != 1) {
            // Exact equality: even a rounding change in an untouched parameter fails.
            EXPECT_EQ(instance.get_parameter(i), before[static_cast<std::size_t>(i)]) << "parameter " << i;
        }
    }
}

TEST(SetByText, RefusesWhatTheParameterCannotTake) {
    // A refused text and the start of its error message; only that prefix is required, so the
    // wording after it may vary.
    struct Refusal {
        std::string plugin;
        std::string name;
        std::string text;
        std::string message;
    };
    std::vector<Refusal> const cases{
        {"Softedge", "Gain", "loud", "unknown value 'loud' for 'Gain': a number (-12.0 to 24.0 dB)"},
        {"Softedge", "Gain", "3 Hz", "unknown value '3 Hz' for 'Gain'"},
        {"Slopecut", "Order", "36", "unknown value '36' for 'Order'; one of: 6dB, 12dB, 24dB"},
        {"Slopecut", "Order", "1", "unknown value '1' for 'Order'"},  // "1" must not pick "12dB"
        {"Slopecut", "Type", "band", "unknown value 'band' for 'Type'; one of: LP, HP"},
        {"Choralis", "Stereo", "maybe", "unknown value 'maybe' for 'Stereo'; one of: Off, On"},
    };
    for (auto const& c : cases) {
        if (!built(c.plugin)) continue;
        SCOPED_TRACE(c.plugin + " " + c.name + "=" + c.text);
        auto const plugin = open_built(c.plugin);
        Plugin& instance = *plugin;
        int const index = find_parameter(instance, c.name);
        std::string const before = instance.param_display(index);
        try {
            set_parameter_text(instance, index, c.text);
            ADD_FAILURE() << "accepted";
        } catch (UsageError const& e) {
            // find returning 0 means the message is a prefix of what(), not merely somewhere
            // inside it.
            EXPECT_EQ(std::string(e.what()).find(c.message), 0u) << e.what();
        }
        // Reading the display before and after catches a refusal that still moved the value.
        EXPECT_EQ(instance.param_display(index), before) << "a refused value changes nothing";
    }
}

TEST(SetByText, FindsParametersByNameIgnoringCaseAndPunctuationOrByIndex) {
    auto const plugin = open_built("Softedge");
    Plugin& instance = *plugin;
    EXPECT_EQ(find_parameter(instance, "Asymmetry"), 2);
    EXPECT_EQ(find_parameter(instance, "ASYMMETRY"), 2);
    // "#N" picks a parameter by index; Softedge has indices 0 to 3, so "#4" is refused.
    EXPECT_EQ(find_parameter(instance, "#3"), 3);
    EXPECT_THROW(find_parameter(instance, "#4"), UsageError);
    // A name prefix is refused, unlike a switch's items, where a unique prefix such as "12" picks
    // "12dB".
    EXPECT_THROW(find_parameter(instance, "Asym"), UsageError);
    if (built("Stereokit")) {
        auto const stereokit = open_built("Stereokit");
        Plugin& kit = *stereokit;
        // Both spellings reach index 5 because case, spaces and the hyphen are ignored.
        EXPECT_EQ(find_parameter(kit, "flip l-r"), 5);
        EXPECT_EQ(find_parameter(kit, "FlipLR"), 5);
    }
}

TEST(ChannelPlan, RoutesSignalChannelsOntoInputs) {
    // signal, inputs and outputs go into plan_channels; the rest is what must come back: the
    // instance count, for each instance the signal channel feeding each input (-1 for silence),
    // and the output channel total, which in every row is instances times outputs, e.g. 3
    // instances of 6 outputs give 18.
    struct Routing {
        int signal;
        int inputs;
        int outputs;
        int instances;
        std::vector<std::vector<int>> sources;
        int output_channels;
    };
    // Three channels on two inputs need two instances: the second gets channel 2 and a silent
    // input, so a leftover channel is still processed.
    std::vector<Routing> const cases{
        {2, 2, 2, 1, {{0, 1}}, 2},
        {1, 2, 2, 1, {{0, 0}}, 2},            // mono into both inputs
        {1, 2, 6, 1, {{0, 0}}, 6},            // and all six outputs come out
        {2, 4, 2, 1, {{0, 1, -1, -1}}, 2},    // missing inputs stay silent
        {4, 2, 2, 2, {{0, 1}, {2, 3}}, 4},    // one instance per pair
        {3, 2, 2, 2, {{0, 1}, {2, -1}}, 4},
        {6, 2, 6, 3, {{0, 1}, {2, 3}, {4, 5}}, 18},
        {2, 0, 2, 1, {{}}, 2},                // an instrument takes no input
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " channels, " + std::to_string(c.inputs) + " inputs");
        auto const plan = zem::cli::plan_channels(c.signal, c.inputs, c.outputs);
        EXPECT_EQ(plan.instances, c.instances);
        // Comparing the nested vectors checks the order of instances and of each instance's
        // inputs.
        EXPECT_EQ(plan.sources, c.sources);
        EXPECT_EQ(plan.output_channels(), c.output_channels);
    }
}

}  // namespace
