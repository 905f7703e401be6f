// Hosts that do what the interface allows but few expect: processing before any
// sample rate, blocks of 0 and 1 frames, sample rates changing between blocks,
// the same buffers for input and output, closing right after creation, creating
// and destroying instances and libraries by the hundred, and no host callback at
// all. Leaks show in the sanitizer build (LeakSanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rig.hpp"

namespace {

using namespace reliability;

class HostileHost : public ::testing::TestWithParam<std::string> {
protected:
    std::string const& name() const { return GetParam(); }
};

template <class T>
bool all_finite_rendering(Rendering<T> const& r) {
    for (auto const& channel : r)
        if (!all_finite(channel)) return false;
    return true;
}

// Where two fresh instances may differ (a per-instance random draw), renderings
// are compared for finiteness only.
template <class T>
void expect_same_rendering(bool det, Rendering<T> const& a, Rendering<T> const& b) {
    EXPECT_TRUE(all_finite_rendering(a));
    EXPECT_TRUE(all_finite_rendering(b));
    if (det) {
        EXPECT_EQ(max_difference(a, b), 0.0) << "renderings differ";
    }
}

TEST_P(HostileHost, ProcessingBeforeAnySampleRateRunsAt44100) {
    bool const det = deterministic(name());
    Instance early{plugin_path(name())};  // no rate, no resume: straight to audio
    auto reference = fresh(name());
    Plan const plan{{333}, false};
    expect_same_rendering(det, render<float>(early, 20000, plan), render<float>(*reference, 20000, plan));
    Instance early_double{plugin_path(name())};
    EXPECT_TRUE(all_finite_rendering(render<double>(early_double, 20000, plan)));
}

// A block of 0 frames lets no time pass. Work a plug-in does once per block
// (Echolane renormalizes its sine and re-checks its delay glide even for an
// empty block) may move the output by rounding, never by more.
TEST_P(HostileHost, ZeroFrameBlocksLetNoTimePass) {
    std::mt19937 rng(0x5EED0003u);
    for (int round = 0; round < 4; ++round) {
        Setting const setting = round == 0 ? Setting{} : random_setting(Instance(plugin_path(name())).num_params(), rng);
        SCOPED_TRACE(describe(setting));
        bool const det = deterministic(name(), setting);
        auto with_zeros = fresh(name(), setting);
        auto without = fresh(name(), setting);
        auto const a = render<float>(*with_zeros, 30000, {{0, 0, 700, 0, 1, 0, 0, 256}, false});
        auto const b = render<float>(*without, 30000, {{700, 1, 256}, false});
        auto const c = render<double>(*with_zeros, 30000, {{0, 129, 0}, false});
        auto const d = render<double>(*without, 30000, {{129}, false});
        EXPECT_TRUE(all_finite_rendering(a) && all_finite_rendering(b));
        EXPECT_TRUE(all_finite_rendering(c) && all_finite_rendering(d));
        if (det) {
            EXPECT_LE(max_difference(a, b), 1e-6);  // float outputs: a few units in the last place
            EXPECT_LE(max_difference(c, d), 1e-12);
        }
    }
}

// Single frames against whole blocks, once both instances have run a second in
// the same large blocks. Work done once per block (the tempo query, an
// oscillator's renormalization) may round differently, so the two need only
// agree closely, not to the bit. The warm-up matters for Echolane: after
// creation its delay glides up from 0 and snaps to the target at the first block
// start within half a sample, so block sizes shift that snap by a fraction of a
// sample during the first few hundred milliseconds, as designed.
TEST_P(HostileHost, OneFrameBlocksAgreeWithLargeBlocks) {
    std::mt19937 rng(0x5EED0004u);
    for (int round = 0; round < 3; ++round) {
        Setting const setting = round == 0 ? Setting{} : random_setting(Instance(plugin_path(name())).num_params(), rng);
        SCOPED_TRACE(describe(setting));
        bool const det = deterministic(name(), setting);
        auto single = fresh(name(), setting);
        auto large = fresh(name(), setting);
        (void)render<double>(*single, 44100, {{4096}, false});
        (void)render<double>(*large, 44100, {{4096}, false});
        auto const a = render<double>(*single, 22050, {{1}, false});
        auto const b = render<double>(*large, 22050, {{4096}, false});
        EXPECT_TRUE(all_finite_rendering(a));
        EXPECT_TRUE(all_finite_rendering(b));
        if (det) {
            EXPECT_LT(max_difference(a, b), 1e-9);
        }
    }
}

TEST_P(HostileHost, InPlaceProcessingMatchesSeparateBuffers) {
    std::mt19937 rng(0x5EED0005u);
    for (int round = 0; round < 4; ++round) {
        Setting const setting = round == 0 ? Setting{} : random_setting(Instance(plugin_path(name())).num_params(), rng);
        SCOPED_TRACE(describe(setting));
        bool const det = deterministic(name(), setting);
        auto in_place = fresh(name(), setting);
        auto separate = fresh(name(), setting);
        expect_same_rendering(det, render<float>(*in_place, 20000, {{512, 77}, true}),
                              render<float>(*separate, 20000, {{512, 77}, false}));
        expect_same_rendering(det, render<double>(*in_place, 20000, {{256}, true}),
                              render<double>(*separate, 20000, {{256}, false}));
    }
}

// Rates from 8 kHz to 384 kHz in random order between blocks, with invalid rates
// (rejected, nothing changes) mixed in, settings changing too, blocks of random
// length, in place or not.
TEST_P(HostileHost, SampleRateChangesBetweenBlocks) {
    constexpr float rates[] = {8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f,  44100.0f,
                               48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f, 384000.0f};
    constexpr float invalid[] = {0.0f, -44100.0f, 999.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
    std::mt19937 rng(0x5EED0006u);
    Instance plugin{plugin_path(name())};
    int const params = plugin.num_params();
    int const channels = plugin.num_outputs() > 2 ? plugin.num_outputs() : 2;
    Buffers<float> in(channels, 4096), out(channels, 4096);
    long n = 0;
    for (int step = 0; step < 80; ++step) {
        switch (rng() % 4) {
        case 0: EXPECT_EQ(plugin.set_sample_rate(invalid[rng() % std::size(invalid)]), 0); break;
        case 1: apply_setting(plugin, random_setting(params, rng)); break;
        default: {
            float const rate = rates[rng() % std::size(rates)];
            EXPECT_EQ(plugin.set_sample_rate(rate), 1) << rate;
            if (rng() % 2) plugin.resume();
        }
        }
        int const frames = static_cast<int>(rng() % 4097);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                in[c][static_cast<std::size_t>(i)] = static_cast<float>(c < 2 ? test_sample(c, n + i) : 0.0);
        bool const in_place = rng() % 2 == 0;
        Buffers<float>& target = in_place ? in : out;
        plugin.process(in.pointers(), target.pointers(), frames);
        ASSERT_TRUE(all_finite(target, frames)) << "step " << step;
        n += frames;
    }
}

TEST_P(HostileHost, CloseRightAfterCreation) {
    auto library = zem::host::Library::open(plugin_path(name()));
    for (int k = 0; k < 200; ++k) {
        zem::vst::AEffect* e = library->entry()(&zem::host::host_callback);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->dispatcher(e, zem::vst::effClose, 0, 0, nullptr, 0.0f), 1);
    }
    // And with no host callback at all.
    for (int k = 0; k < 50; ++k) {
        zem::vst::AEffect* e = library->entry()(nullptr);
        ASSERT_NE(e, nullptr);
        e->dispatcher(e, zem::vst::effClose, 0, 0, nullptr, 0.0f);
    }
}

// Many live instances at once, each working, all destroyed; then the library
// loaded and unloaded again and again.
TEST_P(HostileHost, ManyInstancesAndReloadsLeaveNothingBehind) {
    for (int round = 0; round < 3; ++round) {
        auto library = zem::host::Library::open(plugin_path(name()));
        std::vector<std::unique_ptr<Instance>> live;
        for (int k = 0; k < 24; ++k) {
            live.push_back(std::make_unique<Instance>(library));
            live.back()->set_sample_rate(k % 2 ? 48000.0f : 96000.0f);
            live.back()->resume();
        }
        for (auto& plugin : live) {
            auto const r = render<float>(*plugin, 1024, {{256}, false});
            EXPECT_TRUE(all_finite_rendering(r));
            (void)plugin->get_chunk(false);
        }
    }
    for (int k = 0; k < 30; ++k) {
        Instance plugin{plugin_path(name())};
        EXPECT_EQ(plugin.effect_name(), name());
    }
}

// A host that passes no callback: every request and all audio still work, also
// where a plug-in would ask the host for the tempo or report a change.
TEST_P(HostileHost, NoHostCallback) {
    auto library = zem::host::Library::open(plugin_path(name()));
    zem::vst::AEffect* e = library->entry()(nullptr);
    ASSERT_NE(e, nullptr);
    std::mt19937 rng(0x5EED0007u);
    int const channels = e->numOutputs > 2 ? e->numOutputs : 2;
    Buffers<float> in(channels, 512), out(channels, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i) in[c][static_cast<std::size_t>(i)] = static_cast<float>(test_sample(c, i));
    e->dispatcher(e, zem::vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, zem::vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < e->numParams; ++k) e->setParameter(e, k, random_normalized(rng));
        e->processReplacing(e, in.pointers(), out.pointers(), 512);
        EXPECT_TRUE(all_finite(out, 512));
    }
    e->dispatcher(e, zem::vst::effClose, 0, 0, nullptr, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Suite, HostileHost, ::testing::ValuesIn(all_plugins()), test_name);

}  // namespace
