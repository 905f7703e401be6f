// What a CLAP host learns of each plug-in before it processes: the library's
// exports, the factory's descriptor, the parameters and the audio ports.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "reference.hpp"

namespace zem::clap_test {
namespace {

// A fixture with no state of its own; each TEST_P below runs once for every name `all_plugins()`
// returns.
class EveryPlugin : public ::testing::TestWithParam<std::string> {};

// The cast through `unsigned char` keeps `std::tolower` defined for bytes above 127. The
// descriptor test uses it to build the expected id: "Slopecut" becomes "slopecut".
std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

TEST_P(EveryPlugin, ExportsClapEntryOnly) {
    std::set<std::string> const linker{"_init", "_fini", "_edata", "_end", "__bss_start"};
    // Single quotes keep a path with spaces as one shell word. If nm fails, its stderr is
    // discarded and nothing is read, so the final comparison fails on an empty list instead.
    std::string const command = "nm -D --defined-only '" + clap_path(GetParam()) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines that do not split into address, type and name are skipped.
        if (!(fields >> address >> type >> name)) continue;
        // nm marks GNU unique symbols with type "u". glibc will not unload a library that holds
        // one, so none may appear.
        EXPECT_NE(type, "u") << "GNU unique symbol " << name;
        // Symbols the linker always emits are dropped. Each remaining name keeps its type, so the
        // comparison below checks the kind of symbol as well as its name.
        if (!linker.count(name)) exported.push_back(name + " (" + type + ")");
    }
    pclose(pipe);
    // A data symbol, as hosts read it.
    EXPECT_EQ(exported, std::vector<std::string>{"clap_entry (D)"});
}

// The suite's families of features, by plug-in: what a browser files it under.
std::map<std::string, std::vector<std::string>> const expected_features{
    {"Slopecut", {"audio-effect", "filter", "stereo"}},
    {"Echolane", {"audio-effect", "delay", "stereo"}},
    {"Stereokit", {"audio-effect", "utility", "mixing", "stereo"}},
    {"Tonewarp", {"audio-effect", "pitch-shifter", "stereo"}},
    {"Choralis", {"audio-effect", "chorus", "stereo"}},
    {"Bitgrind", {"audio-effect", "distortion", "stereo"}},
    {"Bandfork", {"audio-effect", "utility", "filter", "stereo"}},
    {"Softedge", {"audio-effect", "distortion", "stereo"}},
};

TEST_P(EveryPlugin, DescriptorNamesThePluginAndItsPlace) {
    Library lib{clap_path(GetParam())};
    EXPECT_GE(lib.entry()->clap_version.major, 1u);
    auto const* f = lib.factory();
    // The factory must hold exactly one plug-in. Index 1 is then one past the end and must give
    // null.
    ASSERT_EQ(f->get_plugin_count(f), 1u);
    auto const* d = lib.descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    // The id is the vendor prefix plus the lowercased name, for example "com.kelderwick.slopecut".
    EXPECT_EQ(std::string(d->id), "com.kelderwick." + lower(GetParam()));
    EXPECT_EQ(std::string(d->name), GetParam());
    EXPECT_EQ(std::string(d->vendor), "Kelderwick Engineering");
    EXPECT_EQ(std::string(d->version), ZEM_PROJECT_VERSION);
    EXPECT_GT(std::strlen(d->description), 20u);
    std::vector<std::string> features;
    // `features` is a null-terminated array. A null pointer yields an empty list, which then fails
    // against the table.
    for (auto const* const* p = d->features; p && *p; ++p) features.push_back(*p);
    // `at` throws for a plug-in missing from the table, and gtest reports that as a failure.
    EXPECT_EQ(features, expected_features.at(GetParam()));
    // Unknown factories and plug-in ids give nothing.
    EXPECT_EQ(lib.entry()->get_factory("clap.preset-discovery-factory/2"), nullptr);
    Host host;
    EXPECT_EQ(f->create_plugin(f, host.record(), "com.kelderwick.other"), nullptr);
}

// Loads each library in turn. `insert` returns false in `.second` when an id is already present.
TEST(Suite, EveryPluginHasItsOwnId) {
    std::set<std::string> ids;
    for (auto const& name : all_plugins()) {
        Library lib{clap_path(name)};
        EXPECT_TRUE(ids.insert(lib.descriptor()->id).second) << name;
    }
}

// Parameters: the stable identifiers the chunks store, ranges, defaults and
// steps from the tables, and the VST 2.4 build's names and displays.
TEST_P(EveryPlugin, ParametersMatchTheVst2Build) {
    Plugin clap{GetParam()};
    zem::host::Instance vst{vst_path(GetParam())};
    // Both builds must expose the same number of parameters, because positions `k` are matched one
    // to one below.
    ASSERT_EQ(static_cast<int>(clap.count()), vst.num_params());
    std::set<clap::clap_id> ids;
    for (std::uint32_t k = 0; k < clap.count(); ++k) {
        clap::clap_param_info_t const info = clap.info(k);
        SCOPED_TRACE(info.name);
        EXPECT_TRUE(ids.insert(info.id).second);
        EXPECT_EQ(std::string(info.name), vst.param_name(static_cast<int>(k)));
        EXPECT_TRUE(info.flags & clap::param_is_automatable);
        EXPECT_LT(info.min_value, info.max_value);
        EXPECT_GE(info.default_value, info.min_value);
        EXPECT_LE(info.default_value, info.max_value);
        // A new instance shows its default, as the VST 2.4 build does.
        EXPECT_EQ(clap.value(info.id), info.default_value);
        EXPECT_EQ(clap.text(info.id, info.default_value), vst.param_display(static_cast<int>(k)));
        if (info.flags & clap::param_is_stepped) {
            // Stepped ranges must be whole numbers, so that stepping by 1.0 from `min_value` in
            // the next test lands on every step and on `max_value`.
            EXPECT_EQ(info.min_value, std::floor(info.min_value));
            EXPECT_EQ(info.max_value, std::floor(info.max_value));
        }
    }
    // `count()` is one past the last valid index, so this must fail before the null pointer is
    // touched.
    EXPECT_FALSE(clap.params()->get_info(clap.raw(), clap.count(), nullptr));
}

// Each stepped value, and numbers across the range, show as the VST 2.4
// build shows what it stored; what is shown reads back exactly.
TEST_P(EveryPlugin, TextsAreTheVst2DisplaysAndReadBack) {
    Plugin clap{GetParam()};
    zem::host::Instance vst{vst_path(GetParam())};
    for (std::uint32_t k = 0; k < clap.count(); ++k) {
        clap::clap_param_info_t const info = clap.info(k);
        int const i = static_cast<int>(k);
        SCOPED_TRACE(info.name);
        if (info.flags & clap::param_is_stepped) {
            for (double v = info.min_value; v <= info.max_value; v += 1.0) {
                // Maps the step to the VST build's 0..1 scale. For a range of 0 to 3, v = 2 gives
                // 2/3.
                vst.set_parameter(i, static_cast<float>((v - info.min_value) / (info.max_value - info.min_value)));
                std::string const shown = vst.param_display(i);
                EXPECT_EQ(clap.text(info.id, v), shown);
                EXPECT_EQ(clap.parse(info.id, shown), v) << shown;
            }
            if (info.flags & clap::param_is_enum) {
                // An enum must offer at least two choices.
                EXPECT_GT(info.max_value, 0.0);
            }
            continue;
        }
        // Fractions of the range, including values just inside each end, where rounding of the
        // display differs most.
        for (double f : {0.0, 0.0004, 0.013, 0.25, 0.5, 0.77, 0.9996, 1.0}) {
            char number[64];
            // Nine significant digits let the VST build read back the same float the text came
            // from.
            std::snprintf(number, sizeof number, "%.9g", info.min_value + f * (info.max_value - info.min_value));
            ASSERT_EQ(vst.string_to_parameter(i, number), 1) << number;
            std::string const shown = vst.param_display(i);
            std::optional<double> const v = clap.parse(info.id, number);
            ASSERT_TRUE(v) << number;
            EXPECT_EQ(clap.text(info.id, *v), shown) << number;
            // The display's text, with or without its unit, stands for a value that shows the same.
            std::optional<double> const again = clap.parse(info.id, shown);
            ASSERT_TRUE(again) << shown;
            EXPECT_EQ(clap.parse(info.id, clap.text(info.id, *again)), again);
            // A display ending in a digit carries no unit, so appending the VST label checks that
            // the parser accepts a trailing unit.
            if (std::isdigit(static_cast<unsigned char>(shown.back()))) {
                EXPECT_EQ(clap.parse(info.id, shown + " " + vst.param_label(i)), again) << shown;
            }
        }
        // Numbers read exactly, without a round trip through a float.
        double const inside = info.min_value + 0.3 * (info.max_value - info.min_value);
        char exact[64];
        // Seventeen significant digits print a double exactly. An exact match therefore proves
        // `parse` never narrows to float.
        std::snprintf(exact, sizeof exact, "%.17g", inside);
        EXPECT_EQ(clap.parse(info.id, exact), inside);
        EXPECT_FALSE(clap.parse(info.id, "loud"));
        EXPECT_FALSE(clap.parse(info.id, ""));
    }
}

// Values set through the format read back as given (within the range) and
// clamp at its ends; unknown identifiers change nothing.
TEST_P(EveryPlugin, ValuesSetReadBackAndClamp) {
    Plugin clap{GetParam()};
    for (std::uint32_t k = 0; k < clap.count(); ++k) {
        clap::clap_param_info_t const info = clap.info(k);
        SCOPED_TRACE(info.name);
        // A stepped midpoint could be fractional, so `max_value` serves as a value known to be
        // exact.
        double const mid = (info.flags & clap::param_is_stepped) ? info.max_value
                                                                 : 0.5 * (info.min_value + info.max_value);
        clap.set(info.id, mid);
        EXPECT_EQ(clap.value(info.id), mid);
        // Values 1000 beyond each end must clamp to that end.
        clap.set(info.id, info.max_value + 1000.0);
        EXPECT_EQ(clap.value(info.id), info.max_value);
        clap.set(info.id, info.min_value - 1000.0);
        EXPECT_EQ(clap.value(info.id), info.min_value);
    }
    std::vector<double> const before = clap.values();
    // Identifier 999 is assumed to name no parameter. All values are compared before and after to
    // show that nothing moved.
    clap.set(999, 1.0);
    EXPECT_EQ(clap.values(), before);
    double v = 0.0;
    EXPECT_FALSE(clap.params()->get_value(clap.raw(), 999, &v));
}

// One stereo input; one stereo output, or Bandfork's three named by band.
TEST_P(EveryPlugin, AudioPorts) {
    Plugin clap{GetParam()};
    auto const* ports = clap.ports();
    // Exactly one input port. Its details are checked after the output loop.
    ASSERT_EQ(ports->count(clap.raw(), true), 1u);
    std::vector<std::string> names;
    for (std::uint32_t p = 0; p < ports->count(clap.raw(), false); ++p) {
        clap::clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(clap.raw(), p, false, &info));
        // Output port ids must equal their index, and only port 0 may carry the main flag.
        EXPECT_EQ(info.id, p);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        EXPECT_TRUE(info.flags & clap::audio_port_supports_64bits);
        EXPECT_EQ((info.flags & clap::audio_port_is_main) != 0, p == 0);
        names.push_back(info.name);
    }
    clap::clap_audio_port_info_t in{};
    ASSERT_TRUE(ports->get(clap.raw(), 0, true, &in));
    EXPECT_STREQ(in.name, "In");
    EXPECT_TRUE(in.flags & clap::audio_port_is_main);
    // With one input, index 1 is past the end.
    EXPECT_FALSE(ports->get(clap.raw(), 1, true, &in));
    std::vector<std::string> const expected =
        GetParam() == "Bandfork" ? std::vector<std::string>{"Low", "Mid", "High"} : std::vector<std::string>{"Out"};
    EXPECT_EQ(names, expected);
}

// The lambda names each instance after its plug-in, so failures read as
// "Suite/EveryPlugin.AudioPorts/Bandfork".
INSTANTIATE_TEST_SUITE_P(Suite, EveryPlugin, ::testing::ValuesIn(all_plugins()),
                         [](auto const& case_info) { return case_info.param; });

}  // namespace
}  // namespace zem::clap_test
