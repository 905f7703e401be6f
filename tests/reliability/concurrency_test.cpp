// A host's editor or automation thread writes and reads parameters (and asks for
// display texts) while the audio thread processes, as the interface allows. For a
// couple of seconds per plug-in: no crash and only finite output. The audio
// thread automates too, as hosts do with recorded automation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "rig.hpp"

namespace {

using namespace reliability;

// Bounded by both time and count: a slow sanitizer build ends on the count.
constexpr auto run_time = std::chrono::milliseconds(2000);
constexpr long max_blocks = 200000;

class Concurrency : public ::testing::TestWithParam<std::string> {};

TEST_P(Concurrency, ParametersFromAnotherThreadWhileProcessing) {
    Instance plugin{plugin_path(GetParam())};
    plugin.set_sample_rate(48000.0f);
    plugin.host().set_tempo(120.0);
    plugin.resume();
    int const params = plugin.num_params();
    zem::vst::AEffect* const e = plugin.effect();

    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::atomic<bool> out_of_range{false};
    std::thread editor([&] {
        std::mt19937 rng(0x5EED0008u);
        char text[zem::vst::kParamTextSize];
        while (!stop.load(std::memory_order_relaxed)) {
            int const k = static_cast<int>(rng() % static_cast<unsigned>(params));
            e->setParameter(e, k, random_normalized(rng));
            float const v = e->getParameter(e, static_cast<int>(rng() % static_cast<unsigned>(params)));
            if (!(v >= 0.0f && v <= 1.0f)) out_of_range = true;
            e->dispatcher(e, zem::vst::effGetParamDisplay, k, 0, text, 0.0f);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    });

    int const channels = plugin.num_outputs() > 2 ? plugin.num_outputs() : 2;
    Buffers<float> in(channels, 256), out(channels, 256);
    std::mt19937 rng(0x5EED0009u);
    long blocks = 0;
    long bad_block = -1;
    auto const start = std::chrono::steady_clock::now();
    while (blocks < max_blocks && std::chrono::steady_clock::now() - start < run_time) {
        int const frames = 1 + static_cast<int>(rng() % 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                in[c][static_cast<std::size_t>(i)] = static_cast<float>(test_sample(c, blocks * 256 + i));
        if (rng() % 8 == 0) e->setParameter(e, static_cast<int>(rng() % static_cast<unsigned>(params)), random_normalized(rng));
        e->processReplacing(e, in.pointers(), out.pointers(), frames);
        if (bad_block < 0 && !all_finite(out, frames)) bad_block = blocks;
        ++blocks;
    }
    stop = true;
    editor.join();

    EXPECT_EQ(bad_block, -1) << "non-finite output in block " << bad_block << " of " << blocks;
    EXPECT_FALSE(out_of_range) << "getParameter left [0, 1]";
    EXPECT_GT(writes.load(), 0);
    RecordProperty("blocks", std::to_string(blocks));
    RecordProperty("parameter_writes", std::to_string(writes.load()));
}

// One parameter swept from another thread, jumping between its extremes and
// random values, at a few fixed settings of the others: a change that is written
// in several steps (a filter's coefficient set) must never be seen half-done in a
// way that makes the processing blow up.
TEST_P(Concurrency, OneParameterSweptFromAnotherThread) {
    constexpr auto sweep_time = std::chrono::milliseconds(100);
    Instance plugin{plugin_path(GetParam())};
    int const params = plugin.num_params();
    zem::vst::AEffect* const e = plugin.effect();
    int const channels = plugin.num_outputs() > 2 ? plugin.num_outputs() : 2;
    Buffers<float> in(channels, 64), out(channels, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i) in[c][static_cast<std::size_t>(i)] = static_cast<float>(test_sample(c, i));

    Setting defaults(static_cast<std::size_t>(params));
    for (int k = 0; k < params; ++k) defaults[static_cast<std::size_t>(k)] = plugin.get_parameter(k);

    // Not all at 1: that puts Echolane's Feedback at 0 dB, a loop that sustains
    // by design, where the transient of a filter redesigned every block adds up
    // pass after pass without ever decaying. That is the design, not a torn
    // change; 0.9 keeps every control near its top with a loop that decays.
    for (float const base : {0.9f, 0.5f, -1.0f}) {  // -1: the defaults
        for (int swept = 0; swept < params; ++swept) {
            plugin.set_sample_rate(48000.0f);
            apply_setting(plugin, base >= 0.0f ? uniform_setting(params, base) : defaults);
            plugin.resume();
            std::atomic<bool> stop{false};
            std::thread editor([&] {
                std::mt19937 rng(0x5EED000Au + static_cast<unsigned>(swept));
                while (!stop.load(std::memory_order_relaxed)) {
                    float const v = rng() % 2 ? static_cast<float>(rng() % 2)
                                              : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                    e->setParameter(e, swept, v);
                }
            });
            long blocks = 0;
            long bad_block = -1;
            auto const start = std::chrono::steady_clock::now();
            while (bad_block < 0 && blocks < max_blocks && std::chrono::steady_clock::now() - start < sweep_time) {
                e->processReplacing(e, in.pointers(), out.pointers(), 64);
                if (!all_finite(out, 64)) bad_block = blocks;
                ++blocks;
            }
            stop = true;
            editor.join();
            EXPECT_EQ(bad_block, -1) << GetParam() << ": parameter " << swept << " (" << plugin.param_name(swept)
                                     << ") swept with the others at "
                                     << (base < 0.0f ? std::string("their defaults") : std::to_string(base))
                                     << ": non-finite output in block " << bad_block;
            // Whatever happened, the next sweep starts from a clean state.
            plugin.suspend();
            plugin.resume();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, Concurrency, ::testing::ValuesIn(all_plugins()), test_name);

}  // namespace
