// Stereokit through its built library: delays in frames and reported latency,
// the Delay Link rule as the host sees it, and the output matrix. (Its parameter
// table is a row of tests/suite's identity table, its allocation-free processing
// a case of the real-time suite in tests/reliability.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "zem/test/precision.hpp"
#include "zem/test/rig.hpp"

namespace {

using zem::host::CallbackRecord;
using zem::test::Channels;
using zem::test::Rig;
using zem::vst::audioMasterAutomate;
using zem::vst::audioMasterIOChanged;

constexpr int delay_l = 0;
constexpr int delay_r = 1;
constexpr int delay_link = 2;
constexpr int invert_l = 3;
constexpr int invert_r = 4;
constexpr int flip = 5;
constexpr int width = 6;
constexpr int pan = 7;
constexpr int gain = 8;

// A host setting: switches by their normalized value, the rest as typed text.
struct Setting {
    int index;
    char const* text;  // "on" / "off" for switches
};

void apply(Rig& fx, Setting const& s) {
    std::string const text = s.text;
    if (text == "on" || text == "off")
        fx.set_normalized(s.index, text == "on" ? 1.0f : 0.0f);
    else
        fx.set(s.index, text);
}

// Runs one block in precision T.
template <class T>
void run(Rig& fx, std::vector<double> const& left, std::vector<double> const& right, std::vector<double>& out_left,
         std::vector<double>& out_right) {
    Channels<double> const out = zem::test::widen(fx.render<T>(Channels<double>{left, right}));
    out_left = out[0];
    out_right = out[1];
}

struct Delays {
    int left;
    int right;
};

// Where a unit impulse on both inputs comes out, in frames; -1 if it does not
// come out as exactly one sample of 1.0 among zeros.
template <class T>
Delays measure_delays(Rig& fx, int frames) {
    std::vector<double> in(static_cast<std::size_t>(frames), 0.0), l, r;
    in[0] = 1.0;
    run<T>(fx, in, in, l, r);
    auto where = [](std::vector<double> const& v) {
        int found = -1;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == 0.0) continue;
            if (v[i] != 1.0 || found != -1) return -1;
            found = static_cast<int>(i);
        }
        return found;
    };
    return {where(l), where(r)};
}

// Deterministic noise, exact in float.
std::vector<double> noise(int frames, std::uint32_t seed) {
    std::vector<double> v;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v.push_back(static_cast<double>(static_cast<float>(static_cast<std::int32_t>(seed) * 0x1p-31)));
    }
    return v;
}

// Test names and failure messages show a case by its name.
template <class Case>
void print_case(Case const& c, std::ostream* os) {
    *os << c.name;
}

template <class Case>
std::string case_name(::testing::TestParamInfo<Case> const& p) {
    return p.param.name;
}

// --- Delays and latency -------------------------------------------------------

struct LatencyCase {
    char const* name;
    float rate;  // 0: the host never sets one
    bool link;
    char const* left_ms;
    char const* right_ms;  // ignored when linked
    int latency;
    int frames_l;
    int frames_r;
};

void PrintTo(LatencyCase const& c, std::ostream* os) { print_case(c, os); }

class StereokitLatency : public ::testing::TestWithParam<LatencyCase> {
protected:
    template <class T>
    void check() {
        LatencyCase const& c = GetParam();
        Rig fx{"Stereokit"};
        if (c.rate > 0.0f) {
            ASSERT_EQ(fx->set_sample_rate(c.rate), 1);
        }
        fx->host().clear_calls();
        if (!c.link) fx.set_normalized(delay_link, 0.0f);
        apply(fx, {delay_l, c.left_ms});
        if (!c.link) apply(fx, {delay_r, c.right_ms});
        EXPECT_EQ(fx->initial_delay(), c.latency);
        EXPECT_EQ(fx->host().count(audioMasterIOChanged), c.latency != 0 ? 1u : 0u);
        Delays const d = measure_delays<T>(fx, c.frames_l + c.frames_r + 64);
        EXPECT_EQ(d.left, c.frames_l);
        EXPECT_EQ(d.right, c.frames_r);
    }
};

TEST_P(StereokitLatency, Float) { check<float>(); }
TEST_P(StereokitLatency, Double) { check<double>(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StereokitLatency,
    ::testing::Values(
        // A negative delay moves the other side later and becomes latency.
        LatencyCase{"Minus10Plus10", 0, false, "-10", "10", 441, 0, 882},
        LatencyCase{"Minus20Linked", 0, true, "-20", "", 882, 0, 0},
        LatencyCase{"Plus10Linked", 0, true, "10", "", 0, 441, 441},
        LatencyCase{"Plus10LeftOnly", 0, false, "10", "0", 0, 441, 0},
        LatencyCase{"BothNegative", 48000.0f, false, "-100", "-50", 4800, 0, 2400},
        // 0.441 frames truncate to none: the ring stays out of the path.
        LatencyCase{"HundredthOfAMillisecond", 0, false, "0.01", "0", 0, 0, 0},
        // The full 200 ms span at a rate where it fills exactly half a power of two.
        LatencyCase{"FullSpanAt81920", 81920.0f, false, "100", "-100", 8192, 16384, 0},
        LatencyCase{"FullSpanAt768000", 768000.0f, false, "-100", "100", 76800, 0, 153600}),
    case_name<LatencyCase>);

TEST(Stereokit, SameDelaysAgainReportNoSecondLatencyChange) {
    Rig fx{"Stereokit"};
    fx.set_normalized(delay_link, 0.0f);
    apply(fx, {delay_l, "-10"});
    apply(fx, {delay_r, "10"});
    fx->host().clear_calls();
    apply(fx, {delay_l, "-10"});
    apply(fx, {delay_r, "10"});
    apply(fx, {delay_r, "10.001"});  // another value, the same frames
    ASSERT_EQ(fx->set_sample_rate(44100.0f), 1);
    EXPECT_EQ(fx->host().count(audioMasterIOChanged), 0u);
    EXPECT_EQ(fx->initial_delay(), 441);

    apply(fx, {delay_l, "-20"});
    EXPECT_EQ(fx->host().count(audioMasterIOChanged), 1u);
    EXPECT_EQ(fx->initial_delay(), 882);
}

// Delays are set in milliseconds, so frames and latency follow a new sample rate.
TEST(Stereokit, DelaysAndLatencyFollowTheSampleRate) {
    Rig fx{"Stereokit"};
    fx.set_normalized(delay_link, 0.0f);
    apply(fx, {delay_l, "-10"});
    apply(fx, {delay_r, "10"});
    ASSERT_EQ(fx->initial_delay(), 441);
    fx->host().clear_calls();

    ASSERT_EQ(fx->set_sample_rate(48000.0f), 1);
    EXPECT_EQ(fx->initial_delay(), 480);
    EXPECT_EQ(fx->host().count(audioMasterIOChanged), 1u);
    Delays const d = measure_delays<double>(fx, 1024);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, 960);

    ASSERT_EQ(fx->set_sample_rate(44100.0f), 1);
    EXPECT_EQ(fx->initial_delay(), 441);
    EXPECT_EQ(fx->host().count(audioMasterIOChanged), 2u);
}

// A project reload: the chunk brings the delays back and the latency with them.
TEST(Stereokit, LoadedChunkRestoresDelaysAndLatency) {
    std::vector<std::uint8_t> chunk;
    {
        Rig saved{"Stereokit"};
        saved.set_normalized(delay_link, 0.0f);
        apply(saved, {delay_l, "-10"});
        apply(saved, {delay_r, "10"});
        chunk = saved->get_chunk(true);
    }
    Rig fx{"Stereokit"};
    fx->host().clear_calls();
    fx->set_chunk(chunk, true);
    EXPECT_EQ(fx->param_display(delay_r), "10.0");
    EXPECT_EQ(fx->param_display(delay_link), "Off");
    EXPECT_EQ(fx->initial_delay(), 441);
    EXPECT_EQ(fx->host().count(audioMasterIOChanged), 1u);
    Delays const d = measure_delays<float>(fx, 1024);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, 882);
}

// --- Delay Link ---------------------------------------------------------------

TEST(Stereokit, LinkIsReportedForDelayRDuringConstruction) {
    Rig fx{"Stereokit"};
    std::vector<CallbackRecord> const calls(fx->host().calls().begin(), fx->host().calls().end());
    // Once for "Delay L" and once for "Delay Link", both on at their defaults.
    ASSERT_EQ(calls.size(), 2u);
    for (CallbackRecord const& call : calls) {
        EXPECT_EQ(call.opcode, audioMasterAutomate);
        EXPECT_EQ(call.index, delay_r);
        EXPECT_EQ(call.opt, 0.5f);
    }
    EXPECT_EQ(fx->initial_delay(), 0);
}

TEST(Stereokit, LinkedDelayLCarriesDelayRAndTellsTheHost) {
    Rig fx{"Stereokit"};
    fx->host().clear_calls();
    apply(fx, {delay_l, "25"});
    EXPECT_EQ(fx->param_display(delay_r), "25.0");
    EXPECT_EQ(fx->get_parameter(delay_r), fx->get_parameter(delay_l));
    ASSERT_EQ(fx->host().calls().size(), 1u);
    EXPECT_EQ(fx->host().calls()[0], (CallbackRecord{audioMasterAutomate, delay_r, 0, fx->get_parameter(delay_r)}));

    // While linked, a host write to Delay R does not split the sides.
    apply(fx, {delay_r, "30"});
    Delays const linked = measure_delays<double>(fx, 2048);
    EXPECT_EQ(linked.left, 1102);
    EXPECT_EQ(linked.right, 1102);

    // Switching the link on copies Delay L over a diverged Delay R.
    fx.set_normalized(delay_link, 0.0f);
    apply(fx, {delay_r, "-10"});
    EXPECT_EQ(fx->initial_delay(), 441);
    fx->host().clear_calls();
    fx.set_normalized(delay_link, 1.0f);
    EXPECT_EQ(fx->param_display(delay_r), "25.0");
    EXPECT_EQ(fx->host().count(audioMasterAutomate), 1u);
    EXPECT_EQ(fx->initial_delay(), 0);
}

// --- Output matrix --------------------------------------------------------------

template <class T>
class StereokitPrecision : public ::testing::Test {};
TYPED_TEST_SUITE(StereokitPrecision, zem::test::Precisions, zem::test::PrecisionNames);

// Bit for bit: the defaults, a linked negative delay (ring out of the path) and
// a delay below one frame all leave the signal untouched.
TYPED_TEST(StereokitPrecision, TransparentSettingsPassTheInputBitForBit) {
    std::vector<std::vector<Setting>> const transparent = {
        {}, {{delay_l, "-20"}}, {{delay_link, "off"}, {delay_l, "0.01"}}};
    std::vector<double> const left = noise(777, 1), right = noise(777, 2);
    for (auto const& settings : transparent) {
        Rig fx{"Stereokit"};
        for (Setting const& s : settings) apply(fx, s);
        std::vector<double> l, r;
        run<TypeParam>(fx, left, right, l, r);
        EXPECT_EQ(l, left);
        EXPECT_EQ(r, right);
    }
}

// out.left = ll * in.left + lr * in.right, out.right = rl * in.left + rr * in.right.
struct MatrixCase {
    char const* name;
    std::vector<Setting> settings;
    double ll, lr, rl, rr;
};

void PrintTo(MatrixCase const& c, std::ostream* os) { print_case(c, os); }

class StereokitMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    template <class T>
    void check(double tolerance) {
        MatrixCase const& c = GetParam();
        Rig fx{"Stereokit"};
        for (Setting const& s : c.settings) apply(fx, s);
        std::vector<double> l, r;
        run<T>(fx, {1.0, 0.0, 0.5}, {0.0, 1.0, -0.25}, l, r);
        EXPECT_NEAR(l[0], c.ll, tolerance);
        EXPECT_NEAR(r[0], c.rl, tolerance);
        EXPECT_NEAR(l[1], c.lr, tolerance);
        EXPECT_NEAR(r[1], c.rr, tolerance);
        EXPECT_NEAR(l[2], 0.5 * c.ll - 0.25 * c.lr, tolerance);
        EXPECT_NEAR(r[2], 0.5 * c.rl - 0.25 * c.rr, tolerance);
    }
};

TEST_P(StereokitMatrix, Float) { check<float>(1e-6); }
TEST_P(StereokitMatrix, Double) { check<double>(1e-12); }

constexpr double pan_edge = 1.4144271570014144;  // 1/0.707: the pan law's centre brought to unity
constexpr double minus_36_db = 0.015848506662095984;
constexpr double plus_24_db = 15.84921543929402;

INSTANTIATE_TEST_SUITE_P(
    Cases, StereokitMatrix,
    ::testing::Values(
        MatrixCase{"InvertL", {{invert_l, "on"}}, -1, 0, 0, 1},
        MatrixCase{"InvertR", {{invert_r, "on"}}, 1, 0, 0, -1},
        MatrixCase{"Flip", {{flip, "on"}}, 0, 1, 1, 0},
        // Flip first, then polarity: Invert L acts on what reaches the left output.
        MatrixCase{"FlipInvertL", {{flip, "on"}, {invert_l, "on"}}, 0, -1, 1, 0},
        MatrixCase{"FlipInvertR", {{flip, "on"}, {invert_r, "on"}}, 0, 1, -1, 0},
        MatrixCase{"Width0IsMono", {{width, "0"}}, 0.7, 0.7, 0.7, 0.7},
        MatrixCase{"Width50", {{width, "50"}}, 0.85, 0.35, 0.35, 0.85},
        MatrixCase{"Width200", {{width, "200"}}, 0.7, -0.7, -0.7, 0.7},
        MatrixCase{"Width150", {{width, "150"}}, 0.85, -0.35, -0.35, 0.85},
        // Polarity before width: a mono sum of an inverted left cancels a centred signal.
        MatrixCase{"Width0InvertL", {{width, "0"}, {invert_l, "on"}}, -0.7, 0.7, -0.7, 0.7},
        MatrixCase{"PanHardLeft", {{pan, "-100"}}, pan_edge, 0, 0, 0},
        MatrixCase{"PanHardRight", {{pan, "100"}}, 0, 0, 0, pan_edge},
        // +2.147 dB and -4.834 dB: the quadratic law a quarter of the way.
        MatrixCase{"PanHalfLeft", {{pan, "-50"}}, 1.2804101838755304, 0, 0, 0.5731966053748232},
        MatrixCase{"FlipThenPanHardLeft", {{flip, "on"}, {pan, "-100"}}, 0, pan_edge, 0, 0},
        MatrixCase{"GainMinus36dBIsNotMuted", {{gain, "-36"}}, minus_36_db, 0, 0, minus_36_db},
        MatrixCase{"GainPlus24dB", {{gain, "24"}}, plus_24_db, 0, 0, plus_24_db},
        MatrixCase{"GainScalesThePannedSide", {{gain, "24"}, {pan, "-100"}}, plus_24_db * pan_edge, 0, 0, 0}),
    case_name<MatrixCase>);

}  // namespace
