// What a listener hears from Echolane: echo timing to the frame, feedback decay,
// ping-pong, routing, width, mix, modulation, the feedback filters and the reset.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "rig.hpp"
#include "zem/test/signal.hpp"

namespace echolane_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The gain of one pass at Feedback -6 dB, in dB (0.11513 per dB, not ln(10)/20).
double const kMinus6 = 20.0 * std::log10(std::exp(0.11513 * -6.0));

double ratio_db(double later, double earlier) { return 20.0 * std::log10(std::fabs(later / earlier)); }

// Test cases print as their names.
template <class Case>
    requires requires(Case c) { c.name; }
void PrintTo(Case const& c, std::ostream* out) {
    *out << c.name;
}

auto const kBothPrecisions = ::testing::ValuesIn(zem::test::kPrecisions);

template <class Case>
std::string case_name(::testing::TestParamInfo<std::tuple<Case, Precision>> const& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Precision::single ? "_float" : "_double");
}

// ---------------------------------------------------------------------------
// Timing: an impulse at frame 0 comes back once, at frame d + 1.

struct TimingCase {
    char const* name;
    float rate;  // 0: never set
    bool tempo_mode;
    std::optional<double> bpm;
    char const* factor_l;
    char const* factor_r;
    long dl;
    long dr;
};

class EchoTiming : public ::testing::TestWithParam<std::tuple<TimingCase, Precision>> {};

TEST_P(EchoTiming, ImpulseReturnsOnceAtDelayPlusOneFrame) {
    auto const& [c, precision] = GetParam();
    Rig rig(c.rate);
    rig.wet_only();
    rig.set(kFactorL, c.factor_l);
    rig.set(kFactorR, c.factor_r);
    if (c.tempo_mode) rig.use_tempo(c.bpm);
    rig.settle();

    std::size_t const frames = static_cast<std::size_t>(std::max(c.dl, c.dr)) + 100;
    Stereo out = rig.run(precision, impulse(frames), impulse(frames), 512);

    EXPECT_EQ(first_above(out.left), c.dl + 1);
    EXPECT_EQ(first_above(out.right), c.dr + 1);
    if (first_above(out.left) == c.dl + 1 && first_above(out.right) == c.dr + 1) {
        EXPECT_NEAR(out.left[c.dl + 1], 1.0, 1e-12);
        EXPECT_NEAR(out.right[c.dr + 1], 1.0, 1e-12);
        // Feedback is off by default: one echo and nothing after it.
        out.left[c.dl + 1] = 0.0;
        out.right[c.dr + 1] = 0.0;
        EXPECT_EQ(first_above(out.left, 0.0), -1);
        EXPECT_EQ(first_above(out.right, 0.0), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Echolane, EchoTiming,
    ::testing::Combine(
        ::testing::Values(
            TimingCase{"Base100ms", 44100, false, {}, "1", "1", 4410, 4410},
            TimingCase{"BeforeAnySampleRate", 0, false, {}, "1", "1", 4410, 4410},
            TimingCase{"PerSideFactors", 44100, false, {}, "2.5", "0.5", 11025, 2205},
            TimingCase{"Rate96000", 96000, false, {}, "1", "0.01", 9600, 96},
            TimingCase{"EighthAt120Bpm", 44100, true, 120.0, "1", "1", 11025, 11025},
            TimingCase{"EighthAt120BpmFactor8", 44100, true, 120.0, "8", "1", 88200, 11025},
            TimingCase{"EighthAt40BpmCapsAt4s", 44100, true, 40.0, "8", "1", 176400, 33075},
            TimingCase{"HostWithoutTimeInfo", 44100, true, std::nullopt, "1", "1", 4410, 4410},
            TimingCase{"TempoZeroTakesTheCap", 44100, true, 0.0, "1", "0.01", 176400, 176400},
            TimingCase{"TempoNaNCountsAsNone", 44100, true, kNaN, "1", "1", 4410, 4410},
            TimingCase{"TempoNegativeCountsAsNone", 44100, true, -120.0, "1", "1", 4410, 4410},
            TimingCase{"TempoInfiniteCountsAsNone", 44100, true, kInf, "1", "1", 4410, 4410},
            TimingCase{"Rate48000Cap", 48000, true, 0.0, "1", "1", 192000, 192000},
            // Four seconds is itself a power of two at these rates: the ring
            // must still hold the capped delay instead of wrapping it onto 0.
            TimingCase{"Rate16384Cap", 16384, true, 0.0, "1", "1", 65536, 65536},
            TimingCase{"Rate32768Cap", 32768, true, 0.0, "1", "1", 131072, 131072},
            TimingCase{"Rate65536Cap", 65536, true, 0.0, "1", "1", 262144, 262144}),
        kBothPrecisions),
    case_name<TimingCase>);

// ---------------------------------------------------------------------------
// Feedback: each pass loses Feedback's gain, shared out so that both sides lose
// the same level per second when their delays differ.

struct DecayCase {
    char const* name;
    char const* factor_l;
    char const* factor_r;
    bool link;
    long dl;
    long dr;
    double db_per_pass_left;
    double db_per_pass_right;
};

class FeedbackDecay : public ::testing::TestWithParam<std::tuple<DecayCase, Precision>> {};

TEST_P(FeedbackDecay, EchoesFallByTheGainPerPassOfEachSide) {
    auto const& [c, precision] = GetParam();
    Rig rig;
    rig.wet_only();
    rig.set(kFeedback, "-6");
    rig.set(kFactorL, c.factor_l);
    rig.set(kFactorR, c.factor_r);
    rig.set_switch(kLink, c.link);
    rig.settle();

    std::size_t const frames = static_cast<std::size_t>(3 * (std::max(c.dl, c.dr) + 1) + 10);
    Stereo out = rig.run(precision, impulse(frames), impulse(frames));

    auto const& l = out.left;
    auto const& r = out.right;
    long const pl = c.dl + 1, pr = c.dr + 1;
    EXPECT_NEAR(l[pl], 1.0, 1e-7);
    EXPECT_NEAR(r[pr], 1.0, 1e-7);
    EXPECT_NEAR(ratio_db(l[2 * pl], l[pl]), c.db_per_pass_left, 0.001);
    EXPECT_NEAR(ratio_db(l[3 * pl], l[2 * pl]), c.db_per_pass_left, 0.001);
    EXPECT_NEAR(ratio_db(r[2 * pr], r[pr]), c.db_per_pass_right, 0.001);
    EXPECT_NEAR(ratio_db(r[3 * pr], r[2 * pr]), c.db_per_pass_right, 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Echolane, FeedbackDecay,
    ::testing::Combine(::testing::Values(DecayCase{"EqualSides", "1", "1", false, 4410, 4410, kMinus6, kMinus6},
                                         // Left four times as long: G^2 per pass left, G^0.5 right.
                                         DecayCase{"LeftFourTimesLonger", "4", "1", false, 17640, 4410,
                                                   2.0 * kMinus6, 0.5 * kMinus6},
                                         DecayCase{"RightFourTimesLonger", "0.5", "2", false, 2205, 8820,
                                                   0.5 * kMinus6, 2.0 * kMinus6},
                                         // Linked: both sides at Factor L, plain gain.
                                         DecayCase{"Linked", "4", "1", true, 17640, 17640, kMinus6, kMinus6}),
                       kBothPrecisions),
    case_name<DecayCase>);

TEST(EcholaneFeedback, OffGivesSingleEchoAndZeroDbSustains) {
    for (char const* setting : {"-36", "0"}) {
        Rig rig;
        rig.wet_only();
        rig.set(kFeedback, setting);
        rig.settle();
        Stereo out = rig.run(Precision::dual, impulse(4 * 4411), impulse(4 * 4411));
        bool const off = std::string(setting) == "-36";
        EXPECT_EQ(out.left[4411], 1.0) << setting;
        EXPECT_EQ(out.left[2 * 4411], off ? 0.0 : 1.0) << setting;
        EXPECT_EQ(out.right[3 * 4411], off ? 0.0 : 1.0) << setting;
    }
}

// ---------------------------------------------------------------------------
// Ping-pong: which input feeds the line, and the side of each following echo.

struct PingPongCase {
    char const* name;
    char const* mode;     // item index of "Off", "Left In", "Right In", "L+R In"
    bool impulse_left;    // else the impulse is on the right input
    char const* sides;    // side of echoes 1..4: 'L', 'R', or '-' for silence
};

class PingPong : public ::testing::TestWithParam<std::tuple<PingPongCase, Precision>> {};

TEST_P(PingPong, EchoesAlternateSidesWithUniformGain) {
    auto const& [c, precision] = GetParam();
    Rig rig;
    rig.wet_only();
    rig.set(kFeedback, "-6");
    rig.set(kPingPong, c.mode);
    rig.settle();

    long const d1 = 4411;
    std::size_t const frames = 4 * d1 + 10;
    Stereo out = rig.run(precision, c.impulse_left ? impulse(frames) : impulse(frames, 0.0),
                         c.impulse_left ? impulse(frames, 0.0) : impulse(frames));

    double const g = std::exp(0.11513 * -6.0);
    for (int k = 1; k <= 4; ++k) {
        char const side = c.sides[k - 1];
        double const expected = side == '-' ? 0.0 : std::pow(g, k - 1);
        EXPECT_NEAR(out.left[k * d1], side == 'L' ? expected : 0.0, 1e-7) << "echo " << k;
        EXPECT_NEAR(out.right[k * d1], side == 'R' ? expected : 0.0, 1e-7) << "echo " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Echolane, PingPong,
                         ::testing::Combine(::testing::Values(PingPongCase{"OffLeft", "0", true, "LLLL"},
                                                              PingPongCase{"OffRight", "0", false, "RRRR"},
                                                              PingPongCase{"LeftInFromRight", "1", false, "LRLR"},
                                                              PingPongCase{"LeftInIgnoresLeft", "1", true, "----"},
                                                              PingPongCase{"RightInFromLeft", "2", true, "RLRL"},
                                                              PingPongCase{"RightInIgnoresRight", "2", false, "----"},
                                                              PingPongCase{"BothInFromLeft", "3", true, "RLRL"},
                                                              PingPongCase{"BothInFromRight", "3", false, "LRLR"}),
                                            kBothPrecisions),
                         case_name<PingPongCase>);

// ---------------------------------------------------------------------------
// Input routing and the width matrix, seen on the first echo of an impulse of
// height 1 on the left and 0.5 on the right.

struct EchoMixCase {
    char const* name;
    int index;
    char const* setting;
    double left;
    double right;
};

class EchoMix : public ::testing::TestWithParam<std::tuple<EchoMixCase, Precision>> {};

TEST_P(EchoMix, FirstEchoCarriesTheRoutedAndWidenedInput) {
    auto const& [c, precision] = GetParam();
    Rig rig;
    rig.wet_only();
    rig.set(c.index, c.setting);
    rig.settle();
    Stereo out = rig.run(precision, impulse(4500), impulse(4500, 0.5));
    EXPECT_NEAR(out.left[4411], c.left, 1e-7);
    EXPECT_NEAR(out.right[4411], c.right, 1e-7);
    EXPECT_EQ(first_above(out.left), c.left == 0.0 ? -1 : 4411);
}

INSTANTIATE_TEST_SUITE_P(
    Echolane, EchoMix,
    ::testing::Combine(::testing::Values(EchoMixCase{"Stereo", kInput, "0", 1.0, 0.5},
                                         // A swap, not a polarity inversion.
                                         EchoMixCase{"StereoInv", kInput, "1", 0.5, 1.0},
                                         EchoMixCase{"Mono", kInput, "2", 1.5 * 0.7071, 1.5 * 0.7071},
                                         EchoMixCase{"Width100", kWidth, "100", 1.0, 0.5},
                                         // Mono at 0.7 of the sum.
                                         EchoMixCase{"Width0", kWidth, "0", 0.7 * 1.5, 0.7 * 1.5},
                                         // The opposite side subtracted.
                                         EchoMixCase{"Width200", kWidth, "200", 0.7 * 0.5, -0.7 * 0.5},
                                         EchoMixCase{"Width150", kWidth, "150", 0.85 - 0.175, 0.425 - 0.35},
                                         EchoMixCase{"WetPlus6dB", kWet, "6", std::exp(0.11513 * 6.0),
                                                     0.5 * std::exp(0.11513 * 6.0)},
                                         EchoMixCase{"WetOff", kWet, "-36", 0.0, 0.0}),
                       kBothPrecisions),
    case_name<EchoMixCase>);

class DryWet : public ::testing::TestWithParam<Precision> {};

TEST_P(DryWet, WetOffPassesInputUntouchedAndDryOffLeavesOnlyEchoes) {
    std::vector<double> const l = zem::test::sine_double(440.0, 44100.0, 9000, 0.8, 1.0);
    std::vector<double> const r = zem::test::sine_double(1234.0, 44100.0, 9000, 0.6, 1.0);
    {
        Rig rig;
        rig.set(kWet, "-36");
        rig.set(kFeedback, "-3");
        Stereo out = rig.run(GetParam(), l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            double const el = GetParam() == Precision::single ? static_cast<float>(l[i]) : l[i];
            double const er = GetParam() == Precision::single ? static_cast<float>(r[i]) : r[i];
            ASSERT_EQ(out.left[i], el) << i;
            ASSERT_EQ(out.right[i], er) << i;
        }
    }
    {
        Rig rig;
        rig.wet_only();
        rig.settle();
        Stereo out = rig.run(GetParam(), l, r);
        EXPECT_EQ(first_above(out.left, 0.0), 4411);
        EXPECT_EQ(first_above(out.right, 0.0), 4411);
        EXPECT_NEAR(out.left[5000], l[5000 - 4411], 1e-7);
    }
}

INSTANTIATE_TEST_SUITE_P(Echolane, DryWet, kBothPrecisions, ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Modulation. A ramp x(n) = n makes the delay audible as a number: linear
// interpolation of a ramp is exact, so the echo at frame n is n - 1 - d(n).

struct ModCase {
    char const* name;
    char const* wave;   // "0" triangle, "1" sine
    char const* depth;  // percent
    bool stereo;
    long frame;
    double delay_left;
    double delay_right;
    // The sine's radius is held by one Newton step from a bit-pattern estimate,
    // which leaves it about 0.17 % short of 0.5: some 3.7 frames of 4410.
    double tolerance = 0.0;
};

class Modulation : public ::testing::TestWithParam<std::tuple<ModCase, Precision>> {};

TEST_P(Modulation, DelayFollowsTheLfo) {
    auto const& [c, precision] = GetParam();
    Rig rig;  // 100 ms: g = 4410 frames; Mod Rate 1 Hz
    rig.wet_only();
    rig.set(kModWave, c.wave);
    rig.set(kModDepth, c.depth);
    rig.set_switch(kModStereo, c.stereo);
    rig.settle();

    std::vector<double> ramp(static_cast<std::size_t>(c.frame) + 1);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    Stereo out = rig.run(precision, ramp, ramp);

    double const n = static_cast<double>(c.frame);
    // Single precision: the ramp value itself is rounded on output.
    double const tolerance = c.tolerance + (precision == Precision::single ? 0.005 + n * 1.2e-7 : 1e-3);
    EXPECT_NEAR(n - 1.0 - out.left[c.frame], c.delay_left, tolerance);
    EXPECT_NEAR(n - 1.0 - out.right[c.frame], c.delay_right, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Echolane, Modulation,
    ::testing::Combine(
        ::testing::Values(
            ModCase{"DepthZeroKeepsDelay", "0", "0", false, 11025, 4410.0, 4410.0},
            // The triangle starts at 0 and rises: a quarter period in, half the depth.
            ModCase{"TriangleQuarter", "0", "100", false, 11025, 2205.0, 2205.0},
            ModCase{"TrianglePeakReachesZero", "0", "100", false, 22050, 0.0, 0.0},
            ModCase{"TriangleFalling", "0", "100", false, 33075, 2205.0, 2205.0},
            // Each third of the depth travel is a factor of 10: 2/3 gives 10 %.
            ModCase{"TwoThirdsDepthIsTenPercent", "0", "66.6666667", false, 22050, 3969.0, 3969.0},
            ModCase{"OneThirdDepthIsOnePercent", "0", "33.3333333", false, 22050, 4365.9, 4365.9},
            // The sine starts at the middle and rises.
            ModCase{"SineStartsRising", "1", "100", false, 11025, 0.0, 0.0, 4.0},
            ModCase{"SineHalfPeriod", "1", "100", false, 22050, 2205.0, 2205.0, 0.01},
            ModCase{"SineTrough", "1", "100", false, 33075, 4410.0, 4410.0, 4.0},
            ModCase{"SineAfterTenPeriods", "1", "100", false, 10 * 44100 + 11025, 0.0, 0.0, 4.0},
            // Mod Stereo: the right side in opposite phase.
            ModCase{"StereoTriangle", "0", "100", true, 8820, 0.6 * 4410.0, 0.4 * 4410.0},
            ModCase{"StereoTrianglePeak", "0", "100", true, 22050, 0.0, 4410.0},
            ModCase{"StereoSine", "1", "100", true, 11025, 0.0, 4410.0, 4.0}),
        kBothPrecisions),
    case_name<ModCase>);

// The LFO at 100 % depth and its peak shortens the delay to 0: the echo comes
// one frame after the input. Mod Stereo puts the right side at that peak at once.
TEST(EcholaneModulation, FullDepthAtPeakEchoesOneFrameLater) {
    Rig rig;
    rig.wet_only();
    rig.set(kModDepth, "100");
    rig.set(kModRate, "0.1");
    rig.set_switch(kModStereo, true);
    rig.settle();
    Stereo out = rig.run(Precision::dual, impulse(4500), impulse(4500));
    // Frame 1: the right delay has moved to 4410 * 2 * 0.1 / 44100 = 0.02 frames.
    EXPECT_NEAR(out.right[1], 0.98, 1e-9);
    EXPECT_NEAR(out.right[2], 0.04, 1e-9);
    EXPECT_EQ(out.right[0], 0.0);
    EXPECT_EQ(out.left[1], 0.0);
}

// A new delay time glides there without a jump, then sits on it exactly.
TEST(EcholaneGlide, DelayChangeGlidesThenLandsExactly) {
    Rig rig;
    rig.wet_only();
    rig.settle();
    std::vector<double> ramp(40000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    std::vector<double> const first(ramp.begin(), ramp.begin() + 5000);
    std::vector<double> const second(ramp.begin() + 5000, ramp.end());

    Stereo before = rig.run(Precision::dual, first, first);
    EXPECT_EQ(4999.0 - 1.0 - before.left.back(), 4410.0);

    rig.set(kFactorL, "2");
    Stereo after = rig.run(Precision::dual, second, second);
    double previous = 4410.0;
    double steepest = 0.0;
    for (std::size_t i = 0; i < after.left.size(); ++i) {
        double const d = (5000.0 + static_cast<double>(i)) - 1.0 - after.left[i];
        ASSERT_GE(d, previous - 1e-9) << i;  // no overshoot back
        ASSERT_LE(d, 8820.0 + 1e-9) << i;
        steepest = std::max(steepest, d - previous);
        previous = d;
    }
    // Two 20 ms stages: at most about 4410 / (882.5 e) = 1.84 frames per frame.
    EXPECT_LT(steepest, 1.9);
    EXPECT_GT(steepest, 1.7);
    EXPECT_EQ(previous, 8820.0);
    EXPECT_EQ(39999.0 - 1.0 - after.right.back(), 4410.0);
}

// ---------------------------------------------------------------------------
// Feedback filters, measured on the first echo of a steady sine.

struct FilterCase {
    char const* name;
    char const* low_cut;
    char const* high_cut;
    double frequency;
    double db;
    double tolerance;
};

class FeedbackFilters : public ::testing::TestWithParam<std::tuple<FilterCase, Precision>> {};

TEST_P(FeedbackFilters, FirstEchoHasTheOnePoleResponse) {
    auto const& [c, precision] = GetParam();
    Rig rig;
    rig.wet_only();
    rig.set(kLowCut, c.low_cut);
    rig.set(kHighCut, c.high_cut);
    rig.settle();
    std::vector<double> const x = zem::test::sine_double(c.frequency, 44100.0, 4411 + 3000 + 8192, 0.5);
    Stereo out = rig.run(precision, x, x);
    std::vector<double> const window(out.left.begin() + 4411 + 3000, out.left.end());
    EXPECT_NEAR(zem::test::magnitude_db(window, c.frequency, 44100.0) - 20.0 * std::log10(0.5), c.db, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Echolane, FeedbackFilters,
    ::testing::Combine(::testing::Values(
                           // Analog one-pole values: -0.04 dB a decade inside, -3.01 at the
                           // cut-off, -20.04 a decade outside.
                           FilterCase{"HighCutPass", "20", "1000", 100.0, -0.04, 0.05},
                           FilterCase{"HighCutCorner", "20", "1000", 1000.0, -3.01, 0.1},
                           FilterCase{"HighCutStop", "20", "1000", 10000.0, -20.04, 0.3},
                           FilterCase{"LowCutStop", "1000", "20000", 100.0, -20.04, 0.05},
                           FilterCase{"LowCutCorner", "1000", "20000", 1000.0, -3.01, 0.01},
                           FilterCase{"LowCutPass", "1000", "20000", 10000.0, -0.04, 0.05},
                           // Both ends of travel switch the filters out.
                           FilterCase{"BothOffLow", "20", "20000", 50.0, 0.0, 0.01},
                           FilterCase{"BothOffHigh", "20", "20000", 19000.0, 0.0, 0.01}),
                       kBothPrecisions),
    case_name<FilterCase>);

// With both filters in, Feedback is the loop's gain at the geometric mean of the
// two cut-offs: the filters' loss there is made up.
TEST(EcholaneFeedbackFilters, LoopGainAtGeometricMeanIsTheFeedbackSetting) {
    Rig rig;
    rig.wet_only();
    rig.set(kFeedback, "-6");
    rig.set(kLowCut, "500");
    rig.set(kHighCut, "2000");
    rig.settle();
    std::vector<double> x = zem::test::sine_double(1000.0, 44100.0, 3 * 4411, 0.5);
    std::fill(x.begin() + 4000, x.end(), 0.0);
    Stereo out = rig.run(Precision::dual, x, x);
    auto echo_db = [&out](long start) {
        std::vector<double> const w(out.left.begin() + start + 1000, out.left.begin() + start + 3048);
        return zem::test::magnitude_db(w, 1000.0, 44100.0);
    };
    EXPECT_NEAR(echo_db(2 * 4411) - echo_db(4411), kMinus6, 0.1);
}

// ---------------------------------------------------------------------------
// Resume, program change, chunk load and a new sample rate: no echo of earlier input survives.

enum class Reset { resume, program_change, chunk_load, sample_rate };

char const* const kResetNames[] = {"Resume", "ProgramChange", "ChunkLoad", "SampleRate"};

void PrintTo(Reset r, std::ostream* out) { *out << kResetNames[static_cast<int>(r)]; }

class Silence : public ::testing::TestWithParam<std::tuple<Reset, Precision>> {};

TEST_P(Silence, ResetLeavesNoEchoOfEarlierInput) {
    auto const [reset, precision] = GetParam();
    Rig rig;
    rig.settle();
    Stereo before = rig.run(precision, impulse(100), impulse(100, -1.0));
    ASSERT_EQ(before.left[0], 1.0);  // dry

    switch (reset) {
    case Reset::resume: rig->resume(); break;
    case Reset::program_change: rig->set_program(1); break;
    case Reset::chunk_load: rig->set_chunk(rig->get_chunk(true), true); break;
    case Reset::sample_rate: rig->set_sample_rate(44100.0f); break;
    }

    Stereo after = rig.run(precision, impulse(9000, 0.0), impulse(9000, 0.0));
    EXPECT_EQ(first_above(after.left, 0.0), -1);
    EXPECT_EQ(first_above(after.right, 0.0), -1);

    // New input still echoes on time.
    Stereo again = rig.run(precision, impulse(4500), impulse(4500));
    EXPECT_EQ(again.left[4411], 1.0);
    EXPECT_EQ(first_above(again.left, 0.0), 0);
}

std::string reset_name(::testing::TestParamInfo<std::tuple<Reset, Precision>> const& info) {
    return std::string(kResetNames[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == Precision::single ? "_float" : "_double");
}

INSTANTIATE_TEST_SUITE_P(Echolane, Silence,
                         ::testing::Combine(::testing::Values(Reset::resume, Reset::program_change, Reset::chunk_load,
                                                              Reset::sample_rate),
                                            kBothPrecisions),
                         reset_name);

// ---------------------------------------------------------------------------
// Settings that must not blow up.

// At low rates the top of Low Cut's range lies at or above Nyquist, where the
// pre-warped design would put its pole outside the unit circle.
TEST(EcholaneSafety, LowCutAboveNyquistStaysStable) {
    for (auto const& [rate, cut] : std::vector<std::pair<float, char const*>>{
             {1000.0f, "600"}, {1000.0f, "2000"}, {3000.0f, "2000"}, {4000.0f, "2000"}}) {
        Rig rig(rate);
        rig.wet_only();
        rig.set(kLowCut, cut);
        rig.set(kFeedback, "-1");
        rig.settle();
        Stereo out = rig.run(Precision::dual, impulse(20000), impulse(20000));
        double peak = 0.0;
        for (double v : out.left) {
            ASSERT_TRUE(std::isfinite(v)) << rate << " Hz, cut " << cut;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LE(peak, 1.0) << rate << " Hz, cut " << cut;
    }
}

// A host tempo so fast that a side's delay rounds to 0 frames: that side must
// decay like any other instead of ringing at unity.
TEST(EcholaneSafety, ZeroLengthSideStillDecays) {
    for (auto const& [bpm, factor_l, factor_r] : std::vector<std::tuple<double, char const*, char const*>>{
             {1e6, "0.01", "8"}, {1e12, "1", "1"}}) {
        Rig rig;
        rig.wet_only();
        rig.set(kFeedback, "-6");
        rig.set(kFactorL, factor_l);
        rig.set(kFactorR, factor_r);
        rig.use_tempo(bpm);
        rig.settle();
        Stereo out = rig.run(Precision::dual, impulse(2000), impulse(2000));
        EXPECT_EQ(out.left[1], 1.0) << bpm;  // delay 0: the next frame
        double tail = 0.0;
        for (std::size_t i = 500; i < out.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << bpm;
            tail = std::max({tail, std::fabs(out.left[i]), std::fabs(out.right[i])});
        }
        EXPECT_LT(tail, 1e-6) << bpm;
    }
}

// ---------------------------------------------------------------------------
// Single precision computes in double: its output is the double output rounded.

TEST(EcholanePrecision, FloatOutputIsDoubleOutputRounded) {
    auto configure = [](Rig& rig) {
        rig.use_tempo(97.0);
        rig.set(kFactorL, "0.37");
        rig.set(kFactorR, "1.3");
        rig.set(kFeedback, "-3");
        rig.set(kLowCut, "200");
        rig.set(kHighCut, "5000");
        rig.set(kModDepth, "70");
        rig.set(kModWave, "1");
        rig.set(kModRate, "3");
        rig.set_switch(kModStereo, true);
        rig.set(kPingPong, "3");
        rig.set(kInput, "2");
        rig.set(kWidth, "150");
        rig.set(kDry, "-3");
        rig.set(kWet, "-2");
    };
    std::vector<double> l = zem::test::sine_double(330.0, 44100.0, 30000, 0.7);
    std::vector<double> r = zem::test::sine_double(3100.0, 44100.0, 30000, 0.4);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<float>(l[i]);
        r[i] = static_cast<float>(r[i]);
    }
    Rig a, b;
    configure(a);
    configure(b);
    Stereo single = a.run(Precision::single, l, r, 37);
    Stereo dual = b.run(Precision::dual, l, r, 37);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(single.left[i], static_cast<float>(dual.left[i])) << i;
        ASSERT_EQ(single.right[i], static_cast<float>(dual.right[i])) << i;
    }
}

}  // namespace
}  // namespace echolane_test
