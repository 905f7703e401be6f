#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "zem/host/host.hpp"
#include "zem/test/allocations.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::host::Buffers;
using zem::host::Instance;

constexpr int freq1 = 0, freq2 = 1;

// Deterministic white noise in [-1, 1).
std::vector<double> noise(std::size_t frames, std::uint32_t seed = 1) {
    std::vector<double> out(frames);
    for (double& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return out;
}

std::vector<double> unit_impulse(std::size_t frames) {
    std::vector<double> out(frames, 0.0);
    out[0] = 1.0;
    return out;
}

// |H(f)| in dB of an impulse response.
double response_db(std::vector<double> const& h, double f, double rate) {
    std::complex<double> sum;
    double const w = 2.0 * std::numbers::pi * f / rate;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

// The six outputs, widened to double. The right input is the left one negated.
struct Outputs {
    std::vector<double> ch[6];

    std::vector<double> sum(std::initializer_list<int> channels) const {
        std::vector<double> out(ch[0].size(), 0.0);
        for (int c : channels)
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += ch[c][i];
        return out;
    }
};

template <class T>
Outputs run(Instance& plugin, std::vector<double> const& left, std::vector<double> const& right) {
    int const frames = static_cast<int>(left.size());
    Buffers<T> in(2, frames), out(6, frames);
    for (int i = 0; i < frames; ++i) {
        in[0][i] = static_cast<T>(left[i]);
        in[1][i] = static_cast<T>(right[i]);
    }
    out.fill(static_cast<T>(1.0));  // every output must be written
    plugin.process(in, out);
    Outputs o;
    for (int c = 0; c < 6; ++c) o.ch[c].assign(out[c].begin(), out[c].end());
    return o;
}

template <class T>
Outputs run(Instance& plugin, std::vector<double> const& signal) {
    std::vector<double> negated(signal);
    for (double& x : negated) x = -x;
    return run<T>(plugin, signal, negated);
}

class Bandfork : public ::testing::Test {
protected:
    Instance plugin{zem::test::plugin_path("Bandfork")};

    void set(int index, char const* hz) { ASSERT_EQ(plugin.string_to_parameter(index, hz), 1); }
    template <class T = double>
    Outputs run(std::vector<double> const& signal) {
        return ::run<T>(plugin, signal);
    }
};

// ---- Band shapes and their sum, measured on the running plug-in.

struct Point {
    std::vector<int> channels;  // summed
    double hz;
    double db;
};

struct Split {
    char const* name;
    char const* freq2;
    std::vector<Point> points;
    std::vector<int> silent;
};

// Second-order Linkwitz-Riley bands: -6.02 dB at the crossover, -13.98 dB an
// octave into the stop band, all bands summing flat. In three-band mode the
// mid and high bands also carry the other crossover's pass band, 0.03 dB down
// at 300 and 5000 Hz.
std::vector<Split> splits() {
    return {
        {"TwoBands",
         "22000",
         {{{0}, 300.0, -6.02},
          {{2}, 300.0, -6.02},
          {{0}, 600.0, -13.98},
          {{2}, 150.0, -13.98},
          {{0}, 30.0, -0.09},
          {{2}, 3000.0, -0.09}},
         {4, 5}},
        {"ThreeBands",
         "5000",
         {{{0}, 300.0, -6.02}, {{2}, 300.0, -6.05}, {{2}, 5000.0, -6.05}, {{4}, 5000.0, -6.05}},
         {}},
    };
}

class BandforkBands : public Bandfork, public ::testing::WithParamInterface<std::tuple<Split, double, bool>> {
protected:
    template <class T>
    void check() {
        Split const& split = std::get<0>(GetParam());
        double const rate = std::get<1>(GetParam());
        ASSERT_EQ(plugin.set_sample_rate(static_cast<float>(rate)), 1);
        set(freq2, split.freq2);
        Outputs const o = ::run<T>(plugin, unit_impulse(16384));
        double const db_tolerance = 0.02;
        for (Point const& p : split.points) {
            std::vector<double> h(o.ch[0].size(), 0.0);
            for (int c : p.channels)
                for (std::size_t i = 0; i < h.size(); ++i) h[i] += o.ch[c][i];
            EXPECT_NEAR(response_db(h, p.hz, rate), p.db, db_tolerance) << "outputs " << p.channels[0] << " at "
                                                                       << p.hz << " Hz";
        }
        // All bands together: flat from the bottom to the top of the range.
        std::vector<double> const all = o.sum({0, 2, 4});
        double const flat_tolerance = std::is_same_v<T, double> ? 1e-9 : 1e-4;
        for (double hz : {20.0, 100.0, 300.0, 1000.0, 5000.0, 12000.0, rate * 0.45})
            EXPECT_NEAR(response_db(all, hz, rate), 0.0, flat_tolerance) << hz << " Hz";
        for (int c : split.silent)
            for (double y : o.ch[c]) ASSERT_EQ(y, 0.0) << "output " << c;
        // Both channels through identical filters.
        for (int c = 0; c < 6; c += 2)
            for (std::size_t i = 0; i < o.ch[c].size(); ++i) ASSERT_EQ(o.ch[c + 1][i], -o.ch[c][i]);
    }
};

TEST_P(BandforkBands, CrossoversAndFlatSum) {
    if (std::get<2>(GetParam()))
        check<double>();
    else
        check<float>();
}

INSTANTIATE_TEST_SUITE_P(Modes, BandforkBands,
                         ::testing::Combine(::testing::ValuesIn(splits()), ::testing::Values(44100.0, 96000.0),
                                            ::testing::Bool()),
                         [](auto const& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(test.param))) +
                                    (std::get<2>(test.param) ? "_double" : "_float");
                         });

// ---- The two-band position at the top of "Splite Freq 2".

struct Position {
    char const* name;
    std::function<void(Instance&)> set;
    bool three_band;
};

class BandforkMode : public Bandfork, public ::testing::WithParamInterface<Position> {};

TEST_P(BandforkMode, TopOfTheRangeSplitsInTwo) {
    GetParam().set(plugin);
    Outputs const o = run(noise(256));
    bool const high_band_live = o.ch[4] != std::vector<double>(256, 0.0);
    EXPECT_EQ(high_band_live, GetParam().three_band);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, BandforkMode,
    ::testing::Values(Position{"Default", [](Instance&) {}, false},
                      Position{"Max", [](Instance& p) { p.set_parameter(freq2, 1.0f); }, false},
                      Position{"Text21900", [](Instance& p) { p.string_to_parameter(freq2, "21900"); }, false},
                      Position{"Text21800", [](Instance& p) { p.string_to_parameter(freq2, "21800"); }, true},
                      Position{"Norm0998", [](Instance& p) { p.set_parameter(freq2, 0.998f); }, true},
                      Position{"Bottom", [](Instance& p) { p.set_parameter(freq2, 0.0f); }, true}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(Bandfork, SwitchingToTwoBandsSilencesTheTopPairAtOnce) {
    set(freq2, "5000");
    Instance reference{zem::test::plugin_path("Bandfork")};  // two bands all along
    std::vector<double> const first = noise(500, 2), second = noise(500, 3);
    run(first);
    ::run<double>(reference, first);
    set(freq2, "22000");
    Outputs const o = run(second);
    Outputs const r = ::run<double>(reference, second);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(o.ch[c], r.ch[c]) << "output " << c;
    for (int c = 4; c < 6; ++c)
        for (double y : o.ch[c]) ASSERT_EQ(y, 0.0);
}

// ---- What clears the five filter memories and what keeps them.

struct Event {
    char const* name;
    std::function<void(Instance&, std::vector<std::uint8_t> const& chunk)> apply;
    bool clears;
};

class BandforkState : public Bandfork, public ::testing::WithParamInterface<Event> {};

TEST_P(BandforkState, TailAfterTheEvent) {
    // Three bands, so that both crossovers and the all-pass hold state; also
    // stored in program 0.
    set(freq1, "200");
    set(freq2, "3000");
    std::vector<std::uint8_t> const chunk = plugin.get_chunk(true);
    run(noise(2048));
    GetParam().apply(plugin, chunk);
    Outputs const tail = run(std::vector<double>(64, 0.0));
    if (GetParam().clears) {
        for (int c = 0; c < 6; ++c)
            for (double y : tail.ch[c]) ASSERT_EQ(y, 0.0) << "output " << c;
    } else {
        for (int c = 0; c < 6; c += 2) EXPECT_GT(std::fabs(tail.ch[c][0]), 1e-6) << "output " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, BandforkState,
    ::testing::Values(
        Event{"Resume", [](Instance& p, auto const&) { p.resume(); }, true},
        Event{"ProgramChange", [](Instance& p, auto const&) { p.set_program(0); }, true},
        Event{"ChunkLoad", [](Instance& p, auto const& chunk) { p.set_chunk(chunk, true); }, true},
        Event{"Suspend", [](Instance& p, auto const&) { p.suspend(); }, false},
        Event{"SampleRate", [](Instance& p, auto const&) { p.set_sample_rate(48000.0f); }, false},
        Event{"CrossoverSweep", [](Instance& p, auto const&) { p.string_to_parameter(freq1, "250"); }, false}),
    [](auto const& test) { return std::string(test.param.name); });

// ---- Stability when a crossover lies at or beyond Nyquist.

class BandforkLowRates : public Bandfork, public ::testing::WithParamInterface<float> {};

TEST_P(BandforkLowRates, CrossoversAtTheTopStayStableAndSumFlat) {
    float const rate = GetParam();
    ASSERT_EQ(plugin.set_sample_rate(rate), 1);
    set(freq1, "21000");
    set(freq2, "21800");
    Outputs const loud = run(noise(16384));
    for (int c = 0; c < 6; ++c)
        for (double y : loud.ch[c]) ASSERT_TRUE(std::fabs(y) < 4.0) << "output " << c << ": " << y;
    plugin.resume();
    Outputs const o = run(unit_impulse(65536));
    std::vector<double> const all = o.sum({0, 2, 4});
    for (double hz : {20.0, 100.0, 1000.0, rate * 0.25, rate * 0.45})
        EXPECT_NEAR(response_db(all, hz, rate), 0.0, 1e-6) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, BandforkLowRates, ::testing::Values(1000.0f, 8000.0f, 22050.0f, 32000.0f, 44000.0f),
                         [](auto const& test) { return std::to_string(static_cast<int>(test.param)); });

// ---- Buffers, blocks and precision.

class BandforkAliasing : public Bandfork, public ::testing::WithParamInterface<int> {};

TEST_P(BandforkAliasing, InputsMayBeAnyOutputPair) {
    set(freq2, "4000");
    Instance separate{zem::test::plugin_path("Bandfork")};
    ASSERT_EQ(separate.string_to_parameter(freq2, "4000"), 1);
    std::vector<double> const l = noise(512, 4), r = noise(512, 5);
    Outputs const reference = ::run<double>(separate, l, r);

    int const pair = GetParam();
    Buffers<double> in(2, 512), out(6, 512);
    in[0] = l;
    in[1] = r;
    double** inputs = in.pointers();
    double** outputs = out.pointers();
    outputs[pair] = inputs[0];
    outputs[pair + 1] = inputs[1];
    plugin.process_double(inputs, outputs, 512);
    for (int c = 0; c < 6; ++c) {
        std::vector<double> const got(outputs[c], outputs[c] + 512);
        EXPECT_EQ(got, reference.ch[c]) << "output " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, BandforkAliasing, ::testing::Values(0, 2, 4));

TEST_F(Bandfork, BlockSizesAndEmptyBlocksDoNotChangeTheOutput) {
    set(freq2, "2000");
    Instance whole{zem::test::plugin_path("Bandfork")};
    ASSERT_EQ(whole.string_to_parameter(freq2, "2000"), 1);
    std::vector<double> const signal = noise(1000, 6);
    Outputs const reference = ::run<double>(whole, signal);

    Outputs joined;
    std::size_t pos = 0;
    for (std::size_t size : {0, 1, 7, 0, 64, 128, 0, 300, 500}) {
        Outputs const part = run(std::vector<double>(signal.begin() + static_cast<long>(pos),
                                                     signal.begin() + static_cast<long>(pos + size)));
        for (int c = 0; c < 6; ++c) joined.ch[c].insert(joined.ch[c].end(), part.ch[c].begin(), part.ch[c].end());
        pos += size;
    }
    for (int c = 0; c < 6; ++c) EXPECT_EQ(joined.ch[c], reference.ch[c]) << "output " << c;
}

TEST_F(Bandfork, FloatOutputIsTheDoubleOutputRounded) {
    set(freq1, "120");
    set(freq2, "6000");
    Instance twin{zem::test::plugin_path("Bandfork")};
    ASSERT_EQ(twin.string_to_parameter(freq1, "120"), 1);
    ASSERT_EQ(twin.string_to_parameter(freq2, "6000"), 1);
    std::vector<double> signal = noise(4096, 8);
    for (double& x : signal) x = static_cast<float>(x);
    Outputs const single = run<float>(signal);
    Outputs const dbl = ::run<double>(twin, signal);
    for (int c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ(single.ch[c][i], static_cast<double>(static_cast<float>(dbl.ch[c][i]))) << c << " " << i;
}

TEST_F(Bandfork, ProcessingAndCrossoverAutomationAllocateNothing) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP();
    Buffers<float> fin(2, 64), fout(6, 64);
    Buffers<double> din(2, 64), dout(6, 64);
    fin.fill(0.5f);
    din.fill(0.5);
    std::uint64_t count;
    {
        zem::test::CountAllocations scope;
        for (int block = 0; block < 16; ++block) {
            plugin.process(fin, fout);
            plugin.process(din, dout);
            // Crosses the two-band position on the way.
            plugin.set_parameter(freq2, 1.0f - static_cast<float>(block % 2) * 0.5f);
            plugin.set_parameter(freq1, static_cast<float>(block) / 16.0f);
        }
        count = scope.count();
    }
    EXPECT_EQ(count, 0u);
}

// ---- What the host sees.

TEST_F(Bandfork, HostSeesTwoInputsSixOutputsAndTheParameterTable) {
    EXPECT_EQ(plugin.effect_name(), "Bandfork");
    EXPECT_EQ(plugin.vendor_string(), "Kelderwick Engineering");
    EXPECT_EQ(static_cast<std::uint32_t>(plugin.unique_id()), 0xB493FA09u);
    EXPECT_EQ(plugin.num_inputs(), 2);
    EXPECT_EQ(plugin.num_outputs(), 6);
    EXPECT_EQ(plugin.num_params(), 2);
    EXPECT_EQ(plugin.num_programs(), 8);
    EXPECT_EQ(plugin.param_name(freq1), "Splite Freq 1");
    EXPECT_EQ(plugin.param_name(freq2), "Splite Freq 2");
    EXPECT_EQ(plugin.param_label(freq1), "Hz");
    EXPECT_EQ(plugin.param_label(freq2), "Hz");
    EXPECT_EQ(plugin.param_display(freq1), "300.0");
    EXPECT_EQ(plugin.param_display(freq2), "22000.0");
    plugin.set_parameter(freq1, 0.0f);
    EXPECT_EQ(plugin.param_display(freq1), "20.0");
}

}  // namespace
