/*
 * Checks the Slopecut plug-in through the test Rig: magnitude at and beyond the cutoff for every
 * type, order and edge, gain at DC, which host events clear the filter memories, stability near
 * and above the Nyquist frequency, the floating-point environment, and block, buffer and precision
 * handling. Most tests drive the plug-in with the helpers below: `apply` sets the three switches
 * and the cutoff, `noise` makes a repeatable excitation, and `run` renders it as one block with
 * the right channel negated. Tests that compare renderings use a second Rig set up the same way,
 * so both start from identical state.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "zem/host/chunk.hpp"
#include "zem/test/rig.hpp"

namespace {

using zem::test::BlockPlan;
using zem::test::Channels;
using zem::test::Precision;
using zem::test::Rig;

// Host indexes.
constexpr int type = 0, order = 1, edge = 2;

enum class Type { lp, hp };
enum class Order { db6, db12, db24 };
enum class Edge { soft, sharp };

// One position of the three switches, turned into normalized values by `apply` and into a test
// name by `describe`.
struct Setting {
    Type type;
    Order order;
    Edge edge;
};

// The array is indexed by the Order enumerator's value, so it must follow the enumerators' order;
// for example {hp, db12, sharp} gives "Hp12Sharp".
std::string describe(Setting s) {
    static char const* const orders[] = {"6", "12", "24"};
    return std::string(s.type == Type::lp ? "Lp" : "Hp") + orders[static_cast<int>(s.order)] +
           (s.edge == Edge::soft ? "Soft" : "Sharp");
}

// All 12 combinations, 2 types by 3 orders by 2 edges, in a fixed nesting order so the test names
// come out in the same order on every run.
std::vector<Setting> all_settings() {
    std::vector<Setting> out;
    for (Type t : {Type::lp, Type::hp})
        for (Order o : {Order::db6, Order::db12, Order::db24})
            for (Edge e : {Edge::soft, Edge::sharp}) out.push_back({t, o, e});
    return out;
}

// Order maps db6, db12 and db24 to 0, 0.5 and 1.0. The cutoff is passed as display text rather
// than as a normalized value, so tests can state it in Hz.
void apply(Rig& plugin, Setting s, char const* cutoff_hz) {
    plugin.set_normalized(type, s.type == Type::lp ? 0.0f : 1.0f);
    plugin.set_normalized(order, static_cast<float>(s.order) * 0.5f);
    plugin.set_normalized(edge, s.edge == Edge::soft ? 0.0f : 1.0f);
    plugin.set("Cutoff", cutoff_hz);
}

// Deterministic white noise in [-1, 1).
std::vector<double> noise(std::size_t frames, std::uint32_t seed = 1) {
    std::vector<double> out(frames);
    for (double& x : out) {
        // A 32-bit linear congruential step; the unsigned multiply and add wrap modulo 2^32 by
        // definition.
        seed = seed * 1664525u + 1013904223u;
        // Dividing by 2^31 maps the state to [0, 2), and subtracting 1 maps it to [-1, 1). With
        // seed 1, the first state is 1015568748, which gives about -0.527.
        x = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return out;
}

// |H(f)| in dB from an impulse response.
template <class T>
double response_db(std::vector<T> const& h, double f, double rate) {
    std::complex<double> sum;
    double const w = 2.0 * std::numbers::pi * f / rate;
    // Evaluates the sum over n of h[n]·e^(-jwn) directly at one frequency. Because the response is
    // truncated to h.size() samples, it must have decayed by its end, or the result is off.
    for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

// The right channel carries the left one negated.
Channels<double> with_negated(std::vector<double> const& signal) {
    // Tests that expect the right output to be exactly the negated left output rely on this input.
    std::vector<double> negated(signal);
    for (double& x : negated) x = -x;
    return {signal, negated};
}

// Runs `signal` (and its negation on the right) through the plug-in as one block.
template <class T>
Channels<T> run(Rig& plugin, std::vector<double> const& signal) {
    return plugin.render<T>(with_negated(signal));
}

// Each test gets a freshly built instance, so filter state never carries over from one test to
// another.
class Slopecut : public ::testing::Test {
protected:
    Rig plugin{"Slopecut"};

    template <class T>
    Channels<T> run(std::vector<double> const& signal) {
        return ::run<T>(plugin, signal);
    }
};

// ---- Magnitude response of the running plug-in.

struct Slope {
    Setting setting;
    double at_cutoff_db;
    double octave_beyond_db;  // an octave above the cutoff for low-pass, below for high-pass
};

// The soft rows are the 6 dB row's figures doubled and quadrupled. The sharp rows keep -3.01 dB at
// the cutoff and reach -12.30 and -24.10 one octave out, which equal -10·log10(1 + 2^4) and
// -10·log10(1 + 2^8). The same expectations hold at both tested sample rates.
std::vector<Slope> slopes() {
    std::vector<Slope> out;
    for (Type t : {Type::lp, Type::hp}) {
        // Edge does nothing at 6 dB: both rows expect the same curve.
        out.push_back({{t, Order::db6, Edge::soft}, -3.01, -6.99});
        out.push_back({{t, Order::db6, Edge::sharp}, -3.01, -6.99});
        out.push_back({{t, Order::db12, Edge::soft}, -6.02, -13.98});
        out.push_back({{t, Order::db12, Edge::sharp}, -3.01, -12.30});
        out.push_back({{t, Order::db24, Edge::soft}, -12.04, -27.96});
        out.push_back({{t, Order::db24, Edge::sharp}, -3.01, -24.10});
    }
    return out;
}

class SlopecutResponse : public Slopecut,
                         public ::testing::WithParamInterface<std::tuple<Slope, double, Precision>> {
protected:
    template <class T>
    void check() {
        Slope const slope = std::get<0>(GetParam());
        double const rate = std::get<1>(GetParam());
        // set_sample_rate returns 1 when it accepts the rate; the cutoff is applied after this
        // call.
        ASSERT_EQ(plugin->set_sample_rate(static_cast<float>(rate)), 1);
        apply(plugin, slope.setting, "1000");
        // A unit impulse of 8192 frames: the output is the impulse response that response_db turns
        // into gain.
        std::vector<double> impulse(8192, 0.0);
        impulse[0] = 1.0;
        Channels<T> const out = run<T>(impulse);
        // "Beyond" means one octave into the stop band: above the 1000 Hz cutoff for low-pass,
        // below it for high-pass.
        double const beyond = slope.setting.type == Type::lp ? 2000.0 : 500.0;
        EXPECT_NEAR(response_db(out[0], 1000.0, rate), slope.at_cutoff_db, 0.06);
        EXPECT_NEAR(response_db(out[0], beyond, rate), slope.octave_beyond_db, 0.06);
        // Exact equality, so the right channel must run the same arithmetic as the left on the
        // negated input.
        for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[1][i], -out[0][i]) << "frame " << i;
    }
};

TEST_P(SlopecutResponse, GainAtAndBeyondTheCutoff) {
    // with_precision picks T from the Precision parameter and calls check<T> with it, so a single
    // body covers both float and double.
    zem::test::with_precision(std::get<2>(GetParam()), [&]<class T>() { this->template check<T>(); });
}

INSTANTIATE_TEST_SUITE_P(AllSettings, SlopecutResponse,
                         ::testing::Combine(::testing::ValuesIn(slopes()), ::testing::Values(44100.0, 96000.0),
                                            ::testing::ValuesIn(zem::test::kPrecisions)),
                         [](auto const& test) {
                             return describe(std::get<0>(test.param).setting) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(test.param))) + "_" +
                                    zem::test::precision_name(std::get<2>(test.param));
                         });

// ---- DC: the low-passes pass it with gain 1, the high-passes block it.

class SlopecutDc : public Slopecut, public ::testing::WithParamInterface<std::tuple<Setting, char const*>> {};

TEST_P(SlopecutDc, LowPassGainIsOneHighPassGainIsZero) {
    auto const [setting, hz] = GetParam();
    apply(plugin, setting, hz);
    // 65536 frames of 1.0; even at a 20 Hz cutoff this is long enough to settle within 1e-9 of the
    // final value.
    Channels<double> const out = run<double>(std::vector<double>(65536, 1.0));
    double const expected = setting.type == Type::lp ? 1.0 : 0.0;
    EXPECT_NEAR(out[0].back(), expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, SlopecutDc,
                         ::testing::Combine(::testing::ValuesIn(all_settings()),
                                            ::testing::Values("20", "1000", "20000")),
                         [](auto const& test) {
                             return describe(std::get<0>(test.param)) + "_" + std::get<1>(test.param) + "Hz";
                         });

// ---- What clears the filter memories and what keeps them.

struct Event {
    char const* name;
    std::function<void(Rig&, std::vector<std::uint8_t> const& chunk)> apply;
    bool clears;
};

class SlopecutState : public Slopecut, public ::testing::WithParamInterface<Event> {};

TEST_P(SlopecutState, TailAfterTheEvent) {
    // A long tail to cut: 24 dB Sharp low-pass at 200 Hz, also stored in program 0.
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "200");
    // Taken before any audio has run, so program 0 and the chunk hold the 200 Hz setting; the
    // ProgramChange and ChunkLoad events reload the very same values.
    std::vector<std::uint8_t> const chunk = plugin->get_chunk(true);
    // 2048 frames of noise fill the filter memories, so a tail is left to observe afterwards.
    run<double>(noise(2048));
    GetParam().apply(plugin, chunk);
    Channels<double> const tail = run<double>(std::vector<double>(64, 0.0));
    // A cleared filter that receives zeros outputs exact zeros. A filter that kept its memories
    // still rings, which the 1e-4 bound on the first tail frame detects.
    if (GetParam().clears) {
        for (int c = 0; c < 2; ++c)
            for (double y : tail[static_cast<std::size_t>(c)]) ASSERT_EQ(y, 0.0);
    } else {
        EXPECT_GT(std::fabs(tail[0][0]), 1e-4);
    }
}

// Each switch event sets a value different from the one that `apply` stored: Type goes to
// high-pass, Order to 12 dB, Edge to soft. Only the cutoff move and suspend are expected to keep
// the memories.
INSTANTIATE_TEST_SUITE_P(
    Events, SlopecutState,
    ::testing::Values(
        Event{"Resume", [](Rig& p, auto const&) { p->resume(); }, true},
        Event{"ProgramChange", [](Rig& p, auto const&) { p->set_program(0); }, true},
        Event{"ChunkLoad", [](Rig& p, auto const& chunk) { p->set_chunk(chunk, true); }, true},
        Event{"SampleRate", [](Rig& p, auto const&) { p->set_sample_rate(48000.0f); }, true},
        Event{"Type", [](Rig& p, auto const&) { p.set_normalized(type, 1.0f); }, true},
        Event{"Order", [](Rig& p, auto const&) { p.set_normalized(order, 0.5f); }, true},
        Event{"Edge", [](Rig& p, auto const&) { p.set_normalized(edge, 0.0f); }, true},
        Event{"Cutoff", [](Rig& p, auto const&) { p.set("Cutoff", "400"); }, false},
        Event{"Suspend", [](Rig& p, auto const&) { p->suspend(); }, false}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(Slopecut, EdgeAtSixDbStillClearsTheState) {
    apply(plugin, {Type::lp, Order::db6, Edge::soft}, "50");
    run<double>(noise(1024));
    // Switching from soft to sharp must clear the memories even at 6 dB, where the slope table
    // gives both edges the same curve.
    plugin.set_normalized(edge, 1.0f);
    Channels<double> const tail = run<double>(std::vector<double>(16, 0.0));
    for (double y : tail[0]) ASSERT_EQ(y, 0.0);
}

TEST_F(Slopecut, CutoffSweepDoesNotClick) {
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "1000");
    // 20000 frames of DC bring the low-pass output close to 1 before the cutoff moves.
    run<double>(std::vector<double>(20000, 1.0));  // settled on DC
    for (char const* hz : {"1500", "2000", "700"}) {
        plugin.set("Cutoff", hz);
        // A single frame taken right after each cutoff change is enough to tell kept state from
        // cleared state.
        Channels<double> const out = run<double>(std::vector<double>(1, 1.0));
        // A cleared state would restart from a few thousandths.
        EXPECT_GT(out[0][0], 0.5) << hz;
    }
}

TEST_F(Slopecut, NanInputDoesNotSilenceTheFilterForGood) {
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "1000");
    std::vector<double> poisoned(64, 0.5);
    // A NaN at frame 10 of an otherwise steady 0.5 input.
    poisoned[10] = std::numeric_limits<double>::quiet_NaN();
    run<double>(poisoned);
    // No resume: the next block starts again from a clean state.
    Channels<double> const after = run<double>(std::vector<double>(64, 0.5));
    for (double y : after[0]) ASSERT_TRUE(std::isfinite(y));
    EXPECT_GT(after[0][63], 0.0);
}

// ---- Stability wherever the cutoff lies relative to the sample rate.

class SlopecutStability : public Slopecut, public ::testing::WithParamInterface<std::tuple<Setting, float>> {};

TEST_P(SlopecutStability, TopOfTheRangeAtLowRatesStaysBoundedAndDecays) {
    auto const [setting, rate] = GetParam();
    ASSERT_EQ(plugin->set_sample_rate(rate), 1);
    // 20000 Hz lies above the Nyquist frequency at every listed rate except 40000 Hz, where it
    // sits exactly on it, so the plug-in must cope with an out-of-range cutoff.
    apply(plugin, setting, "20000");
    Channels<double> const loud = run<double>(noise(16384));
    // Noise in [-1, 1) must not produce output of 4.0 or more at any frame.
    for (double y : loud[0]) ASSERT_TRUE(std::fabs(y) < 4.0) << y;
    Channels<double> const tail = run<double>(std::vector<double>(65536, 0.0));
    EXPECT_LT(std::fabs(tail[0].back()), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(LowRates, SlopecutStability,
                         ::testing::Combine(::testing::ValuesIn(all_settings()),
                                            ::testing::Values(1000.0f, 8000.0f, 22050.0f, 32000.0f, 40000.0f)),
                         [](auto const& test) {
                             return describe(std::get<0>(test.param)) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(test.param)));
                         });

// ---- Floating-point environment.

class SlopecutSettings : public Slopecut, public ::testing::WithParamInterface<Setting> {};

TEST_P(SlopecutSettings, DecaysWithoutDenormalsEvenWhenTheHostLeftThemOn) {
    apply(plugin, GetParam(), "1000");
    Rig twin{"Slopecut"};
    apply(twin, GetParam(), "1000");
    unsigned int const saved = _mm_getcsr();
    // Clears FTZ (bit 15, 0x8000) and DAZ (bit 6, 0x40) in MXCSR, so subnormals are live unless
    // the plug-in turns them off itself.
    _mm_setcsr(saved & ~0x8040u);
    run<double>(noise(512));
    ::run<float>(twin, noise(512));
    // 32768 frames of silence let the tail decay into the subnormal range if nothing flushes it.
    Channels<double> const dbl = run<double>(std::vector<double>(32768, 0.0));
    Channels<float> const single = ::run<float>(twin, std::vector<double>(32768, 0.0));
    unsigned int const after = _mm_getcsr();
    _mm_setcsr(saved);
    // The sticky exception flags are left out: the test's own arithmetic
    // between the two reads raises them.
    EXPECT_EQ(after & ~0x3Fu, saved & ~0x8040u & ~0x3Fu) << "the host's MXCSR comes back as it was";
    // Checks every double frame of the tail; the float twin is only checked in the last 64 frames
    // below.
    for (int i = 0; i < 32768; ++i) ASSERT_NE(std::fpclassify(dbl[0][static_cast<std::size_t>(i)]), FP_SUBNORMAL) << i;
    // Flush-to-zero can leave a second-order section cycling just above the
    // smallest normal number (about 1e-307): far below anything audible, and
    // exactly zero once narrowed to single precision.
    for (std::size_t i = 32768 - 64; i < 32768; ++i) {
        ASSERT_LT(std::fabs(dbl[0][i]), 1e-300) << i;
        ASSERT_EQ(single[0][i], 0.0f) << i;
    }
}

TEST_P(SlopecutSettings, HostRoundingModeDoesNotChangeTheOutput) {
    apply(plugin, GetParam(), "1000");
    Rig twin{"Slopecut"};
    apply(twin, GetParam(), "1000");
    std::vector<double> const signal = noise(4096, 7);
    Channels<double> const reference = run<double>(signal);

    unsigned int const saved = _mm_getcsr();
    // Sets both rounding-control bits (0x6000), which selects round toward zero.
    unsigned int const toward_zero = saved | 0x6000u;
    _mm_setcsr(toward_zero);
    // The twin runs the same signal under round-toward-zero, while the reference ran under the
    // host's saved mode; the outputs must match bit for bit.
    Channels<double> const dbl = ::run<double>(twin, signal);
    unsigned int const after = _mm_getcsr();
    _mm_setcsr(saved);
    // Only the flag bits (0x3F) may differ; any other bit, rounding mode included, must be back as
    // it was set before the call.
    EXPECT_EQ(after & ~0x3Fu, toward_zero & ~0x3Fu) << "the host's MXCSR comes back as it was";
    EXPECT_EQ(dbl[0], reference[0]);
    EXPECT_EQ(dbl[1], reference[1]);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, SlopecutSettings, ::testing::ValuesIn(all_settings()),
                         [](auto const& test) { return describe(test.param); });

// ---- Blocks, buffers and precision.

TEST_F(Slopecut, BlockSizesAndEmptyBlocksDoNotChangeTheOutput) {
    apply(plugin, {Type::hp, Order::db24, Edge::sharp}, "300");
    Rig whole{"Slopecut"};
    apply(whole, {Type::hp, Order::db24, Edge::sharp}, "300");
    std::vector<double> const signal = noise(1000, 3);
    Channels<double> const reference = ::run<double>(whole, signal);
    // Nine block sizes, three of them zero, that add up to exactly the 1000 frames of the signal;
    // the output must equal a single 1000-frame block.
    Channels<double> const pieces =
        plugin.render<double>(with_negated(signal), BlockPlan{{0, 1, 7, 0, 64, 128, 0, 300, 500}, false});
    EXPECT_EQ(pieces[0], reference[0]);
    EXPECT_EQ(pieces[1], reference[1]);
}

TEST_F(Slopecut, ChannelsAreIndependentAndInPlaceProcessingWorks) {
    apply(plugin, {Type::lp, Order::db12, Edge::sharp}, "2000");
    Rig separate{"Slopecut"};
    apply(separate, {Type::lp, Order::db12, Edge::sharp}, "2000");
    // Different seeds per channel, so crosstalk between channels would show up in the comparison.
    Channels<double> const input{noise(512, 11), noise(512, 12)};
    Channels<float> const reference = separate.render<float>(input);
    // BlockPlan{{512}, true} hands the input buffers as the outputs, and the result is compared
    // with the separate instance's out-of-place rendering.
    Channels<float> const in_place = plugin.render<float>(input, BlockPlan{{512}, true});
    EXPECT_EQ(in_place[0], reference[0]);
    EXPECT_EQ(in_place[1], reference[1]);
}

TEST_F(Slopecut, FloatOutputIsTheDoubleOutputRounded) {
    apply(plugin, {Type::hp, Order::db24, Edge::soft}, "150");
    Rig twin{"Slopecut"};
    apply(twin, {Type::hp, Order::db24, Edge::soft}, "150");
    std::vector<double> signal = noise(4096, 5);
    // Rounding the input to float values first keeps input conversion out of the comparison, so
    // only output rounding is tested.
    for (double& x : signal) x = static_cast<float>(x);  // both paths see the same samples
    Channels<float> const single = run<float>(signal);
    Channels<double> const dbl = ::run<double>(twin, signal);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < single[c].size(); ++i) ASSERT_EQ(single[c][i], static_cast<float>(dbl[c][i])) << i;
}

// ---- What the host sees (names and defaults: tests/suite's identity table).

TEST_F(Slopecut, DisplaysFollowTheValues) {
    plugin.set_normalized(type, 1.0f);
    plugin.set_normalized(order, 1.0f);
    plugin.set_normalized(edge, 1.0f);
    plugin.set("Cutoff", "1234.56");
    EXPECT_EQ(plugin.display("Type"), "HP");
    EXPECT_EQ(plugin.display("Order"), "24dB");
    EXPECT_EQ(plugin.display("Edge"), "Sharp");
    // The cutoff is displayed with one decimal, so 1234.56 shows as "1234.6".
    EXPECT_EQ(plugin.display("Cutoff"), "1234.6");
}

TEST_F(Slopecut, ChunksStoreEdgeUnderThreeAndCutoffUnderTwo) {
    // 0.5 selects 12 dB, which the chunk stores as the integer 1.
    plugin.set_normalized(order, 0.5f);
    plugin.set_normalized(edge, 1.0f);
    plugin.set("Cutoff", "1000");
    zem::host::ChunkReading const reading = zem::host::read_chunk(plugin->get_chunk(true));
    ASSERT_TRUE(reading.clean()) << reading.problem;
    ASSERT_EQ(reading.programs.size(), 1u);
    zem::host::ChunkProgram const& stored = reading.programs[0];
    ASSERT_EQ(stored.values.size(), 4u);
    // Returns -1 after recording a failure when the key is missing, so the checks that follow fail
    // without dereferencing null.
    auto int_at = [&](std::uint32_t key) {
        zem::host::ChunkValue const* v = stored.find(key);
        if (v == nullptr) {
            ADD_FAILURE() << "no value under " << key;
            return -1.0;
        }
        EXPECT_EQ(v->kind, zem::host::ChunkKind::integer) << key;
        return v->number;
    };
    // Type was never set in this test, so the stored 0 is the value the instance started with.
    EXPECT_EQ(int_at(0), 0);  // Type
    EXPECT_EQ(int_at(1), 1);  // Order
    EXPECT_EQ(int_at(3), 1);  // Edge
    ASSERT_NE(stored.find(2), nullptr);
    EXPECT_EQ(stored.find(2)->kind, zem::host::ChunkKind::real);
    EXPECT_EQ(stored.find(2)->number, 1000.0);

    // And a fresh instance loading it sounds the same.
    Rig loaded{"Slopecut"};
    // Per the ChunkLoad row above, loading a chunk clears the filter memories, and resume does the
    // same for the original instance, so both start from cleared filters.
    loaded->set_chunk(plugin->get_chunk(true), true);
    plugin->resume();
    std::vector<double> const signal = noise(256, 9);
    Channels<double> const a = run<double>(signal);
    Channels<double> const b = ::run<double>(loaded, signal);
    EXPECT_EQ(a[0], b[0]);
}

}  // namespace
