#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "zem/test/precision.hpp"
#include "zem/test/rig.hpp"
#include "zem/test/signal.hpp"

namespace {

using zem::test::Precision;
using zem::test::precision_name;
using zem::test::Rig;

constexpr int detune = 0, window_size = 1, overlap = 2, window_mode = 3;

template <class T>
struct Stereo {
    std::vector<T> left, right;
};

// Runs a whole signal through the plug-in in host-sized blocks.
template <class T>
Stereo<T> run(Rig& fx, Stereo<T> const& in, int block = 512) {
    zem::test::Channels<T> out = fx.render<T>(zem::test::Channels<T>{in.left, in.right}, block);
    return {std::move(out[0]), std::move(out[1])};
}

// x[n] = n on both channels: every output frame then names the delay it was read at.
template <class T>
Stereo<T> ramp(int frames) {
    std::vector<T> r(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) r[static_cast<std::size_t>(n)] = static_cast<T>(n);
    return {r, r};
}

// Deterministic noise in [-1, 1), exactly representable in float.
template <class T>
Stereo<T> noise(int frames, std::uint32_t seed = 12345) {
    Stereo<T> s;
    for (int n = 0; n < frames; ++n) {
        seed = seed * 1664525u + 1013904223u;
        s.left.push_back(static_cast<T>(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f));
        seed = seed * 1664525u + 1013904223u;
        s.right.push_back(static_cast<T>(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f));
    }
    return s;
}

class Tonewarp : public ::testing::Test {
protected:
    Rig fx{"Tonewarp"};

    static void set_text(Rig& target, int index, std::string const& text) { target.set(index, text); }
    void set_text(int index, std::string const& text) { set_text(fx, index, text); }
};

// ---------------------------------------------------------------------------
// What the host shows.

// Names, labels and defaults: tests/suite's identity table.
TEST_F(Tonewarp, DisplaysFollowTheValues) {
    fx.set_normalized(window_mode, 1.0f);
    EXPECT_EQ(fx.display("Window Mode"), "Random");
    fx.set_normalized(window_size, 1.0f);
    EXPECT_EQ(fx.display("Window Size"), "800.0");
}

// ---------------------------------------------------------------------------
// Unison.

class TonewarpPrecision : public Tonewarp, public ::testing::WithParamInterface<Precision> {
protected:
    template <class T>
    void defaults_pass_input_unchanged() {
        Stereo<T> const in = noise<T>(20000);
        Stereo<T> const out = run(fx, in, 333);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
};

TEST_P(TonewarpPrecision, DefaultsPassTheInputUnchanged) {
    if (GetParam() == Precision::dual)
        defaults_pass_input_unchanged<double>();
    else
        defaults_pass_input_unchanged<float>();
}
INSTANTIATE_TEST_SUITE_P(Both, TonewarpPrecision, ::testing::Values(Precision::single, Precision::dual),
                         [](auto const& p) { return precision_name(p.param); });

struct Return {
    char const* shifted;  // detune while shifting
    char const* unison;   // detune text that counts as unison
};
void PrintTo(Return const& c, std::ostream* out) { *out << c.shifted << " st, then " << c.unison << " st"; }
class TonewarpReturn : public Tonewarp, public ::testing::WithParamInterface<Return> {};

// After grains have run, unison must not keep the partner tap's offset as a delay.
TEST_P(TonewarpReturn, BackToUnisonPassesTheInputUndelayed) {
    set_text(detune, GetParam().shifted);
    run(fx, noise<double>(30000, 7));
    set_text(detune, GetParam().unison);
    Stereo<double> const in = noise<double>(5000, 99);
    Stereo<double> const out = run(fx, in);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}
INSTANTIATE_TEST_SUITE_P(Table, TonewarpReturn,
                         ::testing::Values(Return{"12", "0"}, Return{"-12", "0"}, Return{"5", "0.01"},
                                           Return{"-7", "-0.01"}));

// ---------------------------------------------------------------------------
// Pitch, measured on the output's spectrum.

// In-place radix-2 FFT; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
    std::size_t const n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> const w = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                std::complex<double> const u = a[i + k];
                std::complex<double> const v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Spectrum {
    double peak_hz;
    double peak_db;
    std::vector<double> magnitude;
    double bin_hz;
    double db_at(double hz) const {
        auto const k = static_cast<std::size_t>(std::lround(hz / bin_hz));
        double m = 0.0;
        for (std::size_t j = k - 2; j <= k + 2; ++j) m = std::max(m, magnitude[j]);
        return 20.0 * std::log10(m / magnitude[static_cast<std::size_t>(std::lround(peak_hz / bin_hz))]) + peak_db;
    }
};

// Hann-windowed spectrum; the peak frequency refined by parabolic interpolation.
template <class T>
Spectrum spectrum(std::vector<T> const& x, double rate) {
    std::vector<std::complex<double>> a(x.size());
    double const n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        a[i] = static_cast<double>(x[i]) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    fft(a);
    Spectrum s{0.0, 0.0, std::vector<double>(x.size() / 2), rate / n};
    std::size_t best = 1;
    for (std::size_t k = 0; k < s.magnitude.size(); ++k) {
        s.magnitude[k] = std::abs(a[k]);
        if (k > 0 && s.magnitude[k] > s.magnitude[best]) best = k;
    }
    double const l = std::log(s.magnitude[best - 1]), c = std::log(s.magnitude[best]),
                 r = std::log(s.magnitude[best + 1]);
    s.peak_hz = (static_cast<double>(best) + 0.5 * (l - r) / (l - 2.0 * c + r)) * s.bin_hz;
    s.peak_db = 20.0 * std::log10(s.magnitude[best]);
    return s;
}

struct Shift {
    char const* semitones;
    char const* window_ms;
    double input_hz;
    double ratio;
    Precision precision;
};
void PrintTo(Shift const& c, std::ostream* out) {
    *out << c.semitones << " st, " << c.window_ms << " ms, " << c.input_hz << " Hz, " << precision_name(c.precision);
}
template <class T>
std::vector<T> sine_of(double hz, double rate, std::size_t frames) {
    std::vector<double> const s = zem::test::sine_double(hz, rate, frames, 0.5);
    return std::vector<T>(s.begin(), s.end());
}

template <class T>
void expect_shifted(Rig& fx, Shift const& c) {
    std::size_t const settle = 8192, analysed = 32768;
    std::vector<T> const x = sine_of<T>(c.input_hz, 44100.0, settle + analysed);
    Stereo<T> const out = run(fx, Stereo<T>{x, x});
    for (std::vector<T> const* channel : {&out.left, &out.right}) {
        Spectrum const s = spectrum(std::vector<T>(channel->begin() + settle, channel->end()), 44100.0);
        double const target = c.input_hz * c.ratio;
        // Each grain restarts the tap, so the output's lines sit on multiples of the
        // grain rate: the peak is the line nearest the shifted frequency. Where a
        // grain spans whole cycles (the octaves here) it is the frequency itself.
        double const grain_hz = 1000.0 / std::atof(c.window_ms);
        EXPECT_NEAR(s.peak_hz, target, std::max(0.15 * s.bin_hz, 0.5 * grain_hz));
        // ...and the original pitch is gone.
        EXPECT_LT(s.db_at(c.input_hz), s.peak_db - 30.0);
    }
}

class TonewarpShift : public Tonewarp, public ::testing::WithParamInterface<Shift> {};

TEST_P(TonewarpShift, MovesASineByTheSemitones) {
    set_text(detune, GetParam().semitones);
    set_text(window_size, GetParam().window_ms);
    if (GetParam().precision == Precision::dual)
        expect_shifted<double>(fx, GetParam());
    else
        expect_shifted<float>(fx, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, TonewarpShift,
                         ::testing::Values(Shift{"12", "40", 500.0, 2.0, Precision::single},
                                           Shift{"12", "40", 500.0, 2.0, Precision::dual},
                                           Shift{"-12", "40", 800.0, 0.5, Precision::single},
                                           Shift{"-12", "40", 800.0, 0.5, Precision::dual},
                                           Shift{"7", "200", 440.0, 1.4983070768766815, Precision::dual},
                                           Shift{"-5", "200", 440.0, 0.7491535384383408, Precision::dual}));

// ---------------------------------------------------------------------------
// Grains, seen on a ramp: with no crossfade each output frame is the ramp at the
// tap's delay, so every grain change is a step in the output.

// Frames between successive grain changes, from `from` on.
template <class T>
std::vector<int> grain_lengths(std::vector<T> const& y, int from) {
    std::vector<double> slope;
    for (std::size_t n = 1; n < y.size(); ++n) slope.push_back(static_cast<double>(y[n]) - static_cast<double>(y[n - 1]));
    std::vector<double> sorted = slope;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    double const steady = sorted[sorted.size() / 2];
    std::vector<int> changes;
    for (std::size_t n = static_cast<std::size_t>(from); n < slope.size(); ++n)
        if (std::fabs(slope[n] - steady) > 1.0) changes.push_back(static_cast<int>(n));
    std::vector<int> lengths;
    for (std::size_t k = 1; k < changes.size(); ++k) lengths.push_back(changes[k] - changes[k - 1]);
    return lengths;
}

struct Grain {
    char const* semitones;
    char const* window_ms;
    float rate;  // 0: never set, the plug-in starts at 44100 Hz
    int frames;  // length of one grain
};
void PrintTo(Grain const& c, std::ostream* out) {
    *out << c.semitones << " st, " << c.window_ms << " ms, ";
    if (c.rate > 0.0f)
        *out << c.rate << " Hz";
    else
        *out << "rate never set";
}

class TonewarpGrain : public Tonewarp, public ::testing::WithParamInterface<std::tuple<Grain, Precision>> {
protected:
    template <class T>
    void check(Grain const& g) {
        if (g.rate > 0.0f) {
            ASSERT_EQ(fx->set_sample_rate(g.rate), 1);
        }
        set_text(detune, g.semitones);
        set_text(window_size, g.window_ms);
        fx.set_normalized(overlap, 0.0f);
        int const total = std::max(40000, 12 * g.frames);
        Stereo<T> const out = run(fx, ramp<T>(total));
        for (std::vector<T> const* channel : {&out.left, &out.right}) {
            // Skip the start, where the tap still reads the silence before the ramp.
            std::vector<int> const lengths = grain_lengths(*channel, 4 * g.frames);
            ASSERT_GE(lengths.size(), 4u);
            for (int length : lengths) EXPECT_NEAR(length, g.frames, 1);
        }
    }
};

TEST_P(TonewarpGrain, FixedGrainsLastTheWindowSize) {
    auto const& [grain, precision] = GetParam();
    if (precision == Precision::dual)
        check<double>(grain);
    else
        check<float>(grain);
}
INSTANTIATE_TEST_SUITE_P(Table, TonewarpGrain,
                         ::testing::Combine(::testing::Values(Grain{"12", "40", 0.0f, 1764},
                                                              Grain{"-12", "40", 0.0f, 1764},
                                                              Grain{"12", "40", 44100.0f, 1764},
                                                              Grain{"7", "100", 48000.0f, 4800},
                                                              Grain{"-3", "10", 96000.0f, 960},
                                                              Grain{"1", "2", 44100.0f, 88}),
                                            ::testing::Values(Precision::single, Precision::dual)));

TEST_F(Tonewarp, RandomGrainsVaryBetweenHalfAndTwiceTheWindowAndRepeatAcrossInstances) {
    Rig other{"Tonewarp"};
    for (Rig* p : {&fx, &other}) {
        set_text(*p, detune, "12");
        set_text(*p, window_size, "20");
        p->set_normalized(overlap, 0.0f);
        p->set_normalized(window_mode, 1.0f);
    }
    Stereo<double> const a = run(fx, ramp<double>(200000));
    Stereo<double> const b = run(other, ramp<double>(200000), 1000);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);

    std::vector<int> const lengths = grain_lengths(a.left, 4000);
    ASSERT_GE(lengths.size(), 50u);
    int const nominal = 882;
    for (int length : lengths) {
        EXPECT_GE(length, nominal / 2 - 1);
        EXPECT_LE(length, 2 * nominal + 1);
    }
    auto const [shortest, longest] = std::minmax_element(lengths.begin(), lengths.end());
    // Spread over most of the range, not stuck near one value.
    EXPECT_LT(*shortest, nominal * 3 / 4);
    EXPECT_GT(*longest, nominal * 3 / 2);
}

// The span sequence is part of the sound a saved project recalls: the generator
// starts from the same state in every instance and on every machine.
TEST_F(Tonewarp, RandomSpansFollowTheFixedSequence) {
    fx.set_normalized(overlap, 0.0f);
    fx.set_normalized(window_mode, 1.0f);
    set_text(window_size, "20");
    // Fill the ring at unison first, so that every read lands on the ramp.
    Stereo<double> const in = ramp<double>(20000);
    Stereo<double> const head{std::vector<double>(in.left.begin(), in.left.begin() + 5000),
                              std::vector<double>(in.right.begin(), in.right.begin() + 5000)};
    Stereo<double> const tail{std::vector<double>(in.left.begin() + 5000, in.left.end()),
                              std::vector<double>(in.right.begin() + 5000, in.right.end())};
    run(fx, head);
    set_text(detune, "12");
    Stereo<double> const out = run(fx, tail);
    // An octave up the output climbs 2 per frame; a grain change jumps the delay
    // up by the span, so that frame climbs 2 - span.
    std::vector<double> spans;
    for (std::size_t n = 1; n < out.left.size(); ++n) {
        double const climb = out.left[n] - out.left[n - 1];
        if (climb < 0.5) spans.push_back(2.0 - climb);
    }
    // 882 frames times 2^(u - 3), u the generator's states 48271, 182605793, ...
    // laid into the mantissa of a double in [2, 4).
    std::vector<double> const expected{441.0137422309533,  496.17311078151954, 1015.0191826988697,
                                       1187.1335833420928, 1231.8212578934424, 789.4794666275859};
    ASSERT_GE(spans.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(spans[k], expected[k], 1e-6) << k;
}

TEST_F(Tonewarp, RandomGrainsWithCrossfadeRepeatAcrossInstances) {
    Rig other{"Tonewarp"};
    for (Rig* p : {&fx, &other}) {
        set_text(*p, detune, "-5");
        set_text(*p, window_size, "30");
        p->set_normalized(window_mode, 1.0f);
    }
    Stereo<float> const in = noise<float>(100000);
    Stereo<float> const a = run(fx, in, 64);
    Stereo<float> const b = run(other, in, 4096);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Not the fixed pattern.
    Rig fixed{"Tonewarp"};
    set_text(fixed, detune, "-5");
    set_text(fixed, window_size, "30");
    EXPECT_NE(run(fixed, in).left, a.left);
}

// Single-precision buffers are widened on the way in and narrowed once on the
// way out; everything between is the double path.
TEST_F(Tonewarp, FloatOutputIsTheDoubleOutputRounded) {
    Rig twin{"Tonewarp"};
    for (Rig* p : {&fx, &twin}) {
        set_text(*p, detune, "3.7");
        set_text(*p, window_size, "25");
        set_text(*p, overlap, "30");
        p->set_normalized(window_mode, 1.0f);
    }
    Stereo<float> const in = noise<float>(60000, 4242);
    Stereo<double> const in_double{std::vector<double>(in.left.begin(), in.left.end()),
                                   std::vector<double>(in.right.begin(), in.right.end())};
    Stereo<float> const single = run(fx, in);
    Stereo<double> const dual = run(twin, in_double);
    for (std::size_t n = 0; n < single.left.size(); ++n) {
        ASSERT_EQ(single.left[n], static_cast<float>(dual.left[n])) << n;
        ASSERT_EQ(single.right[n], static_cast<float>(dual.right[n])) << n;
    }
}

// ---------------------------------------------------------------------------
// Automation and the host's requests.

struct Jump {
    char const* overlap;
};
void PrintTo(Jump const& c, std::ostream* out) { *out << "Overlap " << c.overlap; }
class TonewarpAutomation : public Tonewarp, public ::testing::WithParamInterface<Jump> {};

// The output of a crossfade between two interpolated reads can never leave the
// input's range, whatever the host automates. The hard case: tiny grains left by a
// shift just outside unison, then a jump to an octave up.
TEST_P(TonewarpAutomation, OutputStaysWithinTheInputRange) {
    set_text(overlap, GetParam().overlap);
    set_text(window_size, "2");
    std::vector<char const*> const steps{"0.02", "12", "0.03", "-12", "0.02", "12", "-0.02", "12", "0", "12"};
    for (char const* step : steps) {
        set_text(detune, step);
        Stereo<double> const out = run(fx, noise<double>(3000, 5), 100);
        for (std::vector<double> const* channel : {&out.left, &out.right})
            for (double y : *channel) ASSERT_LE(std::fabs(y), 1.0) << "after Detune " << step;
    }
}
INSTANTIATE_TEST_SUITE_P(Overlaps, TonewarpAutomation,
                         ::testing::Values(Jump{"0"}, Jump{"50"}, Jump{"100"}));

TEST_F(Tonewarp, NewSampleRateClearsTheRing) {
    set_text(detune, "-12");
    run(fx, noise<double>(20000));
    ASSERT_EQ(fx->set_sample_rate(48000.0f), 1);
    Stereo<double> const silence{std::vector<double>(20000), std::vector<double>(20000)};
    Stereo<double> const out = run(fx, silence);
    EXPECT_EQ(out.left, silence.left);
    EXPECT_EQ(out.right, silence.right);
}

// ---------------------------------------------------------------------------
// The ring holds the farthest read Tonewarp can make (3.2 s: a partner tap a
// whole "Random" grain of up to 2 x 800 ms beyond a main tap still inside the
// last one, at +12 semitones). Renders at the extremes, longer than the ring
// at every rate so that its write position wraps, are pinned to the hashes of
// the same renders through the 10-second ring it replaced: a read the ring no
// longer held would change them. The grain sequence is fixed, and its two
// longest neighbours in the first three minutes (factors 1.99 and 1.81 of the
// window) come 166 s in: the long render reads 3.04 s back there.

struct Extreme {
    float rate;
    float seconds;
    float mode;                  // Window Mode: 0 fixed, 1 random
    char const* first;           // Detune for the first half
    char const* second;          // and for the second: the tap may turn round mid-grain
    float second_rate;           // 0: none; else a new rate set half-way
    std::uint64_t single, dual;  // hash of every output sample
};
void PrintTo(Extreme const& c, std::ostream* out) {
    *out << c.rate << " Hz, " << c.seconds << " s, " << (c.mode > 0.5f ? "random" : "fixed") << ", " << c.first
         << " then " << c.second << " st";
    if (c.second_rate > 0.0f) *out << " at " << c.second_rate << " Hz";
}

class TonewarpRing : public Tonewarp, public ::testing::WithParamInterface<Extreme> {
protected:
    template <class T>
    static std::uint64_t render(Extreme const& c) {
        Rig fx{"Tonewarp", c.rate};
        fx.set(window_size, "800");
        fx.set(overlap, "100");
        fx.set(detune, c.first);
        fx.set_normalized(window_mode, c.mode);
        zem::host::Instance& p = fx.instance();
        auto const frames = static_cast<std::size_t>(c.seconds * c.rate);
        Stereo<T> const in = noise<T>(static_cast<int>(frames), 777);
        std::vector<T> out_l(4096), out_r(4096);
        std::uint64_t h = 0xcbf29ce484222325u;
        for (std::size_t at = 0; at < frames;) {
            if (at == frames / 2) {
                if (c.second_rate > 0.0f) {
                    EXPECT_EQ(p.set_sample_rate(c.second_rate), 1);
                }
                fx.set(detune, c.second);
            }
            // Irregular blocks, none crossing the half-way point.
            std::size_t const limit = at < frames / 2 ? frames / 2 : frames;
            std::size_t const n = std::min<std::size_t>(at % 3 == 0 ? 500 : 333, limit - at);
            T* inputs[2] = {const_cast<T*>(in.left.data()) + at, const_cast<T*>(in.right.data()) + at};
            T* outputs[2] = {out_l.data(), out_r.data()};
            if constexpr (std::is_same_v<T, double>)
                p.process_double(inputs, outputs, static_cast<int>(n));
            else
                p.process(inputs, outputs, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i)
                for (T const y : {out_l[i], out_r[i]}) {
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &y, sizeof y);
                    h = (h ^ bits) * 0x100000001b3u;
                }
            at += n;
        }
        return h;
    }
};

TEST_P(TonewarpRing, ExtremeGrainsSoundAsThroughTheTenSecondRing) {
    std::uint64_t const single = render<float>(GetParam());
    std::uint64_t const dual = render<double>(GetParam());
    EXPECT_EQ(single, GetParam().single) << std::hex << single;
    EXPECT_EQ(dual, GetParam().dual) << std::hex << dual;
}
INSTANTIATE_TEST_SUITE_P(
    Table, TonewarpRing,
    ::testing::Values(Extreme{44100.0f, 170.0f, 1.0f, "12", "12", 0.0f,
                              0x1a79ea42940e5bd4u, 0xe521b9f12b125fd1u},
                      Extreme{44100.0f, 7.0f, 1.0f, "12", "-12", 0.0f,
                              0xf6f282f080e43fafu, 0xab18e92b48e0e51bu},
                      Extreme{48000.0f, 7.0f, 1.0f, "-12", "12", 0.0f,
                              0x09037c3988e10905u, 0xa19f4a6848d60197u},
                      Extreme{48000.0f, 7.0f, 0.0f, "12", "-12", 0.0f,
                              0x3a6f7ae9f10e2513u, 0x8c62cf0910b34bfeu},
                      Extreme{96000.0f, 7.0f, 1.0f, "12", "-12", 0.0f,
                              0x920ec35723ecae99u, 0x79744ceb3bd62877u},
                      Extreme{192000.0f, 7.0f, 1.0f, "-12", "12", 0.0f,
                              0x3c95a7116c98306du, 0xdc12b212e41bfd1du},
                      Extreme{192000.0f, 7.0f, 1.0f, "12", "12", 96000.0f,
                              0x928b485d5f9b0675u, 0xd589ca62e83b1a5bu},
                      Extreme{96000.0f, 7.0f, 1.0f, "-12", "-12", 48000.0f,
                              0xe3e519fed2ea945eu, 0x264a6017f61e5bc1u},
                      Extreme{44100.0f, 7.0f, 1.0f, "12", "-12", 192000.0f,
                              0xaecdff8e7a0387f1u, 0x429569d79bd7daddu}));

}  // namespace
