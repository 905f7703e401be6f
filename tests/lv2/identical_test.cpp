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
#include "settings_table.hpp"

namespace {

using namespace zem::test;

struct Param {
    std::size_t index;
    int block;
};

class Identical : public ::testing::TestWithParam<Param> {};

TEST_P(Identical, SameBitsAndSameStateAsTheVst2Build) {
    TableCase const& c = settings_table[GetParam().index];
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
    for (std::size_t i = 0; i < settings_table.size(); ++i)
        for (int b : table_blocks) out.push_back({i, b});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, Identical, ::testing::ValuesIn(all_params()), [](auto const& case_info) {
    TableCase const& c = settings_table[case_info.param.index];
    // The case's number within its plug-in, so names stay stable as cases are added.
    std::size_t n = 0;
    for (std::size_t i = 0; i < case_info.param.index; ++i) n += settings_table[i].plugin == c.plugin;
    return c.plugin + "_" + std::to_string(n) + "_block" + std::to_string(case_info.param.block);
});

}  // namespace
