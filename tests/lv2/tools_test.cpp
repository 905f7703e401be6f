// The bundles as Debian's LV2 tools see them: lv2_validate and serdi accept the
// Turtle, lv2info shows every port as the VST 2.4 build shows its parameters,
// lv2bench runs every plug-in, and lv2apply (one frame per run, no features)
// and lv2file (blocks of a chosen size) render the bits zem-host renders
// through the VST 2.4 build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "cross.hpp"
#include "lv2_host.hpp"
#include "zem/test/plugins.hpp"
#include "shell.hpp"

namespace {

using namespace zem::test;
using namespace zem::test::shell;
namespace fs = std::filesystem;

// A tool counts as present when the shell's `command -v` finds it, so this works for builtins and
// for anything on PATH.
bool have(char const* tool) { return run(std::string("command -v ") + tool).exit_code == 0; }

void require(char const* tool, char const* package) {
    // FAIL() ends only this function. The calling test still runs on, so a missing tool reports a
    // failure here before the tool's own run fails as well.
    if (!have(tool)) FAIL() << tool << " is missing: install " << package << " (scripts/setup-debian.sh does)";
}

// Lists every .ttl file directly inside the plug-in's bundle folder. Subfolders are not searched,
// and the order is whatever the directory iterator gives.
std::vector<std::string> turtle_files(std::string const& name) {
    std::vector<std::string> files;
    for (auto const& entry : fs::directory_iterator(lv2::bundle_dir() + "/" + name + ".lv2"))
        if (entry.path().extension() == ".ttl") files.push_back(entry.path().string());
    return files;
}

class Tools : public ::testing::TestWithParam<std::string> {};

TEST_P(Tools, LV2ValidateFindsNoError) {
    require("lv2_validate", "lv2-dev and sordi");
    std::string files;
    // Each file is wrapped in single quotes, so that paths with spaces reach lv2_validate as
    // single arguments.
    for (auto const& f : turtle_files(GetParam())) files += " '" + f + "'";
    Outcome const r = run("lv2_validate" + files);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
    // Any warning fails the test, not only errors.
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

TEST_P(Tools, SerdiParsesEveryTurtleFile) {
    require("serdi", "serdi");
    for (auto const& f : turtle_files(GetParam())) {
        // The N-Triples output is thrown away; only the exit code of the parse matters.
        Outcome const r = run("serdi -q -i turtle -o ntriples '" + f + "' > /dev/null");
        EXPECT_EQ(r.exit_code, 0) << f << ": " << r.output;
    }
}

TEST_P(Tools, Lv2BenchRunsThePlugin) {
    if (!foreign_hosts_can_load()) GTEST_SKIP() << "lv2bench cannot load libraries built with sanitizers";
    require("lv2bench", "lilv-utils");
    // The plug-in is run for 48000 frames. Its URI must then appear in lv2bench's report.
    Outcome const r = run("lv2bench -n 48000 " + lv2::plugin_uri(GetParam()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(lv2::plugin_uri(GetParam())), std::string::npos) << r.output;
}

// ---- lv2info ----

struct InfoPort {
    // Taken from the "Symbol:" line of the port's section.
    std::string symbol;
    // Taken from the "Name:" line of the port's section.
    std::string name;
    // Keyed by the text before the first colon, with the trimmed rest as the value.
    std::map<std::string, std::string> fields;  // Minimum, Maximum, Default, ...
    // Each label is stored as written, mapped to the number text that precedes it.
    std::map<std::string, std::string> scale_points;  // label -> value
    // Every trimmed line of the section. It is searched for property URIs such as lv2core#toggled.
    std::string text;
};

// Strips spaces and tabs from both ends, and a trailing carriage return. An all-blank string
// becomes empty: the first erase removes everything, and on the empty string npos + 1 wraps to 0,
// so the second erase does nothing.
std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
}

// lv2info's "Port N:" sections.
std::map<int, InfoPort> info_ports(std::string const& text) {
    std::map<int, InfoPort> ports;
    std::istringstream in(text);
    InfoPort* port = nullptr;
    bool points = false;
    for (std::string line; std::getline(in, line);) {
        std::string const t = trim(line);
        // The prefix test runs first and short-circuits, so t is never empty when back() is read.
        if (t.rfind("Port ", 0) == 0 && t.back() == ':') {
            // stoi reads only the leading digits, so "Port 4:" gives key 4. The pointer stays
            // valid as later ports are inserted, because std::map never moves its nodes.
            port = &ports[std::stoi(t.substr(5))];
            points = false;
            continue;
        }
        // Lines before the first port section, such as the plug-in's own header, are skipped.
        if (!port) continue;
        port->text += t + "\n";
        // The heading itself is neither a field nor a point; it only switches the mode for the
        // lines that follow.
        if (t == "Scale Points:") {
            points = true;
            continue;
        }
        auto const colon = t.find(':');
        if (points) {
            // A scale point reads `value = "label"`.
            auto const eq = t.find(" = \"");
            if (eq != std::string::npos) {
                // The arguments strip ` = "` and the closing quote. For `1 = "HP"`, eq is 1, the
                // label is substr(5, 8 - 1 - 5) = "HP" and the value is "1".
                port->scale_points[t.substr(eq + 4, t.size() - eq - 5)] = t.substr(0, eq);
                continue;
            }
            // The first line without ` = "` ends the list and falls through, so it is still parsed
            // as an ordinary field.
            points = false;
        }
        // Lines that begin with a URI are left out, because the colon in "http:" would otherwise
        // make them a bogus field.
        if (colon != std::string::npos && t.find("http") != 0) {
            std::string const key = t.substr(0, colon);
            std::string const value = trim(t.substr(colon + 1));
            if (key == "Symbol") port->symbol = value;
            else if (key == "Name") port->name = value;
            else port->fields[key] = value;
        }
    }
    return ports;
}

// Accepts the text only if strtod consumes all of it. "24dB" and "" both give nullopt, so words
// and numbers with units fall through to the scale-point and switch checks.
std::optional<double> number(std::string const& text) {
    char* end = nullptr;
    double const x = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return x;
}

// What the VST 2.4 build shows (a number to its last digit, or a word) is what
// lv2info says: the number, or a scale point with that word.
void expect_same(InfoPort const& port, std::string const& field, std::string const& vst_display) {
    SCOPED_TRACE(port.name + " " + field + ", the VST 2.4 build shows " + vst_display);
    auto const it = port.fields.find(field);
    ASSERT_NE(it, port.fields.end()) << port.text;
    // A missing or non-numeric field value reads as 0.
    double const lv2_value = std::strtod(it->second.c_str(), nullptr);
    if (auto const shown = number(vst_display)) {
        auto const dot = vst_display.find('.');
        // The number of digits after the dot sets the precision: "400.00" has 2 decimals and "400"
        // has 0.
        int const decimals = dot == std::string::npos ? 0 : static_cast<int>(vst_display.size() - dot - 1);
        // Half a unit in the last shown digit, widened by 0.1% to absorb rounding. For "400.00"
        // that is 0.005005; for "400" it is 0.5005.
        EXPECT_NEAR(lv2_value, *shown, 0.5 * std::pow(10.0, -decimals) * 1.001);
        return;
    }
    if (auto const point = port.scale_points.find(vst_display); point != port.scale_points.end()) {
        // The label's value has to equal the field's value exactly, with no tolerance.
        EXPECT_EQ(std::strtod(point->second.c_str(), nullptr), lv2_value);
        return;
    }
    // A switch: a toggle, off at 0 and on at 1.
    ASSERT_TRUE(vst_display == "On" || vst_display == "Off") << port.text;
    EXPECT_NE(port.text.find("lv2core#toggled"), std::string::npos);
    EXPECT_EQ(lv2_value, vst_display == "On" ? 1.0 : 0.0);
}

// The port values are read from lv2info and compared with the VST instance's display at its
// default, at 0 and at 1.
TEST_P(Tools, Lv2InfoShowsEveryPortAsTheVst2BuildShowsItsParameters) {
    require("lv2info", "lilv-utils");
    Outcome const r = run("lv2info " + lv2::plugin_uri(GetParam()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto const ports = info_ports(r.output);
    zem::host::Instance vst{cross::vst_path(GetParam())};
    // Control ports are numbered after all audio ports. With 2 inputs and 2 outputs, parameter 0
    // is Port 4.
    int const first = vst.num_inputs() + vst.num_outputs();
    for (int i = 0; i < vst.num_params(); ++i) {
        auto const it = ports.find(first + i);
        ASSERT_NE(it, ports.end()) << r.output;
        InfoPort const& port = it->second;
        EXPECT_EQ(port.name, vst.param_name(i));
        EXPECT_NE(port.text.find("lv2core#InputPort"), std::string::npos);
        // Read before any set_parameter call, so the display is still the parameter's default.
        expect_same(port, "Default", vst.param_display(i));
        float const start = vst.get_parameter(i);
        vst.set_parameter(i, 0.0f);
        expect_same(port, "Minimum", vst.param_display(i));
        vst.set_parameter(i, 1.0f);
        expect_same(port, "Maximum", vst.param_display(i));
        // Puts back the value read before the two sets, leaving the instance as it was for the
        // next parameter.
        vst.set_parameter(i, start);
    }
    // Only Stereokit is expected to have a latency port, placed right after the last parameter
    // port.
    bool const latency = GetParam() == "Stereokit";
    std::string const reported = "reported by port " + std::to_string(first + vst.num_params());
    EXPECT_EQ(r.output.find(reported) != std::string::npos, latency) << r.output;
    // Every port counted: audio ports, parameters, Stereokit's latency port, and one further port
    // for Echolane.
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(first + vst.num_params() + (latency ? 1 : 0) +
                                                      (GetParam() == "Echolane" ? 1 : 0)));
}

// Enumerations list every item the VST 2.4 build shows, at its position.
TEST_P(Tools, Lv2InfoListsEveryItemOfAnEnumeration) {
    // Unlike the test above, there is no require() here. A missing lv2info shows up through
    // ports.at throwing.
    Outcome const r = run("lv2info " + lv2::plugin_uri(GetParam()));
    auto const ports = info_ports(r.output);
    zem::host::Instance vst{cross::vst_path(GetParam())};
    int const first = vst.num_inputs() + vst.num_outputs();
    for (int i = 0; i < vst.num_params(); ++i) {
        InfoPort const& port = ports.at(first + i);
        if (port.text.find("lv2core#enumeration") == std::string::npos) continue;
        // Items run from 0 to Maximum, so a Maximum of 3 means 4 scale points.
        int const items = static_cast<int>(std::strtod(port.fields.at("Maximum").c_str(), nullptr)) + 1;
        EXPECT_EQ(static_cast<int>(port.scale_points.size()), items) << port.name;
        for (int item = 0; item < items; ++item) {
            // Selects item number `item` through the parameter's text input, then looks its
            // display up among the scale-point labels.
            vst.string_to_parameter(i, std::to_string(item));
            auto const point = port.scale_points.find(vst.param_display(i));
            ASSERT_NE(point, port.scale_points.end()) << port.name << " " << vst.param_display(i);
            // The label's value has to equal the item's position.
            EXPECT_EQ(std::strtod(point->second.c_str(), nullptr), item);
        }
    }
}

// One instance of each test for every built plug-in, named by plugin_test_name.
INSTANTIATE_TEST_SUITE_P(Suite, Tools, ::testing::ValuesIn(built_plugins()), plugin_test_name);

// ---- lv2apply and lv2file against zem-host's VST 2.4 render ----

struct RenderCase {
    // Names both the VST 2.4 build, through cross::vst_path, and the LV2 URI.
    std::string plugin;
    // Passed as `-c symbol value` to lv2apply and as `-p symbol:value` to lv2file.
    std::vector<std::pair<std::string, std::string>> ports;  // symbol, value
    // Passed as `--set` to zem-host. Entries match `ports` by meaning, written as zem-host's names
    // and displays, for example type 1 against Type=HP.
    std::vector<std::string> settings;                       // the same, for zem-host
};

// Choralis only at depth 0: its LFO rate is drawn per instance, and two
// processes draw differently.
std::vector<RenderCase> const render_cases{
    {"Slopecut", {{"type", "1"}, {"order", "2"}, {"edge", "1"}, {"cutoff", "400"}},
     {"Type=HP", "Order=24dB", "Edge=Sharp", "Cutoff=400"}},
    {"Echolane", {{"delay_base", "1"}, {"delay_factor_l", "1.2"}, {"feedback", "-18"}, {"mod_depth", "30"}, {"mod_rate", "0.6"}},
     {"Delay Base=1/8 note", "Delay Factor L=1.2", "Feedback=-18", "Mod Depth=30", "Mod Rate=0.6"}},
    {"Stereokit", {{"delay_l", "-20"}, {"width", "30"}}, {"Delay L=-20", "Width=30"}},
    {"Tonewarp", {{"detune", "7"}, {"window_size", "80"}}, {"Detune=7", "Window Size=80"}},
    {"Choralis", {{"depth", "0"}, {"stereo", "1"}, {"wet", "-3"}}, {"Depth=0", "Stereo=On", "Wet=-3"}},
    {"Bitgrind", {{"resolution", "6"}, {"decimate", "8000"}}, {"Resolution=6", "Decimate=8000"}},
    {"Bandfork", {{"splite_freq_1", "250"}, {"splite_freq_2", "2500"}}, {"Splite Freq 1=250", "Splite Freq 2=2500"}},
    {"Softedge", {{"gain", "9"}, {"asymmetry", "60"}, {"volume", "-3"}}, {"Gain=9", "Asymmetry=60", "Volume=-3"}},
};

class DebianHosts : public ::testing::TestWithParam<RenderCase> {
protected:
    // Declared before `input`, because members are built in declaration order and `input` is made
    // from scratch.file.
    Scratch scratch;
    std::string input = scratch.file("in.wav");

    void SetUp() override {
        // Writes half a second of tones to in.wav before each test, as the input for every render.
        Outcome const r = run("'" + std::string(ZEM_HOST_TOOL) + "' signal tones '" + input + "' --seconds 0.5");
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    // zem-host through the VST 2.4 build, without time information.
    Samples vst(int block, int& channels) {
        std::string command = "'" + std::string(ZEM_HOST_TOOL) + "' render '" + cross::vst_path(GetParam().plugin) +
                              "' '" + input + "' '" + scratch.file("vst.wav") + "' --quiet --tempo none --block " +
                              std::to_string(block);
        // Each setting is quoted, because names and values contain spaces, for example "Delay
        // Base=1/8 note".
        for (auto const& s : GetParam().settings) command += " --set '" + s + "'";
        Outcome const r = run(command);
        // EXPECT rather than ASSERT, so that a sample vector is still returned; a failed run then
        // shows up as the empty reference that expect_same asserts against.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return read_samples(scratch.file("vst.wav"), channels);
    }

    void expect_same(Samples const& lv2, int lv2_channels, int block) {
        int channels = 0;
        // The reference uses the same block size as the LV2 run it is compared with.
        Samples const reference = vst(block, channels);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(lv2_channels, channels);
        // An empty string from first_difference means every sample matches.
        EXPECT_EQ(first_difference(lv2, reference, channels), "") << "block " << block;
    }
};

// lv2apply runs one frame at a time and passes no features at all.
TEST_P(DebianHosts, Lv2ApplyRendersTheVst2BuildsBits) {
    if (!foreign_hosts_can_load()) GTEST_SKIP() << "lv2apply cannot load libraries built with sanitizers";
    require("lv2apply", "lilv-utils");
    std::string command = "lv2apply -i '" + input + "' -o '" + scratch.file("apply.wav") + "'";
    // Port values go in by symbol, one -c option each.
    for (auto const& [symbol, value] : GetParam().ports) command += " -c " + symbol + " " + value;
    Outcome const r = run(command + " " + lv2::plugin_uri(GetParam().plugin));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    int channels = 0;
    Samples const out = read_samples(scratch.file("apply.wav"), channels);
    // Block 1, because lv2apply processes one frame per run.
    expect_same(out, channels, 1);
}

TEST_P(DebianHosts, Lv2FileRendersTheVst2BuildsBits) {
    if (!foreign_hosts_can_load()) GTEST_SKIP() << "lv2file cannot load libraries built with sanitizers";
    require("lv2file", "lv2file");
    // Several block sizes, 433 among them, which is not a power of two.
    for (int block : {64, 512, 433}) {
        std::string command = "lv2file -i '" + input + "' -o '" + scratch.file("file.wav") + "' -b " +
                              std::to_string(block) + " --ignore-clipping";
        // Port values go in as symbol:value pairs.
        for (auto const& [symbol, value] : GetParam().ports) command += " -p " + symbol + ":" + value;
        Outcome const r = run(command + " " + lv2::plugin_uri(GetParam().plugin));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        int channels = 0;
        Samples const out = read_samples(scratch.file("file.wav"), channels);
        // file.wav is rewritten on each pass and read back before the next one.
        expect_same(out, channels, block);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DebianHosts, ::testing::ValuesIn(render_cases),
                         [](auto const& case_info) { return case_info.param.plugin; });

}  // namespace
