// zem-host hosting the LV2 build, run as a user runs it: by URI or bundle
// folder it renders what it renders through the VST 2.4 build, for the table
// of settings and block sizes; it lists both formats, shows the same
// parameters, takes the VST 2.4 build's presets, and turns them into LV2
// presets that Debian's lv2file plays as the VST 2.4 build plays the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cross.hpp"
#include "lv2_host.hpp"
#include "settings_table.hpp"
#include "shell.hpp"
#include "zem/test/plugins.hpp"

namespace {

using namespace zem::test;
using namespace zem::test::shell;

// The tool path is quoted for the shell, as every path here is.
std::string tool() { return quote(ZEM_HOST_TOOL); }

// zem-host with Choralis's random rate factor pinned, as in this process, so
// that two runs of it draw the same.
// In a sanitizer build the preloaded library comes ahead of the runtimes, which
// have to be told that this is meant.
Outcome zem_host(std::string const& arguments) {
    return run("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + quote(ZEM_PINNED_RANDOM) + " " + tool() + " " +
               arguments);
}

// The path is built from the name; nothing checks that the folder exists.
std::string bundle(std::string const& name) { return lv2::bundle_dir() + "/" + name + ".lv2"; }

std::string set_options(std::vector<std::string> const& settings) {
    std::string out;
    // Each setting is quoted as a whole, so names such as "Delay L=-20" stay one argument.
    for (auto const& s : settings) out += " --set " + quote(s);
    return out;
}

// The parameters part of `info`: index, name and unit of each, one per line.
std::vector<std::string> parameter_names(std::string const& info) {
    std::vector<std::string> names;
    std::istringstream in(info);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Collection starts after the "parameters:" heading and stops at the first blank line that
        // follows it.
        if (line.rfind("parameters:", 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line.empty()) break;
        // Skips the column header line and keeps only the first 33 characters of each row, so the
        // rest of the line is never compared.
        if (inside && line.find("index") == std::string::npos) names.push_back(line.substr(0, 33));
    }
    return names;
}

class ZemHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One scratch folder and one input file are shared by every test in the suite.
        scratch = new Scratch();
        Outcome const r = zem_host("signal tones " + quote(input()) + " --seconds 0.5");
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    // Only valid between SetUpTestSuite and TearDownTestSuite, while scratch is set.
    static std::string input() { return scratch->file("in.wav"); }

    // Renders through zem-host; the samples, or empty after a failure reported.
    static Samples render(std::string const& plugin, std::string const& options, int& channels,
                          std::string const& file = "out.wav") {
        // Every call writes to out.wav unless another file is named, so a second render overwrites
        // the first. Each result is read before the next call.
        Outcome const r = zem_host("render " + quote(plugin) + " " + quote(input()) + " " + quote(scratch->file(file)) +
                                   " --quiet " + options);
        EXPECT_EQ(r.exit_code, 0) << plugin << " " << options << ": " << r.output;
        // On failure, `channels` is left untouched.
        return r.exit_code == 0 ? read_samples(scratch->file(file), channels) : Samples{};
    }

    static inline Scratch* scratch = nullptr;
};

// ---- The table, through both backends ----

struct Param {
    // Position of the row in settings_table.
    std::size_t index;
    int block;
};
class ZemHostTable : public ZemHost, public ::testing::WithParamInterface<Param> {};

// By URI for most block sizes, by bundle folder for one.
TEST_P(ZemHostTable, RendersTheVst2BuildsBitsThroughTheLv2Backend) {
    TableCase const& c = settings_table[GetParam().index];
    int const block = GetParam().block;
    char tempo[32];
    // %g drops trailing zeros, so 120.0 becomes "120". The value_or(0.0) only fills the buffer;
    // without a tempo, "none" is sent instead.
    std::snprintf(tempo, sizeof tempo, "%g", c.tempo.value_or(0.0));
    std::string const options = set_options(c.settings) + " --block " + std::to_string(block) + " --tempo " +
                                (c.tempo ? std::string(tempo) : std::string("none"));
    // Block size 512 loads the plug-in by bundle folder, and every other size by URI.
    std::string const lv2 = block == 512 ? bundle(c.plugin) : lv2::plugin_uri(c.plugin);
    int vst_channels = 0;
    int lv2_channels = 0;
    // A bare plug-in name goes through the VST 2.4 build, the reference.
    Samples const expected = render(c.plugin, options, vst_channels);
    Samples const got = render(lv2, options, lv2_channels);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(lv2_channels, vst_channels);
    EXPECT_EQ(first_difference(got, expected, vst_channels), "");
}

std::vector<Param> all_params() {
    std::vector<Param> out;
    // Every table row is crossed with every block size in table_blocks.
    for (std::size_t i = 0; i < settings_table.size(); ++i)
        for (int b : table_blocks) out.push_back({i, b});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ZemHostTable, ::testing::ValuesIn(all_params()), [](auto const& case_info) {
    TableCase const& c = settings_table[case_info.param.index];
    std::size_t n = 0;
    // Counts the earlier rows for the same plug-in. The third Slopecut row at block 64 is named
    // "Slopecut_2_block64", which keeps names unique.
    for (std::size_t i = 0; i < case_info.param.index; ++i) n += settings_table[i].plugin == c.plugin;
    return c.plugin + "_" + std::to_string(n) + "_block" + std::to_string(case_info.param.block);
});

// ---- Commands ----

TEST_F(ZemHost, ListShowsBothFormats) {
    Outcome const r = zem_host("list");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (std::string const& name : built_plugins()) {
        std::string const uri = lv2::plugin_uri(name);
        // Finds the line that starts with the URI followed by a space.
        auto const at = r.output.find(uri + " ");
        ASSERT_NE(at, std::string::npos) << r.output;
        std::string const line = r.output.substr(at, r.output.find('\n', at) - at);
        EXPECT_NE(line.find(" lv2 "), std::string::npos) << line;
        EXPECT_NE(line.find(bundle(name)), std::string::npos) << line;
        // The bare name, for the VST 2.4 entry, may appear anywhere in the listing.
        EXPECT_NE(r.output.find(name + " "), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find(" vst "), std::string::npos);
}

class ZemHostInfo : public ZemHost, public ::testing::WithParamInterface<std::string> {};

// The same parameters, in the same order and units, and the same programs.
TEST_P(ZemHostInfo, ShowsTheVst2BuildsParametersAndPrograms) {
    // The same plug-in reached three ways: by name through the VST 2.4 build, by URI, and by
    // bundle folder.
    Outcome const vst = zem_host("info " + GetParam());
    Outcome const by_uri = zem_host("info " + lv2::plugin_uri(GetParam()));
    Outcome const by_bundle = zem_host("info " + quote(bundle(GetParam())));
    ASSERT_EQ(vst.exit_code, 0) << vst.output;
    ASSERT_EQ(by_uri.exit_code, 0) << by_uri.output;
    ASSERT_EQ(by_bundle.exit_code, 0) << by_bundle.output;
    auto const names = parameter_names(vst.output);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(parameter_names(by_uri.output), names);
    EXPECT_EQ(parameter_names(by_bundle.output), names);
    // Everything from the "programs:" heading to the end of the output.
    auto const programs = [](std::string const& text) { return text.substr(text.find("\nprograms:")); };
    EXPECT_EQ(programs(by_uri.output), programs(vst.output));
    // Loading by folder has to resolve to the plug-in's URI.
    EXPECT_NE(by_bundle.output.find("URI:         " + lv2::plugin_uri(GetParam())), std::string::npos) << by_bundle.output;
}

INSTANTIATE_TEST_SUITE_P(Suite, ZemHostInfo, ::testing::Values("Slopecut", "Echolane", "Stereokit", "Bandfork"),
                         [](auto const& case_info) { return case_info.param; });

TEST_F(ZemHost, InfoReportsTheLatencyTheSettingsMake) {
    // Loaded both by name and by URI, the same setting must report the same latency.
    for (std::string const& plugin : {std::string("Stereokit"), lv2::plugin_uri("Stereokit")}) {
        Outcome const r = zem_host("info " + plugin + " --set 'Delay L=-20'");
        EXPECT_NE(r.output.find("latency:     960 frames"), std::string::npos) << r.output;
    }
}

TEST_F(ZemHost, ResponsesAreTheSameThroughBothBackends) {
    std::string const options = " --set Type=HP --set Order=24dB --set Cutoff=1k --points 50";
    Outcome const vst = zem_host("response Slopecut" + options);
    Outcome const lv2 = zem_host("response " + lv2::plugin_uri("Slopecut") + options);
    ASSERT_EQ(vst.exit_code, 0) << vst.output;
    // The whole printed response is compared as text.
    EXPECT_EQ(lv2.output, vst.output);
}

TEST_F(ZemHost, BenchRunsAnLv2Plugin) {
    Outcome const r = zem_host("bench " + lv2::plugin_uri("Softedge") + " --seconds 0.1 --csv");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The CSV row has to start with the plug-in's name followed by 512.
    EXPECT_NE(r.output.find("\nSoftedge,512,"), std::string::npos) << r.output;
}

TEST_F(ZemHost, UnknownUrisAndFoldersAreRefused) {
    Outcome const uri = zem_host("info urn:kelderwick:lv2:nothing");
    EXPECT_EQ(uri.exit_code, 1);
    EXPECT_NE(uri.output.find("no LV2 plug-in <urn:kelderwick:lv2:nothing>"), std::string::npos) << uri.output;
    // The scratch folder exists but holds no bundle.
    Outcome const folder = zem_host("info " + quote(scratch->file("")));
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_NE(folder.output.find("is a folder"), std::string::npos) << folder.output;
    Outcome const precision = zem_host("render " + lv2::plugin_uri("Softedge") + " " + quote(input()) + " " +
                                       quote(scratch->file("x.wav")) + " --double");
    EXPECT_EQ(precision.exit_code, 1);
    EXPECT_NE(precision.output.find("32-bit"), std::string::npos) << precision.output;
}

// ---- Presets across formats ----

// A program file saved from either build is the same file; a bank of the VST 2.4
// build renders the same through the LV2 one, a program chosen and a setting on top.
TEST_F(ZemHost, PresetsMoveBetweenTheBuilds) {
    std::string const settings = " --set 'Delay Factor L=1.2' --set Feedback=-18 --set 'Mod Rate=0.6'";
    std::string const echolane = lv2::plugin_uri("Echolane");
    ASSERT_EQ(zem_host("preset save Echolane " + quote(scratch->file("vst.fxp")) + settings).exit_code, 0);
    ASSERT_EQ(zem_host("preset save " + echolane + " " + quote(scratch->file("lv2.fxp")) + settings).exit_code, 0);
    // cmp exits with 0 only when the two files are byte for byte the same.
    Outcome const same = run("cmp " + quote(scratch->file("vst.fxp")) + " " + quote(scratch->file("lv2.fxp")));
    EXPECT_EQ(same.exit_code, 0) << same.output;

    ASSERT_EQ(zem_host("preset save Echolane " + quote(scratch->file("bank.fxb")) +
                       " --program 3 --set 'Delay Link=On' --set 'Delay Factor L=1.7' --set Feedback=-9")
                  .exit_code,
              0);
    // The bank is loaded and program 3 chosen, then Wet is set on top of it.
    std::string const options = " --preset " + quote(scratch->file("bank.fxb")) + " --program 3 --set Wet=-2";
    int channels = 0;
    Samples const expected = render("Echolane", options, channels);
    // Also writes out.wav; `expected` was read already, and `channels` is overwritten with the
    // same count.
    Samples const got = render(echolane, options, channels);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(first_difference(got, expected, channels), "");
}

TEST_F(ZemHost, ABankBecomesLv2PresetsThatPlayAsItsPrograms) {
    std::string const bank = scratch->file("bank2.fxb");
    ASSERT_EQ(zem_host("preset save Echolane " + quote(bank) +
                       " --program 3 --set 'Delay Factor L=0.7' --set Feedback=-9 --set 'Ping Pong=Left In'")
                  .exit_code,
              0);
    // The bundle is written into a presets folder, which later goes on LV2_PATH.
    std::string const presets = scratch->file("presets") + "/mine.lv2";
    Outcome const r = zem_host("preset lv2 " + lv2::plugin_uri("Echolane") + " " + quote(bank) + " --bundle " + quote(presets));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Only program 3 differs from the defaults, so exactly one preset is written.
    EXPECT_NE(r.output.find("1 LV2 preset"), std::string::npos) << r.output;

    // Checked together with the plug-in's own bundle, so that the preset's references to the
    // plug-in can be resolved.
    Outcome const valid = run("lv2_validate " + quote(presets) + "/*.ttl " + quote(bundle("Echolane")) + "/*.ttl");
    EXPECT_NE(valid.output.find("Found 0 errors"), std::string::npos) << valid.output;

    // lv2file finds the preset by its label on LV2_PATH and plays it.
    if (!foreign_hosts_can_load()) GTEST_SKIP() << "lv2file cannot load libraries built with sanitizers";
    // The built bundles, the new presets and the system folder, in that order.
    std::string const path = quote(lv2::bundle_dir() + ":" + scratch->file("presets") + ":/usr/lib/lv2");
    Outcome const play = run("LV2_PATH=" + path + " lv2file -i " + quote(input()) + " -o " + quote(scratch->file("p.wav")) +
                             " -b 256 --ignore-clipping -P 'Program 3' " + lv2::plugin_uri("Echolane"));
    ASSERT_EQ(play.exit_code, 0) << play.output;
    int channels = 0;
    Samples const got = read_samples(scratch->file("p.wav"), channels);
    // Same block size as lv2file and no time information, so the output of the preset and of the
    // program can match exactly.
    Samples const expected = render("Echolane", " --preset " + quote(bank) + " --program 3 --tempo none --block 256", channels);
    EXPECT_EQ(first_difference(got, expected, channels), "");
}

TEST_F(ZemHost, PresetConversionRefusesFilesItCannotUse) {
    std::string const echolane = lv2::plugin_uri("Echolane");
    ASSERT_EQ(zem_host("preset save Slopecut " + quote(scratch->file("slope.fxp")) + " --set Cutoff=400").exit_code, 0);
    // A program saved from Slopecut is refused for Echolane, because of the plug-in ID stored in
    // the file.
    Outcome const other = zem_host("preset lv2 " + echolane + " " + quote(scratch->file("slope.fxp")) + " --bundle " +
                                   quote(scratch->file("no1.lv2")));
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.output.find("belongs to the plug-in with ID"), std::string::npos) << other.output;

    ASSERT_EQ(zem_host("preset save Echolane " + quote(scratch->file("plain.fxb"))).exit_code, 0);
    // A bank whose programs all hold the defaults gives no preset, so it is refused.
    Outcome const plain = zem_host("preset lv2 " + echolane + " " + quote(scratch->file("plain.fxb")) + " --bundle " +
                                   quote(scratch->file("no2.lv2")));
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_NE(plain.output.find("nothing to write"), std::string::npos) << plain.output;

    Outcome const vst = zem_host("preset lv2 Echolane " + quote(scratch->file("plain.fxb")));
    // A plug-in name in place of a URI, with no --bundle, gives exit code 2 rather than the 1 of
    // the refusals above.
    EXPECT_EQ(vst.exit_code, 2);
}

}  // namespace
