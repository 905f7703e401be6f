// For the same settings, block sizes and time information, every plug-in's LV2
// build renders the same bits as its VST 2.4 build, and stores the same state.
// The VST 2.4 instance gets its settings as a host's text entry, the LV2 one as
// the port values a host writes, starting from the defaults the bundle's Turtle
// declares: a wrong default, range or scale point shows up here too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cross.hpp"
#include "lv2_host.hpp"

namespace {

using namespace zem::test;

struct Case {
    std::string plugin;
    std::vector<std::string> settings;
    std::optional<double> tempo;  // the host's; none: no time information
};

std::vector<Case> const cases{
    {"Slopecut", {}, {}},
    {"Slopecut", {"Type=HP", "Order=24dB", "Edge=Sharp", "Cutoff=400"}, {}},
    {"Slopecut", {"Order=6dB", "Cutoff=2500.5"}, {}},
    {"Slopecut", {"Order=12dB", "Edge=Soft", "Cutoff=19999"}, {}},
    {"Echolane", {}, 120.0},
    {"Echolane", {"Delay Factor L=1.2", "Delay Factor R=0.9", "Feedback=-18", "Wet=-6"}, {}},
    {"Echolane", {"Delay Base=1/8 note", "Ping Pong=L+R In", "Feedback=-6", "High Cut=5000", "Wet=-3"}, 110.0},
    {"Echolane", {"Delay Base=1/8 note", "Delay Factor L=0.5", "Feedback=-12"}, {}},
    {"Echolane",
     {"Delay Factor L=0.3", "Feedback=-9", "Mod Depth=70", "Mod Rate=0.6", "Mod Wave=Sine", "Mod Stereo=On"},
     {}},
    {"Echolane", {"Delay Link=On", "Delay Factor L=0.37", "Low Cut=150", "Input=Mono", "Width=150", "Dry=-oo"}, {}},
    {"Stereokit", {}, {}},
    {"Stereokit", {"Delay Link=Off", "Delay R=12"}, {}},
    {"Stereokit", {"Delay L=-20"}, {}},
    {"Stereokit", {"Width=30", "Pan=-40", "Gain=-6.5"}, {}},
    {"Stereokit", {"Flip L-R=On", "Invert L=On", "Delay Link=Off", "Delay L=3.3", "Delay R=-7.1"}, {}},
    {"Tonewarp", {}, {}},
    {"Tonewarp", {"Detune=7"}, {}},
    {"Tonewarp", {"Detune=-12", "Window Size=80"}, {}},
    {"Tonewarp", {"Detune=3.25", "Window Mode=Random", "Window Size=30", "Overlap=80"}, {}},
    {"Choralis", {}, {}},
    {"Choralis", {"Depth=3", "Stereo=On", "Wet=-3"}, {}},
    {"Choralis", {"Fast LFO=Off", "Depth=2", "Dry=-oo"}, {}},
    {"Bitgrind", {}, {}},
    {"Bitgrind", {"Resolution=8"}, {}},
    {"Bitgrind", {"Resolution=6", "Decimate=8000"}, {}},
    {"Bitgrind", {"Resolution=3.3", "Decimate=333.3"}, {}},
    {"Bandfork", {}, {}},
    {"Bandfork", {"Splite Freq 1=250", "Splite Freq 2=2500"}, {}},
    {"Bandfork", {"Splite Freq 1=800"}, {}},
    {"Softedge", {}, {}},
    {"Softedge", {"Gain=6", "Knee=80"}, {}},
    {"Softedge", {"Gain=18", "Knee=0", "Volume=-12"}, {}},
    {"Softedge", {"Gain=9", "Asymmetry=60", "Volume=-3"}, {}},
};

std::vector<int> const blocks{1, 64, 512, 433};

struct Param {
    std::size_t index;
    int block;
};

class Identical : public ::testing::TestWithParam<Param> {};

TEST_P(Identical, SameBitsAndSameStateAsTheVst2Build) {
    Case const& c = cases[GetParam().index];
    int const block = GetParam().block;
    double const rate = 48000.0;
    auto const settings = cross::parse_settings(c.settings);
    auto const input = cross::test_signal(24000);

    zem::host::Instance vst{cross::vst_path(c.plugin)};
    vst.set_sample_rate(static_cast<float>(rate));
    vst.set_block_size(block);
    vst.host().set_tempo(c.tempo);
    for (auto const& s : settings) cross::set_vst(vst, s);

    lv2::Plugin plugin{c.plugin, rate};
    ASSERT_TRUE(plugin.instantiated());
    for (auto const& s : settings) cross::set_lv2(plugin, s);
    if (c.tempo) plugin.send_position(*c.tempo);
    plugin.activate();

    auto const expected = cross::render_vst(vst, input, block);
    auto const got = lv2::render(plugin, input, static_cast<std::uint32_t>(block));
    EXPECT_EQ(cross::first_difference(got, expected), "");

    lv2::State state;
    ASSERT_EQ(plugin.save(state), LV2_STATE_SUCCESS);
    EXPECT_EQ(plugin.bank(state), vst.get_chunk(false)) << "the settings stored differ";
    if (auto const latency = plugin.latency()) {
        EXPECT_EQ(*latency, static_cast<float>(vst.initial_delay()));
    }
}

std::vector<Param> all_params() {
    std::vector<Param> out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (int b : blocks) out.push_back({i, b});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, Identical, ::testing::ValuesIn(all_params()), [](auto const& case_info) {
    Case const& c = cases[case_info.param.index];
    // The case's number within its plug-in, so names stay stable as cases are added.
    std::size_t n = 0;
    for (std::size_t i = 0; i < case_info.param.index; ++i) n += cases[i].plugin == c.plugin;
    return c.plugin + "_" + std::to_string(n) + "_block" + std::to_string(case_info.param.block);
});

}  // namespace
