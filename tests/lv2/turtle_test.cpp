// The bundle generator's choices, on a plug-in class compiled in: a program
// becomes an LV2 preset only when it holds other settings than the defaults,
// and then with every control's value under its port symbol.
#include <gtest/gtest.h>

#include <string>

#include "softedge.hpp"
#include "zem/lv2/turtle.hpp"

namespace {

using Softedge = Clipper::Plugin;

// A freshly built instance whose programs are all still at the defaults.
TEST(BundleGenerator, ProgramsHoldingOnlyTheDefaultsBecomeNoPresets) {
    Softedge plugin(nullptr);
    EXPECT_TRUE(zem::lv2::program_presets(plugin).empty());
    // With an empty preset list, the manifest must not declare any pset:Preset.
    std::string const manifest = zem::lv2::manifest<Softedge>("Softedge.so", "Softedge.ttl", {}, "presets.ttl");
    EXPECT_EQ(manifest.find("pset:Preset"), std::string::npos);
}

TEST(BundleGenerator, AProgramWithSettingsBecomesAPresetOfEveryPort) {
    Softedge plugin(nullptr);
    zem::Plugin<Softedge>& core = plugin;
    core.select_program(3);
    core.rename_program("Warm");
    // A single value that differs from the default is enough to turn program 3 into a preset.
    ASSERT_TRUE(core.set_plain(0, 6.0));  // Gain, live in the current program

    auto const presets = zem::lv2::program_presets(plugin);
    ASSERT_EQ(presets.size(), 1u);
    // The preset URI is the plug-in's URI with "#program-" and the program's index.
    EXPECT_EQ(presets[0].uri, "urn:kelderwick:lv2:softedge#program-3");
    EXPECT_EQ(presets[0].label, "Warm");
    // Every parameter is included, not only the changed one; knee keeps its default of 50.
    ASSERT_EQ(presets[0].values.size(), zem::Plugin<Softedge>::num_params);
    EXPECT_EQ(presets[0].values[0], (std::pair<std::string, double>{"gain", 6.0}));
    EXPECT_EQ(presets[0].values[1], (std::pair<std::string, double>{"knee", 50.0}));
    // Generating presets leaves the selected program and its live value as they were.
    EXPECT_EQ(core.program(), 3u);
    EXPECT_EQ(core.parameter(0).get_plain(), 6.0);

    std::string const manifest = zem::lv2::manifest<Softedge>("Softedge.so", "Softedge.ttl", presets, "presets.ttl");
    // The manifest links the preset to the plug-in and points to presets.ttl for its values.
    EXPECT_NE(manifest.find("<urn:kelderwick:lv2:softedge#program-3>\n\ta pset:Preset ;\n\tlv2:appliesTo "
                            "<urn:kelderwick:lv2:softedge> ;\n\trdfs:seeAlso <presets.ttl> ."),
              std::string::npos)
        << manifest;
    std::string const text = zem::lv2::turtle::preset_description(presets[0], "urn:kelderwick:lv2:softedge");
    EXPECT_NE(text.find("lv2:symbol \"gain\" ;\n\t\tpset:value 6.0"), std::string::npos) << text;
}

TEST(BundleGenerator, LiteralsAndNumbersAreValidTurtle) {
    // Quotes and backslashes inside a literal are escaped with a backslash.
    EXPECT_EQ(zem::lv2::turtle::literal("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    // Whole numbers keep a ".0", and very small numbers use exponent form.
    EXPECT_EQ(zem::lv2::turtle::number(20000.0), "20000.0");
    EXPECT_EQ(zem::lv2::turtle::number(0.01), "0.01");
    EXPECT_EQ(zem::lv2::turtle::number(-36.0), "-36.0");
    EXPECT_EQ(zem::lv2::turtle::number(1e-30), "1e-30");
    // Letters are lowercased, and each run of other characters becomes one underscore. A leading
    // digit gets an underscore in front, and "--" collapses to a single "_".
    EXPECT_EQ(zem::lv2::port_symbol("Flip L-R"), "flip_l_r");
    EXPECT_EQ(zem::lv2::port_symbol("Splite Freq 1"), "splite_freq_1");
    EXPECT_EQ(zem::lv2::port_symbol("1/8 note"), "_1_8_note");
    EXPECT_EQ(zem::lv2::port_symbol("--"), "_");
}

}  // namespace
