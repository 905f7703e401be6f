// The CLAP build renders the very bits of the VST 2.4 build: every plug-in, a
// table of settings (tempo or none), several block sizes, float and double.
#include <gtest/gtest.h>

#include <cstring>

#include "reference.hpp"

namespace zem::clap_test {
namespace {

// 12000 frames put the test signal's impulse at frame 9000, leaving 3000 frames of tail.
constexpr std::size_t kFrames = 12000;

struct Case {
    std::string plugin;
    Settings settings;
    std::size_t block;
};

// Crosses each plug-in's settings with block sizes 1, 333 and 4096. Neither 333 nor 4096 divides
// 12000, so their last blocks are 12 and 3808 frames.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (auto const& plugin : all_plugins())
        for (auto const& s : settings_for(plugin))
            for (std::size_t block : {std::size_t{1}, std::size_t{333}, std::size_t{4096}})
                cases.push_back({plugin, s, block});
    return cases;
}

// Compares raw bytes rather than using ==, so 0.0 against -0.0 fails and two NaNs with equal bits
// pass. The message names the first differing channel and frame.
template <class T>
::testing::AssertionResult same_bits(Channels<T> const& a, Channels<T> const& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " channels";
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return ::testing::AssertionFailure() << "channel " << c << " length";
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(T)) != 0)
                return ::testing::AssertionFailure()
                       << "channel " << c << " frame " << i << ": " << a[c][i] << " vs " << b[c][i];
    }
    return ::testing::AssertionSuccess();
}

class IdenticalBits : public ::testing::TestWithParam<Case> {
protected:
    template <class T>
    void check() {
        Case const& c = GetParam();
        auto const input = test_signal(kFrames);
        zem::host::Instance vst{vst_path(c.plugin)};
        vst.host().set_tempo(c.settings.tempo);
        vst.set_sample_rate(44100.0f);
        vst.set_block_size(static_cast<int>(c.block));
        vst.resume();
        Plugin clap{c.plugin};
        ASSERT_TRUE(clap.activate(44100.0, 1, static_cast<std::uint32_t>(c.block)));
        auto const plain = apply_settings(clap, vst, c.settings.values);
        auto const want = render_vst<T>(vst, input, c.block);
        auto const got = render_clap<T>(clap, input, c.block, plain, c.settings.tempo);
        EXPECT_TRUE(same_bits(want, got));
        // The latency reported by each edition must be the same number of frames.
        EXPECT_EQ(vst.initial_delay(), static_cast<int>(clap.latency()->get(clap.raw())));
    }
};

TEST_P(IdenticalBits, Float) { check<float>(); }
TEST_P(IdenticalBits, Double) { check<double>(); }

// Test names keep only letters, digits and underscores: 'Echolane_eighths-110_333' becomes
// 'Echolane_eighths_110_333'.
INSTANTIATE_TEST_SUITE_P(Suite, IdenticalBits, ::testing::ValuesIn(all_cases()), [](auto const& case_info) {
    Case const& c = case_info.param;
    std::string name = c.plugin + "_" + c.settings.label + "_" + std::to_string(c.block);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Events are sample-accurate: a change at frame 100 of a block sounds like the
// VST 2.4 build given the block in two parts with the change between them.
TEST(SampleAccurate, AChangeInsideABlockSplitsItThere) {
    for (std::string const plugin : {"Softedge", "Slopecut", "Stereokit"}) {
        SCOPED_TRACE(plugin);
        auto const input = test_signal(1024);
        Settings const s = settings_for(plugin)[0];
        zem::host::Instance vst{vst_path(plugin)};
        vst.host().set_tempo(120.0);
        vst.set_sample_rate(44100.0f);
        vst.resume();
        Plugin clap{plugin};
        ASSERT_TRUE(clap.activate());
        // The settings reach the VST 2.4 build after its first 100 frames.
        std::vector<std::vector<double>> head{{input[0].begin(), input[0].begin() + 100},
                                              {input[1].begin(), input[1].begin() + 100}};
        std::vector<std::vector<double>> tail{{input[0].begin() + 100, input[0].end()},
                                              {input[1].begin() + 100, input[1].end()}};
        // The first settings entry is used. The VST instance renders 100 frames at its defaults,
        // takes the settings, then renders the other 924 frames in one block. The CLAP instance
        // renders all 1024 frames in one block, with the events at frame 100.
        auto want = render_vst<float>(vst, head, 100);
        auto const plain = apply_settings(clap, vst, s.values);
        auto const rest = render_vst<float>(vst, tail, tail[0].size());
        for (std::size_t c = 0; c < want.size(); ++c) want[c].insert(want[c].end(), rest[c].begin(), rest[c].end());
        auto const got = render_clap<float>(clap, input, input[0].size(), plain, 120.0, 100);
        EXPECT_TRUE(same_bits(want, got));
    }
}

}  // namespace
}  // namespace zem::clap_test
