// The audio thread's calls into a plug-in (processReplacing, processDoubleReplacing,
// setParameter, getParameter) never allocate, lock or enter the kernel, at any
// parameter setting and any accepted sample rate.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "audio_thread_guard.hpp"
#include "rig.hpp"
#include "zem/test/allocations.hpp"
#include "zem/test/precision.hpp"

namespace {

using namespace reliability;
using zem::test::Precision;

// Randomized settings per plug-in and rate; each gets a float and a double block
// of random length, its parameters written on the watched thread.
constexpr int settings_per_rate = 60;
constexpr float rates[] = {44100.0f, 8000.0f, 22050.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
// Block lengths are drawn with rng() % (max_block + 1), so any length from 0 to 2048 frames can
// occur, empty blocks included; the buffers below are sized to this bound, so a longer draw would
// overrun them.
constexpr int max_block = 2048;

class RealTime : public ::testing::TestWithParam<std::string> {};

// For each rate, the setup and the drawing of settings happen unwatched, and only the loop of
// apply_setting, process, process_double and get_parameter runs under the guard, so the test's own
// vectors and random draws never count against the plug-in.
TEST_P(RealTime, AudioThreadCallsNeitherAllocateNorLockNorEnterTheKernel) {
    // Without allocation counting a clean report would prove nothing, so the test skips; without
    // the syscall watch it only prints a note and still checks allocations and locks.
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    if (!syscall_watch_available()) std::printf("syscall user dispatch unavailable: system calls not watched\n");

    Instance plugin{plugin_path(GetParam())};
    int const params = plugin.num_params();
    // At least two channels, or every output when there are more; each channel is filled from
    // test_sample.
    int const channels = plugin.num_outputs() > 2 ? plugin.num_outputs() : 2;
    Buffers<float> in(channels, max_block), out(channels, max_block);
    Buffers<double> in_d(channels, max_block), out_d(channels, max_block);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < max_block; ++i) {
            in[c][static_cast<std::size_t>(i)] = static_cast<float>(test_sample(c, i));
            in_d[c][static_cast<std::size_t>(i)] = test_sample(c, i);
        }
    // The pointer arrays are taken once, before any watch starts, so the watched loop only hands
    // raw pointers to the plug-in.
    float** const in_f = in.pointers();
    float** const out_f = out.pointers();
    double** const in_dp = in_d.pointers();
    double** const out_dp = out_d.pointers();

    // A fixed seed draws the same tempos, settings and lengths on every run, so a failure repeats.
    std::mt19937 rng(0x5EED0001u);
    int checked = 0;
    for (float const rate : rates) {
        // A host's setup thread: rate, tempo, resume.
        ASSERT_EQ(plugin.set_sample_rate(rate), 1) << rate;
        // One draw in three gives tempo 0; otherwise 40 + rng() % 200 gives 40 to 239, e.g. a draw
        // of 95 gives 135.
        plugin.host().set_tempo(rng() % 3 == 0 ? 0.0 : 40.0 + static_cast<double>(rng() % 200));
        plugin.resume();

        // Draw every setting and block length before the watch starts.
        std::vector<Setting> settings;
        std::vector<int> lengths;
        for (int s = 0; s < settings_per_rate; ++s) {
            settings.push_back(random_setting(params, rng));
            // Two lengths per setting: index 2s for the float block, 2s + 1 for the double block,
            // 120 lengths per rate.
            lengths.push_back(static_cast<int>(rng() % (max_block + 1)));
            lengths.push_back(static_cast<int>(rng() % (max_block + 1)));
        }

        // Everything between here and stop() runs on this thread under the watch, apply_setting
        // included, so writing parameters is held to the same rule as processing.
        AudioThreadGuard guard;
        // Summing every parameter read keeps the reads from being discarded and lets a NaN or Inf
        // from getParameter fail the isfinite check.
        float sink = 0.0f;
        for (int s = 0; s < settings_per_rate; ++s) {
            apply_setting(plugin, settings[static_cast<std::size_t>(s)]);
            plugin.process(in_f, out_f, lengths[2 * static_cast<std::size_t>(s)]);
            plugin.process_double(in_dp, out_dp, lengths[2 * static_cast<std::size_t>(s) + 1]);
            for (int k = 0; k < params; ++k) sink += plugin.get_parameter(k);
        }
        AudioThreadReport const report = guard.stop();
        EXPECT_TRUE(report.clean()) << GetParam() << " at " << rate << " Hz: " << report.describe();
        EXPECT_TRUE(std::isfinite(sink));
        // With all seven rates passed, checked reaches 7 × 60 = 420, the figure recorded below.
        checked += settings_per_rate;
    }
    RecordProperty("randomized_settings", checked);
}

INSTANTIATE_TEST_SUITE_P(Suite, RealTime, ::testing::ValuesIn(all_plugins()), test_name);

// Each plug-in's own demanding case: settings entered as text (the rig checks that
// they took) or set directly, a host tempo, and parameters the audio thread
// automates between blocks, as a host plays back recorded automation. Blocks of one
// length and then an empty block, in float and in double, each on a fresh instance.
using Automation = float (*)(int block);

// One plug-in's scripted case: text settings, then normalized settings and a tempo, then `blocks`
// blocks of `block` frames with the automation applied between them.
struct Automated {
    char const* name;  // the plug-in and the case
    char const* plugin;
    std::vector<std::pair<char const*, char const*>> texts;
    std::vector<std::pair<char const*, float>> normalized;
    std::optional<double> tempo;
    int block;
    int blocks;
    // Each function maps the block index to a normalized value for the named parameter.
    std::vector<std::pair<char const*, Automation>> automation;
};

void PrintTo(Automated const& c, std::ostream* out) { *out << c.name; }

// Built anew on each call: seven listed cases plus one Echolane case per wave, nine in all.
std::vector<Automated> automated_cases() {
    std::vector<Automated> cases = {
        {"Slopecut_SharpLowPassCutoffSweep", "Slopecut", {{"Cutoff", "1000"}},
         {{"Type", 0.0f}, {"Order", 1.0f}, {"Edge", 1.0f}}, std::nullopt, 64, 16,
         {{"Cutoff", [](int b) { return static_cast<float>(b) / 16.0f; }}}},
        {"Stereokit_SplitDelaysWidthPan", "Stereokit",
         {{"Delay L", "-3"}, {"Delay R", "7"}, {"Width", "150"}, {"Pan", "20"}}, {{"Delay Link", 0.0f}},
         std::nullopt, 256, 8, {}},
        // Grains of 5 ms at random lengths, Detune jumping every block.
        {"Tonewarp_ShortRandomGrainsDetuneJumps", "Tonewarp", {{"Detune", "7"}, {"Window Size", "5"}},
         {{"Window Mode", 1.0f}}, std::nullopt, 500, 40,
         {{"Detune", [](int b) { return b % 2 ? 0.9f : 0.1f; }}}},
        {"Choralis_StereoDepthAndSpeedAutomated", "Choralis", {}, {{"Stereo", 1.0f}}, std::nullopt, 500, 20,
         {{"Depth", [](int b) { return static_cast<float>(b) / 20.0f; }},
          {"Fast LFO", [](int b) { return b % 3 ? 1.0f : 0.0f; }}}},
        {"Bitgrind_FractionalBitsDecimated", "Bitgrind", {{"Resolution", "3.7"}, {"Decimate", "7000"}}, {},
         std::nullopt, 512, 8, {}},
        // Crosses the two-band position on the way.
        {"Bandfork_CrossoversAutomated", "Bandfork", {}, {}, std::nullopt, 64, 16,
         {{"Splite Freq 2", [](int b) { return 1.0f - static_cast<float>(b % 2) * 0.5f; }},
          {"Splite Freq 1", [](int b) { return static_cast<float>(b) / 16.0f; }}}},
        {"Softedge_GainAutomated", "Softedge", {}, {}, std::nullopt, 64, 16,
         {{"Gain", [](int b) { return static_cast<float>(b) / 16.0f; }}}},
    };
    // Eighth-note delays at the host's tempo, every path of the loop in use, both LFO waves.
    for (char const* wave : {"0", "1"}) {
        // The first character of wave picks the name, "0" the triangle case and "1" the sine case;
        // both run 50 blocks of 256 frames at tempo 133.
        cases.push_back({wave[0] == '0' ? "Echolane_TempoSyncedTriangle" : "Echolane_TempoSyncedSine", "Echolane",
                         {{"Delay Base", "1"},
                          {"Feedback", "-2"},
                          {"Low Cut", "150"},
                          {"High Cut", "6000"},
                          {"Mod Depth", "60"},
                          {"Mod Wave", wave},
                          {"Ping Pong", "3"}},
                         {{"Delay Link", 1.0f}}, 133.0, 256, 50, {}});
    }
    return cases;
}

class RealTimeCase : public ::testing::TestWithParam<Automated> {
protected:
    template <class T>
    void check() {
        Automated const& c = GetParam();
        zem::test::Rig rig(c.plugin, 44100.0f);
        for (auto const& [parameter, text] : c.texts) rig.set(parameter, text);
        for (auto const& [parameter, n] : c.normalized) rig.set_normalized(parameter, n);
        rig->host().set_tempo(c.tempo);
        rig->resume();
        std::vector<std::pair<int, Automation>> automation;
        // Names are turned into indexes before the watch, so the watched loop passes only integers
        // to set_parameter.
        for (auto const& [parameter, f] : c.automation) automation.emplace_back(rig.index(parameter), f);

        Instance& plugin = rig.instance();
        // Sized by the larger of inputs and outputs, but only channels 0 and 1 get the test
        // signal.
        int const channels = std::max(plugin.num_inputs(), plugin.num_outputs());
        Buffers<T> in(channels, c.block), out(channels, c.block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.block; ++i) in[ch][static_cast<std::size_t>(i)] = static_cast<T>(test_sample(ch, i));
        T** const ip = in.pointers();
        T** const op = out.pointers();

        AudioThreadGuard guard;
        for (int b = 0; b < c.blocks; ++b) {
            if constexpr (std::is_same_v<T, double>)
                plugin.process_double(ip, op, c.block);
            else
                plugin.process(ip, op, c.block);
            // The value is written after block b is processed, so it is first heard in block b +
            // 1; for Slopecut, Cutoff ends at 15/16, written after block 15 and heard only by the
            // empty block.
            for (auto const& [index, f] : automation) plugin.set_parameter(index, f(b));
        }
        // The closing 0-frame block is still watched, so the empty-block path must also stay free
        // of allocations, locks and system calls.
        if constexpr (std::is_same_v<T, double>)
            plugin.process_double(ip, op, 0);
        else
            plugin.process(ip, op, 0);
        AudioThreadReport const report = guard.stop();
        EXPECT_TRUE(report.clean()) << c.name << ", " << zem::test::precision_name(zem::test::precision_of<T>())
                                    << ": " << report.describe();
    }
};

TEST_P(RealTimeCase, AutomatedBlocksNeitherAllocateNorLockNorEnterTheKernel) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    // with_precision turns each Precision into a type T, and check<T> runs on a fresh Rig each
    // time.
    for (Precision p : zem::test::kPrecisions) zem::test::with_precision(p, [&]<class T>() { this->template check<T>(); });
}

INSTANTIATE_TEST_SUITE_P(Suite, RealTimeCase, ::testing::ValuesIn(automated_cases()),
                         [](auto const& case_info) { return std::string(case_info.param.name); });

TEST(RealTimeCase, EveryPluginHasItsOwnCase) {
    for (std::string const& name : all_plugins()) {
        // c.plugin is compared with a std::string, so the match is by text; a plug-in without a
        // case fails with its name.
        std::vector<Automated> const cases = automated_cases();
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](Automated const& c) { return c.plugin == name; }))
            << name;
    }
}

// The watch itself: it must see what it claims to see, or a clean report means nothing.
TEST(AudioThreadGuard, SeesAnAllocationALockAndASystemCall) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    // Storing the pointer in a volatile keeps the malloc from being removed as unused.
    void* volatile kept = nullptr;
    AudioThreadReport report;
    {
        AudioThreadGuard guard;
        kept = std::malloc(16);
        report = guard.stop();
    }
    std::free(kept);
    // Exactly one allocation: the guard must neither miss the malloc nor count anything of its
    // own.
    EXPECT_EQ(report.allocations, 1u);

    // The static initializer needs no call, so only the lock and unlock below fall inside the
    // watch; exactly one lock is expected.
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        AudioThreadGuard guard;
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        report = guard.stop();
    }
    EXPECT_EQ(report.locks, 1u);

    // Without the syscall watch the rest cannot be checked, so the test skips rather than passes
    // it.
    if (!syscall_watch_available()) GTEST_SKIP() << "syscall user dispatch unavailable";
    long pid = 0;
    {
        AudioThreadGuard guard;
        pid = static_cast<long>(syscall(SYS_getpid));
        report = guard.stop();
    }
    // Trapping the call must not suppress it: the raw getpid still returns the real process id.
    EXPECT_EQ(pid, static_cast<long>(getpid())) << "the trapped call must still run";
    EXPECT_EQ(report.first_syscall, static_cast<long>(SYS_getpid));

    {
        AudioThreadGuard guard;
        // Pure arithmetic must give a clean report; the volatile keeps the loop from being folded
        // away, so the guard is shown to raise nothing on its own.
        volatile double x = 1.0;
        for (int i = 0; i < 1000; ++i) x = x * 1.0001;
        report = guard.stop();
    }
    EXPECT_TRUE(report.clean()) << report.describe();
}

}  // namespace
