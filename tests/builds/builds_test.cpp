// Every plug-in's block loops are built twice into its library, for the x86-64
// baseline (SSE2) and for AVX2, and an instance picks one when it is created.
// Both must give the same output bits: here the same render through an
// instance made with ZEM_SIMD=sse2 (which forces the baseline) and one made
// without it, at random settings changed between blocks of random length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "zem/host/host.hpp"
#include "zem/simd.hpp"
#include "zem/test/plugin_path.hpp"

// Choralis draws its LFO rate from the platform's random source per instance.
// The executable exports this definition, so the plug-ins bind to it: both
// instances then draw the same rate.
unsigned int std::random_device::_M_getval() { return 0x9E3779B9u; }

namespace {

using zem::host::Instance;

// An instance of the baseline build, or of the best one this processor has.
std::unique_ptr<Instance> make(std::string const& plugin, bool baseline) {
    if (baseline)
        setenv("ZEM_SIMD", "sse2", 1);
    else
        unsetenv("ZEM_SIMD");
    auto fx = std::make_unique<Instance>(zem::test::plugin_path(plugin));
    unsetenv("ZEM_SIMD");
    return fx;
}

struct Case {
    char const* plugin;
    float rate;
};
void PrintTo(Case const& c, std::ostream* out) { *out << c.plugin << " at " << c.rate << " Hz"; }

class Builds : public ::testing::TestWithParam<Case> {
protected:
    // Renders `seconds` of noise through both builds at the same settings and
    // block lengths, and reports the first sample that differs.
    template <class T>
    void compare(std::uint32_t seed) {
        Case const c = GetParam();
        std::unique_ptr<Instance> const base = make(c.plugin, true);
        std::unique_ptr<Instance> const best = make(c.plugin, false);
        int const params = base->num_params();
        int const outs = base->num_outputs();
        for (Instance* fx : {base.get(), best.get()}) {
            ASSERT_EQ(fx->set_sample_rate(c.rate), 1);
            fx->set_block_size(1024);
            fx->resume();
        }
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> noise(-0.9, 0.9);
        std::vector<std::vector<T>> in(2, std::vector<T>(1024));
        std::vector<std::vector<T>> out_base(static_cast<std::size_t>(outs), std::vector<T>(1024));
        std::vector<std::vector<T>> out_best = out_base;
        std::vector<T*> in_ptr{in[0].data(), in[1].data()};
        std::vector<T*> base_ptr, best_ptr;
        for (int k = 0; k < outs; ++k) {
            base_ptr.push_back(out_base[static_cast<std::size_t>(k)].data());
            best_ptr.push_back(out_best[static_cast<std::size_t>(k)].data());
        }
        int const total = static_cast<int>(c.rate) * 2;
        for (int done = 0, block = 0; done < total; ++block) {
            // New settings every few blocks, the ends of the travel (switches,
            // off positions) a quarter of the time.
            if (block % 7 == 0)
                for (int p = 0; p < params; ++p) {
                    auto const r = static_cast<std::uint32_t>(rng());
                    float v = static_cast<float>(r >> 8) / 16777216.0f;
                    if ((r & 7) == 0) v = 0.0f;
                    if ((r & 7) == 1) v = 1.0f;
                    base->set_parameter(p, v);
                    best->set_parameter(p, v);
                }
            int const n = 1 + static_cast<int>(rng() % 1024);
            for (auto& channel : in)
                for (int i = 0; i < n; ++i) channel[static_cast<std::size_t>(i)] = static_cast<T>(noise(rng));
            if constexpr (std::is_same_v<T, double>) {
                base->process_double(in_ptr.data(), base_ptr.data(), n);
                best->process_double(in_ptr.data(), best_ptr.data(), n);
            } else {
                base->process(in_ptr.data(), base_ptr.data(), n);
                best->process(in_ptr.data(), best_ptr.data(), n);
            }
            for (int k = 0; k < outs; ++k)
                for (int i = 0; i < n; ++i) {
                    auto const x = static_cast<std::size_t>(i);
                    auto const ch = static_cast<std::size_t>(k);
                    ASSERT_EQ(std::memcmp(&out_base[ch][x], &out_best[ch][x], sizeof(T)), 0)
                        << "output " << k << ", frame " << done + i << ": " << out_base[ch][x] << " (baseline) vs "
                        << out_best[ch][x];
                }
            done += n;
        }
    }

    void SetUp() override {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2"))
            GTEST_SKIP() << "this processor has no AVX2: both instances would run the baseline build";
    }
};

TEST_P(Builds, SingleBitForBitAsTheBaseline) { compare<float>(0xB17DF00Du); }
TEST_P(Builds, DoubleBitForBitAsTheBaseline) { compare<double>(0xB17DD00Du); }

// The choice itself, as every plug-in makes it when an instance is created: if
// ZEM_SIMD were not read, the comparison above would compare AVX2 with AVX2.
TEST(BuildChoice, TheEnvironmentForcesTheBaseline) {
    setenv("ZEM_SIMD", "sse2", 1);
    EXPECT_EQ(zem::simd::best_isa(), zem::simd::Isa::sse2);
    unsetenv("ZEM_SIMD");
    __builtin_cpu_init();
    EXPECT_EQ(zem::simd::best_isa(), __builtin_cpu_supports("avx2") ? zem::simd::Isa::avx2 : zem::simd::Isa::sse2);
    // Anything else leaves the choice to the processor.
    setenv("ZEM_SIMD", "avx512", 1);
    EXPECT_EQ(zem::simd::best_isa(), __builtin_cpu_supports("avx2") ? zem::simd::Isa::avx2 : zem::simd::Isa::sse2);
    unsetenv("ZEM_SIMD");
}

INSTANTIATE_TEST_SUITE_P(Plugins, Builds,
                         ::testing::Values(Case{"Bandfork", 44100.0f}, Case{"Bitgrind", 48000.0f},
                                           Case{"Choralis", 96000.0f}, Case{"Echolane", 48000.0f},
                                           Case{"Echolane", 192000.0f}, Case{"Slopecut", 44100.0f},
                                           Case{"Softedge", 96000.0f}, Case{"Stereokit", 48000.0f},
                                           Case{"Tonewarp", 44100.0f}, Case{"Tonewarp", 192000.0f}),
                         [](auto const& test) {
                             return std::string(test.param.plugin) + "_" +
                                    std::to_string(static_cast<int>(test.param.rate));
                         });

}  // namespace
