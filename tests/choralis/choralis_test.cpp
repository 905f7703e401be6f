#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

constexpr int depth = 0, fast_lfo = 1, stereo = 2, wet = 3, dry = 4;

template <class T>
struct Stereo {
    std::vector<T> left, right;
};

template <class T>
Stereo<T> silence(int frames) {
    return {std::vector<T>(static_cast<std::size_t>(frames)), std::vector<T>(static_cast<std::size_t>(frames))};
}

// Runs a whole signal through the plug-in in host-sized blocks.
template <class T>
Stereo<T> run(Rig& fx, Stereo<T> const& in, int block = 256) {
    zem::test::Channels<T> out = fx.render<T>(zem::test::Channels<T>{in.left, in.right}, block);
    return {std::move(out[0]), std::move(out[1])};
}

// Deterministic noise in [-1, 1), exactly representable in float.
template <class T>
std::vector<T> noise(int frames, std::uint32_t seed) {
    std::vector<T> s;
    for (int n = 0; n < frames; ++n) {
        seed = seed * 1664525u + 1013904223u;
        s.push_back(static_cast<T>(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f));
    }
    return s;
}

template <class T>
std::vector<T> ramp(int frames) {
    std::vector<T> r(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) r[static_cast<std::size_t>(n)] = static_cast<T>(n);
    return r;
}

class Choralis : public ::testing::Test {
protected:
    Rig fx{"Choralis"};

    static void set_text(Rig& target, int index, std::string const& text) { target.set(index, text); }
    void set_text(int index, std::string const& text) { set_text(fx, index, text); }

    // Wet alone at unity (0 dB: the voices' sum times 0.707), dry off.
    static void wet_only(Rig& target) {
        set_text(target, wet, "0");
        target.set_normalized(dry, 0.0f);
    }
    void wet_only() { wet_only(fx); }
};

// ---------------------------------------------------------------------------
// What the host shows.

// Names, labels and defaults shown: tests/suite's identity table.
TEST_F(Choralis, Ranges) {
    // The default depth sits at the middle of the travel.
    EXPECT_EQ(fx.normalized("Depth"), 0.5f);
    fx.set_normalized(depth, 1.0f);
    EXPECT_EQ(fx.display("Depth"), "4.0");
    fx.set_normalized(wet, 0.0f);
    EXPECT_EQ(fx.display("Wet"), "-oo");
    fx.set_normalized(dry, 0.0005f);
    EXPECT_EQ(fx.display("Dry"), "-oo");
}

// ---------------------------------------------------------------------------
// The fixed tap: with "Depth" at 0 every voice reads 0.1 ms back, so an impulse
// comes out on the two frames around that delay, whatever the oscillators do.

struct FixedTap {
    float rate;  // 0: never set, the plug-in starts at 44100 Hz
    int frame;   // first frame of the interpolated pair
    double share;  // of the impulse on that frame; the rest is on the next
};
void PrintTo(FixedTap const& c, std::ostream* out) {
    if (c.rate > 0.0f)
        *out << c.rate << " Hz";
    else
        *out << "rate never set";
}
class ChoralisFixedTap : public Choralis, public ::testing::WithParamInterface<std::tuple<FixedTap, Precision>> {
protected:
    template <class T>
    void check(FixedTap const& c) {
        if (c.rate > 0.0f) {
            ASSERT_EQ(fx->set_sample_rate(c.rate), 1);
        }
        fx.set_normalized(depth, 0.0f);
        fx.set_normalized(stereo, 1.0f);
        wet_only();
        Stereo<T> in = silence<T>(64);
        in.left[0] = in.right[0] = 1;
        Stereo<T> const out = run(fx, in);
        // Voice 1 at 0.707 plus the side's own voice, times the wet path's 0.707.
        double const total = (0.707 + 1.0) * 0.707;
        double const tolerance = std::is_same_v<T, double> ? 1e-12 : 1e-6;
        for (std::vector<T> const* channel : {&out.left, &out.right}) {
            for (int n = 0; n < 64; ++n) {
                double expected = 0.0;
                if (n == c.frame) expected = total * c.share;
                if (n == c.frame + 1) expected = total * (1.0 - c.share);
                EXPECT_NEAR(static_cast<double>((*channel)[static_cast<std::size_t>(n)]), expected, tolerance)
                    << "frame " << n;
            }
        }
    }
};

TEST_P(ChoralisFixedTap, DepthZeroReadsATenthOfAMillisecondBack) {
    auto const& [tap, precision] = GetParam();
    if (precision == Precision::dual)
        check<double>(tap);
    else
        check<float>(tap);
}
INSTANTIATE_TEST_SUITE_P(Table, ChoralisFixedTap,
                         ::testing::Combine(::testing::Values(FixedTap{0.0f, 4, 0.59}, FixedTap{44100.0f, 4, 0.59},
                                                              FixedTap{48000.0f, 4, 0.2}, FixedTap{96000.0f, 9, 0.4}),
                                            ::testing::Values(Precision::single, Precision::dual)));

// ---------------------------------------------------------------------------
// Levels.

struct Level {
    char const* dry_text;
    double db;
};
void PrintTo(Level const& c, std::ostream* out) { *out << "Dry " << c.dry_text; }
class ChoralisDry : public Choralis, public ::testing::WithParamInterface<Level> {};

TEST_P(ChoralisDry, DryPathAloneHasItsGainInDecibels) {
    fx.set_normalized(wet, 0.0f);
    set_text(dry, GetParam().dry_text);
    std::vector<double> const x = zem::test::sine_double(1000.0, 44100.0, 8192, 0.5);
    Stereo<double> const out = run(fx, Stereo<double>{x, x});
    double const gain_db = zem::test::to_db(zem::test::rms(out.left) / zem::test::rms(x));
    EXPECT_NEAR(gain_db, GetParam().db, 0.01);
    EXPECT_EQ(out.left, out.right);
}
INSTANTIATE_TEST_SUITE_P(Table, ChoralisDry,
                         ::testing::Values(Level{"0", 0.0}, Level{"-6", -6.0}, Level{"-20", -20.0},
                                           Level{"-35.9", -35.9}));

class ChoralisPrecision : public Choralis, public ::testing::WithParamInterface<Precision> {
protected:
    template <class T>
    void off_positions() {
        Stereo<T> const in{noise<T>(4000, 1), noise<T>(4000, 2)};
        // Dry at 0 dB and the wet path off: the input, bit for bit.
        fx.set_normalized(wet, 0.0f);
        set_text(dry, "0");
        Stereo<T> const dry_only = run(fx, in);
        EXPECT_EQ(dry_only.left, in.left);
        EXPECT_EQ(dry_only.right, in.right);
        // Both off: silence, though the ring is full of signal.
        fx.set_normalized(dry, 0.0005f);
        Stereo<T> const none = run(fx, in);
        EXPECT_EQ(none.left, silence<T>(4000).left);
        EXPECT_EQ(none.right, silence<T>(4000).right);
    }
};

TEST_P(ChoralisPrecision, BottomOfWetAndDrySwitchesThePathOff) {
    if (GetParam() == Precision::dual)
        off_positions<double>();
    else
        off_positions<float>();
}
INSTANTIATE_TEST_SUITE_P(Both, ChoralisPrecision, ::testing::Values(Precision::single, Precision::dual),
                         [](auto const& p) { return precision_name(p.param); });

// ---------------------------------------------------------------------------
// Stereo.

TEST_F(Choralis, StereoOffGivesOneWetSignalOnBothSides) {
    wet_only();
    fx.set_normalized(depth, 1.0f);
    Stereo<double> const in{noise<double>(30000, 3), zem::test::sine_double(300.0, 44100.0, 30000)};
    Stereo<double> const out = run(fx, in);
    EXPECT_EQ(out.left, out.right);
    EXPECT_GT(zem::test::rms(out.left), 0.1);
}

TEST_F(Choralis, StereoOnKeepsEachSideToItsOwnInput) {
    Rig other{"Choralis"};
    for (Rig* p : {&fx, &other}) {
        wet_only(*p);
        p->set_normalized(stereo, 1.0f);
        p->set_normalized(depth, 1.0f);
    }
    Stereo<double> const left_only{noise<double>(30000, 4), silence<double>(30000).right};
    Stereo<double> const a = run(fx, left_only);
    EXPECT_GT(zem::test::rms(a.left), 0.1);
    EXPECT_EQ(a.right, silence<double>(30000).right);

    Stereo<double> const right_only{silence<double>(30000).left, noise<double>(30000, 5)};
    Stereo<double> const b = run(other, right_only);
    EXPECT_EQ(b.left, silence<double>(30000).left);
    EXPECT_GT(zem::test::rms(b.right), 0.1);
}

// ---------------------------------------------------------------------------
// Modulation, seen on a ramp: voice taps read x[n] = n at their delays, so the
// wet right side with "Stereo" on is 0.707 (n - d1) + (n - d3), and its
// weighted delay (0.707 d1 + d3) / 1.707 follows from each frame.

// The weighted delay of each frame, in frames, for a ramp on the right input.
template <class T>
std::vector<double> weighted_delays(Rig& fx, int frames) {
    Stereo<T> const in{silence<T>(frames).left, ramp<T>(frames)};
    Stereo<T> const out = run(fx, in, 500);
    std::vector<double> d(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        double const voices = static_cast<double>(out.right[static_cast<std::size_t>(n)]) / 0.707;
        d[static_cast<std::size_t>(n)] = (1.707 * n - voices) / 1.707;
    }
    return d;
}

struct Deepest {
    float rate;
    Precision precision;
};
void PrintTo(Deepest const& c, std::ostream* out) { *out << c.rate << " Hz, " << precision_name(c.precision); }
class ChoralisDeepest : public Choralis, public ::testing::WithParamInterface<Deepest> {};

// At 4 ms with the fast sine every tap stays between 0.1 ms and 1.5 x 4 + 0.1 ms:
// a tap past the ring's end would wrap onto recent frames and show as a jump.
TEST_P(ChoralisDeepest, TapsStayInsideTheRingAtFullDepth) {
    float const rate = GetParam().rate;
    ASSERT_EQ(fx->set_sample_rate(rate), 1);
    fx.set_normalized(depth, 1.0f);
    fx.set_normalized(stereo, 1.0f);
    wet_only();
    int const frames = static_cast<int>(2.5 * rate);
    std::vector<double> const d = GetParam().precision == Precision::dual ? weighted_delays<double>(fx, frames)
                                                                          : weighted_delays<float>(fx, frames);
    double const ms = rate / 1000.0;
    double const tolerance = GetParam().precision == Precision::dual ? 1e-6 : 0.1;
    auto const first = d.begin() + static_cast<std::ptrdiff_t>(7 * ms);  // the ramp has reached every tap
    auto const [lo, hi] = std::minmax_element(first, d.end());
    EXPECT_GE(*lo, 0.1 * ms - tolerance);
    EXPECT_LE(*hi, 6.1 * ms + tolerance);
    // And the depth is really there.
    EXPECT_GT(*hi - *lo, 2.5 * ms);
    for (auto it = first + 1; it != d.end(); ++it) ASSERT_LT(std::fabs(*it - *(it - 1)), 0.05 * ms);
}
INSTANTIATE_TEST_SUITE_P(Table, ChoralisDeepest,
                         ::testing::Values(Deepest{44100.0f, Precision::dual}, Deepest{44100.0f, Precision::single},
                                           Deepest{96000.0f, Precision::dual}, Deepest{192000.0f, Precision::dual}));

// Upward crossings of the mean, per second, over the whole signal.
double sweep_rate(std::vector<double> const& d, int from, double rate) {
    double mean = 0.0;
    for (std::size_t n = static_cast<std::size_t>(from); n < d.size(); ++n) mean += d[n];
    mean /= static_cast<double>(d.size() - static_cast<std::size_t>(from));
    std::vector<double> crossings;
    for (std::size_t n = static_cast<std::size_t>(from) + 1; n < d.size(); ++n)
        if (d[n - 1] < mean && d[n] >= mean)
            crossings.push_back(static_cast<double>(n - 1) + (mean - d[n - 1]) / (d[n] - d[n - 1]));
    if (crossings.size() < 2) return 0.0;
    return static_cast<double>(crossings.size() - 1) / ((crossings.back() - crossings.front()) / rate);
}

// Each instance draws its own rate factor between 0.93 and 1.07, so the slow
// sine runs near 0.89 Hz and two instances drift apart.
TEST_F(Choralis, InstancesSweepAtTheirOwnRateNearTheNominal) {
    Rig other{"Choralis"};
    std::vector<std::vector<double>> sweeps;
    for (Rig* p : {&fx, &other}) {
        p->set_normalized(depth, 1.0f);
        p->set_normalized(stereo, 1.0f);
        p->set_normalized(fast_lfo, 0.0f);
        wet_only(*p);
        sweeps.push_back(weighted_delays<double>(*p, 6 * 44100));
    }
    for (std::vector<double> const& d : sweeps) {
        double const hz = sweep_rate(d, 400, 44100.0);
        EXPECT_GE(hz, 0.93 * 0.89 - 1e-3);
        EXPECT_LE(hz, 1.07 * 0.89 + 1e-3);
    }
    double largest = 0.0;
    for (std::size_t n = 0; n < sweeps[0].size(); ++n) largest = std::max(largest, std::fabs(sweeps[0][n] - sweeps[1][n]));
    EXPECT_GT(largest, 1e-3);
}

// From phase 0 the three voices sit 120 degrees apart: voice 1 at the middle of
// its sweep, voice 2 near the shallow end and voice 3 near the deep end. An
// impulse shows each tap's delay as the centre of the pair of frames it lands on.
struct StartTaps {
    bool fast;
    double left[2];   // voice 2, voice 1, in frames at 44100 Hz with 1 ms depth
    double right[2];  // voice 1, voice 3
};
void PrintTo(StartTaps const& c, std::ostream* out) { *out << (c.fast ? "fast on" : "fast off"); }
class ChoralisStart : public Choralis, public ::testing::WithParamInterface<StartTaps> {};

std::vector<double> centres(std::vector<double> const& y) {
    std::vector<double> found;
    double weight = 0.0, moment = 0.0;
    for (std::size_t n = 0; n <= y.size(); ++n) {
        double const v = n < y.size() ? y[n] : 0.0;
        if (v != 0.0) {
            weight += v;
            moment += v * static_cast<double>(n);
        } else if (weight != 0.0) {
            found.push_back(moment / weight);
            weight = moment = 0.0;
        }
    }
    return found;
}

TEST_P(ChoralisStart, VoicesStartAHundredAndTwentyDegreesApart) {
    fx.set_normalized(stereo, 1.0f);
    fx.set_normalized(fast_lfo, GetParam().fast ? 1.0f : 0.0f);
    wet_only();
    Stereo<double> in = silence<double>(128);
    in.left[0] = in.right[0] = 1.0;
    Stereo<double> const out = run(fx, in);
    std::vector<double> const l = centres(out.left), r = centres(out.right);
    ASSERT_EQ(l.size(), 2u);
    ASSERT_EQ(r.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(l[static_cast<std::size_t>(k)], GetParam().left[k], 1.0);
        EXPECT_NEAR(r[static_cast<std::size_t>(k)], GetParam().right[k], 1.0);
    }
}
// 0.1 ms is 4.41 frames and 1 ms 44.1; the voices start at 0.5, 0.5 - sqrt(3)/4
// and 0.5 + sqrt(3)/4 of the slow sweep, plus half of that again from the fast one.
INSTANTIATE_TEST_SUITE_P(Table, ChoralisStart,
                         ::testing::Values(StartTaps{false, {7.36, 26.46}, {26.46, 45.56}},
                                           StartTaps{true, {8.84, 37.49}, {37.49, 66.13}}));

// ---------------------------------------------------------------------------
// The host's requests.

TEST_F(Choralis, NewSampleRateClearsTheRing) {
    wet_only();
    run(fx, Stereo<double>{noise<double>(2000, 8), noise<double>(2000, 9)});
    ASSERT_EQ(fx->set_sample_rate(48000.0f), 1);
    Stereo<double> const out = run(fx, silence<double>(1000));
    EXPECT_EQ(out.left, silence<double>(1000).left);
    EXPECT_EQ(out.right, silence<double>(1000).right);
}

}  // namespace
