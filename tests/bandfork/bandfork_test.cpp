/*
 * Tests a two-input, six-output crossover plug-in through the test rig. The tests cover band
 * shapes and their flat sum at two rates and each precision, the switch between two and three
 * bands at the top of the second crossover's range, which events clear filter state, stability
 * with crossovers near Nyquist, outputs aliased onto inputs, block splitting, float against double
 * output, and one display value. The free `run` helpers feed a signal as the left input and its
 * negation as the right, and return six widened outputs. Each fixture owns a fresh `Rig`, and most
 * tests compare it against a second instance given the same settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "zem/test/precision.hpp"
#include "zem/test/rig.hpp"

namespace {

using zem::host::Buffers;
using zem::test::Channels;
using zem::test::Precision;
using zem::test::Rig;

// Parameter indices for the first and second crossover frequencies, as passed to `set`.
constexpr int freq1 = 0, freq2 = 1;

// Deterministic white noise in [-1, 1).
std::vector<double> noise(std::size_t frames, std::uint32_t seed = 1) {
    std::vector<double> out(frames);
    for (double& x : out) {
        // Linear congruential step; unsigned arithmetic wraps modulo 2^32. Dividing by 2^31 maps
        // [0, 2^32) onto [0, 2), so a seed of 0 gives -1.0.
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return out;
}

// `frames` must be nonzero, since sample 0 is written unconditionally.
std::vector<double> unit_impulse(std::size_t frames) {
    std::vector<double> out(frames, 0.0);
    out[0] = 1.0;
    return out;
}

// |H(f)| in dB of an impulse response.
double response_db(std::vector<double> const& h, double f, double rate) {
    std::complex<double> sum;
    // Evaluates the DTFT of `h` at one frequency. `w` is in radians per sample, so f = rate/4
    // gives w = pi/2. A magnitude of 0.5 gives -6.02 dB, and an exactly zero sum gives -infinity.
    double const w = 2.0 * std::numbers::pi * f / rate;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

// The six outputs, widened to double. The right input is the left one negated.
struct Outputs {
    // Even indices carry left outputs and odd indices right outputs. Pairs 0/1, 2/3 and 4/5 are
    // the low, mid and high bands, as the band checks below use them.
    std::vector<double> ch[6];

    // The length comes from `ch[0]`, and every index in `channels` must lie in 0..5.
    std::vector<double> sum(std::initializer_list<int> channels) const {
        std::vector<double> out(ch[0].size(), 0.0);
        for (int c : channels)
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += ch[c][i];
        return out;
    }
};

// Outputs the plug-in leaves unwritten show as zem::test::kUnwrittenSample.
template <class T>
Outputs run(Rig& plugin, std::vector<double> const& left, std::vector<double> const& right) {
    // `at` throws if the rig returns fewer than six channels. Channels after the sixth are
    // dropped.
    Channels<double> out = zem::test::widen(plugin.render<T>(Channels<double>{left, right}));
    Outputs o;
    for (std::size_t c = 0; c < 6; ++c) o.ch[c] = std::move(out.at(c));
    return o;
}

template <class T>
Outputs run(Rig& plugin, std::vector<double> const& signal) {
    // A negated right input lets the tests require each right output to be the exact negation of
    // its left output.
    std::vector<double> negated(signal);
    for (double& x : negated) x = -x;
    return run<T>(plugin, signal, negated);
}

class Bandfork : public ::testing::Test {
protected:
    Rig plugin{"Bandfork"};

    void set(int index, char const* hz) { plugin.set(index, hz); }
    template <class T = double>
    Outputs run(std::vector<double> const& signal) {
        // The `::` qualification is needed because this member `run` hides the namespace-level
        // template of the same name.
        return ::run<T>(plugin, signal);
    }
};

// ---- Band shapes and their sum, measured on the running plug-in.

struct Point {
    // Indices of outputs added together before measuring; the failure message names only the
    // first.
    std::vector<int> channels;  // summed
    double hz;
    double db;
};

struct Split {
    char const* name;
    char const* freq2;
    std::vector<Point> points;
    // Outputs that must be exactly zero for every frame in this mode.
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

class BandforkBands : public Bandfork, public ::testing::WithParamInterface<std::tuple<Split, double, Precision>> {
protected:
    template <class T>
    void check() {
        Split const& split = std::get<0>(GetParam());
        double const rate = std::get<1>(GetParam());
        // The rig reports an accepted sample rate as 1.
        ASSERT_EQ(plugin->set_sample_rate(static_cast<float>(rate)), 1);
        set(freq2, split.freq2);
        // 16384 frames let the impulse response decay, so truncating it barely affects the
        // measured dB.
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
        // Float rendering rounds every sample, so the flatness bound is looser than for double.
        double const flat_tolerance = std::is_same_v<T, double> ? 1e-9 : 1e-4;
        // `rate * 0.45` reaches 19845 Hz at 44100 and 43200 Hz at 96000.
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
    // `with_precision` calls the lambda with `T` set to the type matching the parameter's
    // precision.
    zem::test::with_precision(std::get<2>(GetParam()), [&]<class T>() { this->template check<T>(); });
}

INSTANTIATE_TEST_SUITE_P(Modes, BandforkBands,
                         ::testing::Combine(::testing::ValuesIn(splits()), ::testing::Values(44100.0, 96000.0),
                                            ::testing::ValuesIn(zem::test::kPrecisions)),
                         [](auto const& test) {
                             // Builds names such as TwoBands_44100 followed by the precision's
                             // name.
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(test.param))) + "_" +
                                    zem::test::precision_name(std::get<2>(test.param));
                         });

// ---- The two-band position at the top of "Splite Freq 2".

struct Position {
    char const* name;
    std::function<void(Rig&)> set;
    bool three_band;
};

class BandforkMode : public Bandfork, public ::testing::WithParamInterface<Position> {};

TEST_P(BandforkMode, TopOfTheRangeSplitsInTwo) {
    GetParam().set(plugin);
    Outputs const o = run(noise(256));
    // The high band counts as live if any of its 256 left samples is nonzero.
    bool const high_band_live = o.ch[4] != std::vector<double>(256, 0.0);
    EXPECT_EQ(high_band_live, GetParam().three_band);
}

// The boundary lies between 21800 and 21900. Text entry of 21900 and the top of the normalized
// travel both give two bands, while 0.998 still gives three.
INSTANTIATE_TEST_SUITE_P(
    Positions, BandforkMode,
    ::testing::Values(Position{"Default", [](Rig&) {}, false},
                      Position{"Max", [](Rig& p) { p.set_normalized(freq2, 1.0f); }, false},
                      Position{"Text21900", [](Rig& p) { p.set(freq2, "21900"); }, false},
                      Position{"Text21800", [](Rig& p) { p.set(freq2, "21800"); }, true},
                      Position{"Norm0998", [](Rig& p) { p.set_normalized(freq2, 0.998f); }, true},
                      Position{"Bottom", [](Rig& p) { p.set_normalized(freq2, 0.0f); }, true}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(Bandfork, SwitchingToTwoBandsSilencesTheTopPairAtOnce) {
    set(freq2, "5000");
    // A default instance runs in two-band mode, as the Default position above shows.
    Rig reference{"Bandfork"};  // two bands all along
    std::vector<double> const first = noise(500, 2), second = noise(500, 3);
    run(first);
    ::run<double>(reference, first);
    set(freq2, "22000");
    Outputs const o = run(second);
    Outputs const r = ::run<double>(reference, second);
    // Bit-exact equality from the first frame of `second`: the low and mid pairs must match the
    // instance that never left two-band mode.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(o.ch[c], r.ch[c]) << "output " << c;
    for (int c = 4; c < 6; ++c)
        for (double y : o.ch[c]) ASSERT_EQ(y, 0.0);
}

// ---- What clears the five filter memories and what keeps them.

struct Event {
    char const* name;
    std::function<void(Rig&, std::vector<std::uint8_t> const& chunk)> apply;
    bool clears;
};

class BandforkState : public Bandfork, public ::testing::WithParamInterface<Event> {};

TEST_P(BandforkState, TailAfterTheEvent) {
    // Three bands, so that both crossovers and the all-pass hold state; also
    // stored in program 0.
    set(freq1, "200");
    set(freq2, "3000");
    // The chunk is taken before any audio, so loading it restores these settings.
    std::vector<std::uint8_t> const chunk = plugin->get_chunk(true);
    run(noise(2048));
    GetParam().apply(plugin, chunk);
    // Zero input exposes only what the filters still remember from the noise.
    Outputs const tail = run(std::vector<double>(64, 0.0));
    if (GetParam().clears) {
        for (int c = 0; c < 6; ++c)
            for (double y : tail.ch[c]) ASSERT_EQ(y, 0.0) << "output " << c;
    } else {
        // Only the left output of each band is checked, and only its first tail sample.
        for (int c = 0; c < 6; c += 2) EXPECT_GT(std::fabs(tail.ch[c][0]), 1e-6) << "output " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, BandforkState,
    ::testing::Values(
        Event{"Resume", [](Rig& p, auto const&) { p->resume(); }, true},
        Event{"ProgramChange", [](Rig& p, auto const&) { p->set_program(0); }, true},
        Event{"ChunkLoad", [](Rig& p, auto const& chunk) { p->set_chunk(chunk, true); }, true},
        Event{"Suspend", [](Rig& p, auto const&) { p->suspend(); }, false},
        Event{"SampleRate", [](Rig& p, auto const&) { p->set_sample_rate(48000.0f); }, false},
        Event{"CrossoverSweep", [](Rig& p, auto const&) { p.set(freq1, "250"); }, false}),
    [](auto const& test) { return std::string(test.param.name); });

// ---- Stability when a crossover lies at or beyond Nyquist.

class BandforkLowRates : public Bandfork, public ::testing::WithParamInterface<float> {};

TEST_P(BandforkLowRates, CrossoversAtTheTopStayStableAndSumFlat) {
    float const rate = GetParam();
    // With these settings, both crossovers lie above Nyquist at rates up to 32000. At 44000 they
    // sit just below its 22000 Hz.
    ASSERT_EQ(plugin->set_sample_rate(rate), 1);
    set(freq1, "21000");
    set(freq2, "21800");
    Outputs const loud = run(noise(16384));
    for (int c = 0; c < 6; ++c)
        for (double y : loud.ch[c]) ASSERT_TRUE(std::fabs(y) < 4.0) << "output " << c << ": " << y;
    // Resume clears the filter memories, as the state tests show, so the impulse response starts
    // from rest.
    plugin->resume();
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
    Rig separate{"Bandfork"};
    separate.set(freq2, "4000");
    std::vector<double> const l = noise(512, 4), r = noise(512, 5);
    // The reference uses separate buffers and unrelated left and right noise, with both instances
    // set to the same crossovers.
    Outputs const reference = ::run<double>(separate, l, r);

    int const pair = GetParam();
    Buffers<double> in(2, 512), out(6, 512);
    in[0] = l;
    in[1] = r;
    double** inputs = in.pointers();
    double** outputs = out.pointers();
    // The chosen output pair points at the input buffers. The plug-in must produce the same
    // results while overwriting its own inputs.
    outputs[pair] = inputs[0];
    outputs[pair + 1] = inputs[1];
    plugin->process_double(inputs, outputs, 512);
    for (int c = 0; c < 6; ++c) {
        std::vector<double> const got(outputs[c], outputs[c] + 512);
        EXPECT_EQ(got, reference.ch[c]) << "output " << c;
    }
}

// Each of the three output pairs in turn.
INSTANTIATE_TEST_SUITE_P(Pairs, BandforkAliasing, ::testing::Values(0, 2, 4));

TEST_F(Bandfork, BlockSizesAndEmptyBlocksDoNotChangeTheOutput) {
    set(freq2, "2000");
    Rig whole{"Bandfork"};
    whole.set(freq2, "2000");
    std::vector<double> const signal = noise(1000, 6);
    Outputs const reference = ::run<double>(whole, signal);

    std::vector<double> negated(signal);
    for (double& x : negated) x = -x;
    Channels<double> const joined =
        plugin.render<double>(Channels<double>{signal, negated}, zem::test::BlockPlan{{0, 1, 7, 0, 64, 128, 0, 300, 500}, false});
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(joined[c], reference.ch[c]) << "output " << c;
}

TEST_F(Bandfork, FloatOutputIsTheDoubleOutputRounded) {
    set(freq1, "120");
    set(freq2, "6000");
    Rig twin{"Bandfork"};
    twin.set(freq1, "120");
    twin.set(freq2, "6000");
    std::vector<double> signal = noise(4096, 8);
    // Inputs are rounded to float first, so both precisions process the same values.
    for (double& x : signal) x = static_cast<float>(x);
    Outputs const single = run<float>(signal);
    Outputs const dbl = ::run<double>(twin, signal);
    for (int c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ(single.ch[c][i], static_cast<double>(static_cast<float>(dbl.ch[c][i]))) << c << " " << i;
}

// ---- What the host sees.

// Two inputs, six outputs, names and defaults: tests/suite's identity table.
TEST_F(Bandfork, BottomOfTheFirstCrossoverShowsTwentyHertz) {
    // The bottom of the first crossover's normalized range displays as 20 Hz.
    plugin.set_normalized(freq1, 0.0f);
    EXPECT_EQ(plugin.display("Splite Freq 1"), "20.0");
}

}  // namespace
