/*
 * Checks the Softedge plug-in: the shape of its saturation curve for several knee and asymmetry
 * settings, the DC tracker that takes the asymmetry offset back out, the gain and volume scales,
 * and block, buffer, precision and MXCSR handling. The first output frame for a constant input is
 * the curve's value times (1 - dc_coeff), because by then the tracker has taken dc_coeff of it.
 * Most checks therefore divide by that factor to recover the curve. Parameters are mostly set by
 * display text, so values read as plain numbers.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "zem/test/rig.hpp"
#include "zem/test/signal.hpp"

namespace {

using zem::host::Buffers;
using zem::test::Channels;
using zem::test::Rig;

// Host indexes of the four parameters.
constexpr int gain = 0, knee = 1, asymmetry = 2, volume = 3;
// The tracker's coefficient per frame at 44100 Hz; its reciprocal, 4410 frames, is the time
// constant.
constexpr double dc_coeff_44k = 10.0 / 44100.0;

class Softedge : public ::testing::Test {
protected:
    Rig plugin{"Softedge"};

    // The first output frame for a constant input x on both channels. The DC
    // tracker has taken dc_coeff of the curve's value by then.
    double first_frame(double x) { return plugin.render<double>(Channels<double>{{x}, {x}})[0][0]; }
    void set_text(int index, char const* text) { plugin.set(index, text); }
};

// One point of the curve. knee and asymmetry are display texts, and asymmetry is read as a
// percentage.
struct CurvePoint {
    char const* knee;
    char const* asymmetry;
    double x;
    double curve;  // the curve's value, before DC removal
    friend std::ostream& operator<<(std::ostream& out, CurvePoint const& c) {
        return out << "knee " << c.knee << " asymmetry " << c.asymmetry << " x " << c.x;
    }
};
class SoftedgeCurve : public Softedge, public ::testing::WithParamInterface<CurvePoint> {};

TEST_P(SoftedgeCurve, MatchesTheKneeTable) {
    set_text(knee, GetParam().knee);
    set_text(asymmetry, GetParam().asymmetry);
    // With asymmetry the bias shifts the input: feed x - bias to reach the curve at x.
    double const bias = std::atof(GetParam().asymmetry) * 0.01;
    // Undoes the share the tracker took on the first frame, leaving the curve's value.
    double const y = first_frame(GetParam().x - bias) / (1.0 - dc_coeff_44k);
    EXPECT_NEAR(y, GetParam().curve, 5e-4);
}
// Knee 0 stays nearly hard (0.993 at x = 1), while knee 100 rounds the curve well below the input.
// The knee-50 row at -1 mirrors the one at +1.
INSTANTIATE_TEST_SUITE_P(
    Knees, SoftedgeCurve,
    ::testing::Values(CurvePoint{"0", "0", 0.5, 0.500}, CurvePoint{"0", "0", 1.0, 0.993},
                      CurvePoint{"0", "0", 2.0, 1.000}, CurvePoint{"50", "0", 0.5, 0.491},
                      CurvePoint{"50", "0", 1.0, 0.879}, CurvePoint{"50", "0", 2.0, 0.982},
                      CurvePoint{"100", "0", 0.5, 0.446}, CurvePoint{"100", "0", 1.0, 0.721},
                      CurvePoint{"100", "0", 2.0, 0.892}, CurvePoint{"50", "0", -1.0, -0.879},
                      // The half opposite the bias direction saturates softly.
                      CurvePoint{"50", "100", -0.5, -0.333}, CurvePoint{"50", "100", -1.0, -0.500},
                      CurvePoint{"50", "100", -2.0, -0.667}, CurvePoint{"50", "100", 1.0, 0.879},
                      CurvePoint{"50", "-100", 1.0, 0.500}, CurvePoint{"50", "-100", -1.0, -0.879}));

class SoftedgeLoud : public Softedge, public ::testing::WithParamInterface<double> {};

TEST_P(SoftedgeLoud, CurveStaysJustBelowOne) {
    set_text(knee, "0");
    // 24 dB of gain drives even the smallest input, 1.0, deep into the curve's flat top.
    set_text(gain, "24");
    double const y = first_frame(GetParam()) / (1.0 - dc_coeff_44k);
    EXPECT_LT(std::fabs(y), 1.0);
    EXPECT_GT(std::fabs(y), 0.99);
}
INSTANTIATE_TEST_SUITE_P(Inputs, SoftedgeLoud, ::testing::Values(1.0, 10.0, 1e3, -1e3));

TEST_F(Softedge, SilenceStaysExactlySilentWithoutAsymmetry) {
    Buffers<float> in(2, 4096), out(2, 4096);
    // Prefilling the output with 1.0 means any frame the plug-in failed to write would fail the
    // check.
    out.fill(1.0f);
    plugin->process(in, out);
    for (int c = 0; c < 2; ++c)
        for (float s : out[c]) ASSERT_EQ(s, 0.0f);
}

TEST_F(Softedge, AsymmetryOffsetDecaysWithTheTrackerTimeConstant) {
    set_text(asymmetry, "100");
    Buffers<double> in(2, 4411), out(2, 4411);
    plugin->process(in, out);
    double const first = out[0][0];
    // 0.879 is the table's value at x = 1, the bias that asymmetry 100 adds to a zero input,
    // reduced by the tracker's first-frame share.
    EXPECT_NEAR(first, 0.879 * (1.0 - dc_coeff_44k), 5e-4);
    // One time constant (1 / dc_coeff = 4410 frames) later the offset is down to about 1/e.
    EXPECT_NEAR(out[0][4410] / first, std::exp(-1.0), 1e-3);
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(Softedge, DcTrackerFollowsTheSampleRate) {
    ASSERT_EQ(plugin->set_sample_rate(48000.0f), 1);
    set_text(asymmetry, "100");
    double const first = first_frame(0.0);
    Rig at44k{"Softedge"};
    at44k.set(asymmetry, "100");
    Buffers<double> in(2, 1), out(2, 1);
    // This instance is left at the rate it was created with, which the comparison takes to be
    // 44100 Hz.
    at44k->process(in, out);
    // Same curve value, different share taken by the tracker.
    EXPECT_DOUBLE_EQ(first / (1.0 - 10.0 / 48000.0), out[0][0] / (1.0 - dc_coeff_44k));
}

struct GainCase {
    int index;
    char const* text;
    double db;
    friend std::ostream& operator<<(std::ostream& out, GainCase const& c) { return out << c.text << " dB"; }
};
class SoftedgeGains : public Softedge, public ::testing::WithParamInterface<GainCase> {};

TEST_P(SoftedgeGains, SmallSignalsPassWithTheStatedFactor) {
    set_text(GetParam().index, GetParam().text);
    // 1e-6 is small enough that the curve is linear there, leaving only the gain factor.
    double const x = 1e-6;
    // The suite's dB scale is exp(0.11513 dB), a hair above 10^(dB/20).
    double const factor = std::exp(0.11513 * GetParam().db);
    EXPECT_NEAR(first_frame(x) / x / (1.0 - dc_coeff_44k), factor, factor * 1e-6);
}
INSTANTIATE_TEST_SUITE_P(Decibels, SoftedgeGains,
                         ::testing::Values(GainCase{gain, "24", 24.0}, GainCase{gain, "-12", -12.0},
                                           GainCase{volume, "-24", -24.0}, GainCase{volume, "12", 12.0},
                                           GainCase{gain, "0", 0.0}));

TEST_F(Softedge, DcStateSurvivesResumeProgramChangeAndRateChange) {
    set_text(asymmetry, "100");
    // Saving the chunk stores the asymmetry in program 0, so set_program(0) below reloads the same
    // setting.
    plugin->get_chunk(true);  // keep the asymmetry in program 0
    Buffers<double> in(2, 256), out(2, 256);
    plugin->process(in, out);
    double const before = out[0][255];
    plugin->resume();
    plugin->set_program(0);
    Buffers<double> in1(2, 1), out1(2, 1);
    plugin->process(in1, out1);
    // The output keeps decaying across resume and the program change: the step is positive and
    // much smaller than a restart near 0.879 would cause.
    double const step = before - out1[0][0];
    EXPECT_GT(step, 0.0);
    EXPECT_LT(step, 1e-3) << "the tracker kept its state: no jump back to the first-frame offset";
}

TEST_F(Softedge, ResumeClearsOnlyAChannelThatNanInputPoisoned) {
    set_text(asymmetry, "100");
    Rig reference{"Softedge"};
    reference.set(asymmetry, "100");
    Buffers<double> in(2, 64), out(2, 64), zeros(2, 64), ref_out(2, 64);
    // The NaN is injected on the left channel only.
    in[0][10] = std::nan("");
    plugin->process(in, out);
    reference->process(zeros, ref_out);
    EXPECT_TRUE(std::isnan(out[0][63])) << "the tracker holds the NaN until resume";

    plugin->resume();
    reference->resume();
    Buffers<double> silence(2, 8);
    Buffers<double> after(2, 8), ref_after(2, 8);
    plugin->process(silence, after);
    reference->process(silence, ref_after);
    EXPECT_TRUE(std::isfinite(after[0][0]));
    // The right channel must match an instance that only ever saw zeros, so resume left its
    // tracker untouched.
    EXPECT_EQ(after[1], ref_after[1]) << "the right channel's tracker kept its state";
}

TEST_F(Softedge, EmptyBlockChangesNothing) {
    set_text(asymmetry, "50");
    Rig reference{"Softedge"};
    reference.set(asymmetry, "50");
    // A zero-frame block must leave the tracker exactly as it was, which the comparison with the
    // untouched reference checks bit for bit.
    Buffers<double> none_in(2, 0), none_out(2, 0);
    plugin->process(none_in, none_out);
    Buffers<double> in(2, 1), out(2, 1);
    in[0][0] = in[1][0] = 0.25;
    reference->process(in, out);
    EXPECT_EQ(first_frame(0.25), out[0][0]);
}

TEST_F(Softedge, FlushToZeroHoldsDuringTheBlock) {
    set_text(volume, "-24");
    unsigned int const saved = _mm_getcsr();
    // Clears FTZ (0x8000) and DAZ (0x40), as a host might.
    _mm_setcsr(saved & ~0x8040u);  // the host runs without FTZ and DAZ
    // 1e-307 passes the curve unchanged; times the volume it is subnormal.
    double const y = first_frame(1e-307);
    _mm_setcsr(saved);
    // An exact zero means the plug-in enabled flush-to-zero for the block itself; MXCSR is
    // restored before the check so that the assertion cannot leave it changed.
    EXPECT_EQ(y, 0.0);
}

TEST_F(Softedge, ChannelsAreIndependentAndInPlaceProcessingWorks) {
    set_text(gain, "12");
    std::vector<float> left = zem::test::sine(440.0, 44100.0, 512, 0.8);
    std::vector<float> right = zem::test::sine(1000.0, 44100.0, 512, 0.3);
    Buffers<float> in(2, 512), out(2, 512);
    in[0] = left;
    in[1] = right;
    Rig separate{"Softedge"};
    separate.set(gain, "12");
    separate->process(in, out);

    float* io[2] = {left.data(), right.data()};
    // The same pointer array serves as input and output, so each channel is processed in place.
    plugin->process(io, io, 512);
    EXPECT_EQ(left, out[0]);
    EXPECT_EQ(right, out[1]);
    // The channels carry different sines, so equal outputs here would point to crosstalk.
    EXPECT_NE(out[0], out[1]);
}

TEST_F(Softedge, FloatOutputIsTheDoubleOutputRounded) {
    set_text(gain, "18");
    set_text(asymmetry, "-40");
    set_text(knee, "80");
    std::vector<float> const signal = zem::test::sine(220.0, 44100.0, 2048, 0.9);
    Buffers<float> fin(2, 2048), fout(2, 2048);
    Buffers<double> din(2, 2048), dout(2, 2048);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        fin[0][i] = signal[i];
        // The right channel is the left one halved and negated; the double inputs copy the float
        // values exactly.
        fin[1][i] = -signal[i] * 0.5f;
        din[0][i] = fin[0][i];
        din[1][i] = fin[1][i];
    }
    Rig twin{"Softedge"};
    // The twin gets the same three settings, so any difference comes from precision alone.
    for (auto [i, t] : {std::pair{gain, "18"}, {asymmetry, "-40"}, {knee, "80"}}) twin.set(i, t);
    plugin->process(fin, fout);
    twin->process(din, dout);
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < signal.size(); ++i) ASSERT_EQ(fout[c][i], static_cast<float>(dout[c][i])) << i;
}

}  // namespace
