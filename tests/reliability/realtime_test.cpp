// The audio thread's calls into a plug-in (processReplacing, processDoubleReplacing,
// setParameter, getParameter) never allocate, lock or enter the kernel, at any
// parameter setting and any accepted sample rate.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "audio_thread_guard.hpp"
#include "rig.hpp"
#include "zem/test/allocations.hpp"

namespace {

using namespace reliability;

// Randomized settings per plug-in and rate; each gets a float and a double block
// of random length, its parameters written on the watched thread.
constexpr int settings_per_rate = 60;
constexpr float rates[] = {44100.0f, 8000.0f, 22050.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
constexpr int max_block = 2048;

class RealTime : public ::testing::TestWithParam<std::string> {};

TEST_P(RealTime, AudioThreadCallsNeitherAllocateNorLockNorEnterTheKernel) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    if (!syscall_watch_available()) std::printf("syscall user dispatch unavailable: system calls not watched\n");

    Instance plugin{plugin_path(GetParam())};
    int const params = plugin.num_params();
    int const channels = plugin.num_outputs() > 2 ? plugin.num_outputs() : 2;
    Buffers<float> in(channels, max_block), out(channels, max_block);
    Buffers<double> in_d(channels, max_block), out_d(channels, max_block);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < max_block; ++i) {
            in[c][static_cast<std::size_t>(i)] = static_cast<float>(test_sample(c, i));
            in_d[c][static_cast<std::size_t>(i)] = test_sample(c, i);
        }
    float** const in_f = in.pointers();
    float** const out_f = out.pointers();
    double** const in_dp = in_d.pointers();
    double** const out_dp = out_d.pointers();

    std::mt19937 rng(0x5EED0001u);
    int checked = 0;
    for (float const rate : rates) {
        // A host's setup thread: rate, tempo, resume.
        ASSERT_EQ(plugin.set_sample_rate(rate), 1) << rate;
        plugin.host().set_tempo(rng() % 3 == 0 ? 0.0 : 40.0 + static_cast<double>(rng() % 200));
        plugin.resume();

        // Draw every setting and block length before the watch starts.
        std::vector<Setting> settings;
        std::vector<int> lengths;
        for (int s = 0; s < settings_per_rate; ++s) {
            settings.push_back(random_setting(params, rng));
            lengths.push_back(static_cast<int>(rng() % (max_block + 1)));
            lengths.push_back(static_cast<int>(rng() % (max_block + 1)));
        }

        AudioThreadGuard guard;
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
        checked += settings_per_rate;
    }
    RecordProperty("randomized_settings", checked);
}

INSTANTIATE_TEST_SUITE_P(Suite, RealTime, ::testing::ValuesIn(all_plugins()), test_name);

// The watch itself: it must see what it claims to see, or a clean report means nothing.
TEST(AudioThreadGuard, SeesAnAllocationALockAndASystemCall) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    void* volatile kept = nullptr;
    AudioThreadReport report;
    {
        AudioThreadGuard guard;
        kept = std::malloc(16);
        report = guard.stop();
    }
    std::free(kept);
    EXPECT_EQ(report.allocations, 1u);

    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        AudioThreadGuard guard;
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        report = guard.stop();
    }
    EXPECT_EQ(report.locks, 1u);

    if (!syscall_watch_available()) GTEST_SKIP() << "syscall user dispatch unavailable";
    long pid = 0;
    {
        AudioThreadGuard guard;
        pid = static_cast<long>(syscall(SYS_getpid));
        report = guard.stop();
    }
    EXPECT_EQ(pid, static_cast<long>(getpid())) << "the trapped call must still run";
    EXPECT_EQ(report.first_syscall, static_cast<long>(SYS_getpid));

    {
        AudioThreadGuard guard;
        volatile double x = 1.0;
        for (int i = 0; i < 1000; ++i) x = x * 1.0001;
        report = guard.stop();
    }
    EXPECT_TRUE(report.clean()) << report.describe();
}

}  // namespace
