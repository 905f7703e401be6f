// What a host reads of each plug-in before it processes anything: its names, its
// identifier, its shape (parameters, programs, channels, latency) and its parameter
// table with the defaults shown. One row per plug-in; the suite's conventions
// (vendor, product name, flags, version, identifier range) hold for every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "zem/test/plugins.hpp"
#include "zem/test/rig.hpp"

namespace {

// One expected parameter: its name, its unit label, and the text shown at its default value.
struct Parameter {
    char const* name;
    char const* label;
    char const* display;  // at the default
};

// The host's view of one plug-in. The parameters are listed in host index order, and their count
// must equal what the plug-in reports.
struct Identity {
    char const* plugin;
    std::uint32_t unique_id;
    int programs;
    int inputs;
    int outputs;
    std::vector<Parameter> parameters;
};

// Failure messages show a row by its plug-in name rather than by its bytes.
void PrintTo(Identity const& row, std::ostream* out) { *out << row.plugin; }

// The order of rows does not matter, because the last test sorts before comparing. Each identifier
// must fall in the range checked below.
std::vector<Identity> const identities = {
    {"Bandfork", 0xB493FA09, 8, 2, 6,
     {{"Splite Freq 1", "Hz", "300.0"}, {"Splite Freq 2", "Hz", "22000.0"}}},
    {"Bitgrind", 0xB493FA02, 8, 2, 2,
     {{"Resolution", "bits", "<off>"}, {"Decimate", "Hz", "40000.0"}}},
    {"Choralis", 0xB493FA04, 8, 2, 2,
     {{"Depth", "ms", "1.0"},
      {"Fast LFO", "", "On"},
      {"Stereo", "", "Off"},
      {"Wet", "dB", "-6.0"},
      {"Dry", "dB", "-6.0"}}},
    {"Echolane", 0xB493FA03, 16, 2, 2,
     {{"Delay Base", "", "100ms"},  {"Delay Factor L", "x", "1.000"}, {"Delay Factor R", "x", "1.000"},
      {"Delay Link", "", "Off"},    {"Feedback", "dB", "-oo"},        {"Low Cut", "Hz", "<off>"},
      {"High Cut", "Hz", "<off>"},  {"Mod Depth", "%", "0.0"},        {"Mod Wave", "", "Triangle"},
      {"Mod Rate", "Hz", "1.00"},   {"Mod Stereo", "", "Off"},        {"Input", "", "Stereo"},
      {"Ping Pong", "", "Off"},     {"Width", "%", "100.0"},          {"Dry", "dB", "0.0"},
      {"Wet", "dB", "0.0"}}},
    {"Slopecut", 0xB493FA01, 8, 2, 2,
     {{"Type", "", "LP"}, {"Order", "", "6dB"}, {"Edge", "", "Soft"}, {"Cutoff", "Hz", "20000.0"}}},
    {"Softedge", 0xB493FA0A, 8, 2, 2,
     {{"Gain", "dB", "0.0"}, {"Knee", "%", "50.0"}, {"Asymmetry", "%", "0.0"}, {"Volume", "dB", "0.0"}}},
    {"Stereokit", 0xB493FA0B, 8, 2, 2,
     {{"Delay L", "ms", "0.0"},
      {"Delay R", "ms", "0.0"},
      {"Delay Link", "", "On"},
      {"Invert L", "", "Off"},
      {"Invert R", "", "Off"},
      {"Flip L-R", "", "Off"},
      {"Width", "%", "100.0"},
      {"Pan", "%", "0.0"},
      {"Gain", "dB", "0.0"}}},
    {"Tonewarp", 0xB493FA07, 8, 2, 2,
     {{"Detune", "st", "0.00"}, {"Window Size", "ms", "40.0"}, {"Overlap", "%", "50.0"}, {"Window Mode", "", "Fixed"}}},
};

class PluginIdentity : public ::testing::TestWithParam<Identity> {};

TEST_P(PluginIdentity, HostSeesItsRow) {
    Identity const& row = GetParam();
    // The rig sends no sample rate, so every default is read at the plug-in's starting rate.
    zem::test::Rig rig(row.plugin);
    zem::host::Instance& plugin = rig.instance();
    EXPECT_EQ(plugin.effect_name(), row.plugin);
    EXPECT_EQ(plugin.product_string(), row.plugin);
    EXPECT_EQ(plugin.vendor_string(), "Kelderwick Engineering");
    EXPECT_EQ(static_cast<std::uint32_t>(plugin.unique_id()), row.unique_id);
    // The mask keeps the top 24 bits: for Stereokit, 0xB493FA0B & 0xFFFFFF00 is 0xB493FA00.
    EXPECT_EQ(static_cast<std::uint32_t>(plugin.unique_id()) & 0xFFFFFF00u, 0xB493FA00u) << "the suite's range";
    // The flags must match exactly, so any extra flag also fails.
    EXPECT_EQ(plugin.flags(), 0x1030) << "replacing, double replacing, chunks";
    EXPECT_EQ(plugin.effect()->version, 1);
    EXPECT_EQ(plugin.num_programs(), row.programs);
    EXPECT_EQ(plugin.num_inputs(), row.inputs);
    EXPECT_EQ(plugin.num_outputs(), row.outputs);
    // Every plug-in reports no latency at its defaults.
    EXPECT_EQ(plugin.initial_delay(), 0);
    // ASSERT stops the test here, so the loop never indexes past the end of row.parameters when
    // the counts differ.
    ASSERT_EQ(plugin.num_params(), static_cast<int>(row.parameters.size()));
    for (int k = 0; k < plugin.num_params(); ++k) {
        Parameter const& p = row.parameters[static_cast<std::size_t>(k)];
        EXPECT_EQ(plugin.param_name(k), p.name) << "parameter " << k;
        EXPECT_EQ(plugin.param_label(k), p.label) << p.name;
        // Display text is compared as a whole string, so the precision of each default is part of
        // the expectation.
        EXPECT_EQ(plugin.param_display(k), p.display) << p.name;
    }
}

// Each instance is named by its plug-in, for example HostSeesItsRow/Stereokit.
INSTANTIATE_TEST_SUITE_P(Suite, PluginIdentity, ::testing::ValuesIn(identities),
                         [](auto const& case_info) { return std::string(case_info.param.plugin); });

TEST(PluginIdentity, EveryBuiltPluginHasARowAndEveryRowIsBuilt) {
    std::vector<std::string> built = zem::test::built_plugins();
    std::vector<std::string> rows;
    for (Identity const& row : identities) rows.emplace_back(row.plugin);
    // Sorting both lists makes the comparison independent of order. A missing, extra or duplicated
    // row still shows as a difference.
    std::sort(built.begin(), built.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, built);
}

}  // namespace
