#include <limits>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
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

// Host indexes.
constexpr int type = 0, order = 1, edge = 2, cutoff = 3;

enum class Type { lp, hp };
enum class Order { db6, db12, db24 };
enum class Edge { soft, sharp };

struct Setting {
    Type type;
    Order order;
    Edge edge;
};

std::string describe(Setting s) {
    static char const* const orders[] = {"6", "12", "24"};
    return std::string(s.type == Type::lp ? "Lp" : "Hp") + orders[static_cast<int>(s.order)] +
           (s.edge == Edge::soft ? "Soft" : "Sharp");
}

std::vector<Setting> all_settings() {
    std::vector<Setting> out;
    for (Type t : {Type::lp, Type::hp})
        for (Order o : {Order::db6, Order::db12, Order::db24})
            for (Edge e : {Edge::soft, Edge::sharp}) out.push_back({t, o, e});
    return out;
}

void apply(Instance& plugin, Setting s, char const* cutoff_hz) {
    plugin.set_parameter(type, s.type == Type::lp ? 0.0f : 1.0f);
    plugin.set_parameter(order, static_cast<float>(s.order) * 0.5f);
    plugin.set_parameter(edge, s.edge == Edge::soft ? 0.0f : 1.0f);
    ASSERT_EQ(plugin.string_to_parameter(cutoff, cutoff_hz), 1);
}

// Deterministic white noise in [-1, 1).
std::vector<double> noise(std::size_t frames, std::uint32_t seed = 1) {
    std::vector<double> out(frames);
    for (double& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return out;
}

// |H(f)| in dB from an impulse response.
template <class T>
double response_db(std::vector<T> const& h, double f, double rate) {
    std::complex<double> sum;
    double const w = 2.0 * std::numbers::pi * f / rate;
    for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

// Runs `left` and `right` through the plug-in as one block.
template <class T>
Buffers<T> run(Instance& plugin, std::vector<double> const& left, std::vector<double> const& right) {
    int const frames = static_cast<int>(left.size());
    Buffers<T> in(2, frames), out(2, frames);
    for (int i = 0; i < frames; ++i) {
        in[0][i] = static_cast<T>(left[i]);
        in[1][i] = static_cast<T>(right[i]);
    }
    plugin.process(in, out);
    return out;
}

// The right channel carries the left one negated.
template <class T>
Buffers<T> run(Instance& plugin, std::vector<double> const& signal) {
    std::vector<double> negated(signal);
    for (double& x : negated) x = -x;
    return run<T>(plugin, signal, negated);
}

class Slopecut : public ::testing::Test {
protected:
    Instance plugin{zem::test::plugin_path("Slopecut")};

    template <class T>
    Buffers<T> run(std::vector<double> const& signal) {
        return ::run<T>(plugin, signal);
    }
};

// ---- Magnitude response of the running plug-in.

struct Slope {
    Setting setting;
    double at_cutoff_db;
    double octave_beyond_db;  // an octave above the cutoff for low-pass, below for high-pass
};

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
                         public ::testing::WithParamInterface<std::tuple<Slope, double, bool>> {
protected:
    template <class T>
    void check() {
        Slope const slope = std::get<0>(GetParam());
        double const rate = std::get<1>(GetParam());
        ASSERT_EQ(plugin.set_sample_rate(static_cast<float>(rate)), 1);
        apply(plugin, slope.setting, "1000");
        std::vector<double> impulse(8192, 0.0);
        impulse[0] = 1.0;
        Buffers<T> out = run<T>(impulse);
        double const beyond = slope.setting.type == Type::lp ? 2000.0 : 500.0;
        EXPECT_NEAR(response_db(out[0], 1000.0, rate), slope.at_cutoff_db, 0.06);
        EXPECT_NEAR(response_db(out[0], beyond, rate), slope.octave_beyond_db, 0.06);
        for (int i = 0; i < out.frames(); ++i) ASSERT_EQ(out[1][i], -out[0][i]) << "frame " << i;
    }
};

TEST_P(SlopecutResponse, GainAtAndBeyondTheCutoff) {
    if (std::get<2>(GetParam()))
        check<double>();
    else
        check<float>();
}

INSTANTIATE_TEST_SUITE_P(
    AllSettings, SlopecutResponse,
    ::testing::Combine(::testing::ValuesIn(slopes()), ::testing::Values(44100.0, 96000.0), ::testing::Bool()),
    [](auto const& test) {
        return describe(std::get<0>(test.param).setting) + "_" +
               std::to_string(static_cast<int>(std::get<1>(test.param))) +
               (std::get<2>(test.param) ? "_double" : "_float");
    });

// ---- DC: the low-passes pass it with gain 1, the high-passes block it.

class SlopecutDc : public Slopecut, public ::testing::WithParamInterface<std::tuple<Setting, char const*>> {};

TEST_P(SlopecutDc, LowPassGainIsOneHighPassGainIsZero) {
    auto const [setting, hz] = GetParam();
    apply(plugin, setting, hz);
    Buffers<double> out = run<double>(std::vector<double>(65536, 1.0));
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
    std::function<void(Instance&, std::vector<std::uint8_t> const& chunk)> apply;
    bool clears;
};

class SlopecutState : public Slopecut, public ::testing::WithParamInterface<Event> {};

TEST_P(SlopecutState, TailAfterTheEvent) {
    // A long tail to cut: 24 dB Sharp low-pass at 200 Hz, also stored in program 0.
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "200");
    std::vector<std::uint8_t> const chunk = plugin.get_chunk(true);
    run<double>(noise(2048));
    GetParam().apply(plugin, chunk);
    Buffers<double> tail = run<double>(std::vector<double>(64, 0.0));
    if (GetParam().clears) {
        for (int c = 0; c < 2; ++c)
            for (double y : tail[c]) ASSERT_EQ(y, 0.0);
    } else {
        EXPECT_GT(std::fabs(tail[0][0]), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, SlopecutState,
    ::testing::Values(
        Event{"Resume", [](Instance& p, auto const&) { p.resume(); }, true},
        Event{"ProgramChange", [](Instance& p, auto const&) { p.set_program(0); }, true},
        Event{"ChunkLoad", [](Instance& p, auto const& chunk) { p.set_chunk(chunk, true); }, true},
        Event{"SampleRate", [](Instance& p, auto const&) { p.set_sample_rate(48000.0f); }, true},
        Event{"Type", [](Instance& p, auto const&) { p.set_parameter(type, 1.0f); }, true},
        Event{"Order", [](Instance& p, auto const&) { p.set_parameter(order, 0.5f); }, true},
        Event{"Edge", [](Instance& p, auto const&) { p.set_parameter(edge, 0.0f); }, true},
        Event{"Cutoff", [](Instance& p, auto const&) { p.string_to_parameter(cutoff, "400"); }, false},
        Event{"Suspend", [](Instance& p, auto const&) { p.suspend(); }, false}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(Slopecut, EdgeAtSixDbStillClearsTheState) {
    apply(plugin, {Type::lp, Order::db6, Edge::soft}, "50");
    run<double>(noise(1024));
    plugin.set_parameter(edge, 1.0f);
    Buffers<double> tail = run<double>(std::vector<double>(16, 0.0));
    for (double y : tail[0]) ASSERT_EQ(y, 0.0);
}

TEST_F(Slopecut, CutoffSweepDoesNotClick) {
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "1000");
    run<double>(std::vector<double>(20000, 1.0));  // settled on DC
    for (char const* hz : {"1500", "2000", "700"}) {
        ASSERT_EQ(plugin.string_to_parameter(cutoff, hz), 1);
        Buffers<double> out = run<double>(std::vector<double>(1, 1.0));
        // A cleared state would restart from a few thousandths.
        EXPECT_GT(out[0][0], 0.5) << hz;
    }
}

TEST_F(Slopecut, NanInputDoesNotSilenceTheFilterForGood) {
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "1000");
    std::vector<double> poisoned(64, 0.5);
    poisoned[10] = std::numeric_limits<double>::quiet_NaN();
    run<double>(poisoned);
    // No resume: the next block starts again from a clean state.
    Buffers<double> after = run<double>(std::vector<double>(64, 0.5));
    for (double y : after[0]) ASSERT_TRUE(std::isfinite(y));
    EXPECT_GT(after[0][63], 0.0);
}

// ---- Stability wherever the cutoff lies relative to the sample rate.

class SlopecutStability : public Slopecut, public ::testing::WithParamInterface<std::tuple<Setting, float>> {};

TEST_P(SlopecutStability, TopOfTheRangeAtLowRatesStaysBoundedAndDecays) {
    auto const [setting, rate] = GetParam();
    ASSERT_EQ(plugin.set_sample_rate(rate), 1);
    apply(plugin, setting, "20000");
    Buffers<double> loud = run<double>(noise(16384));
    for (double y : loud[0]) ASSERT_TRUE(std::fabs(y) < 4.0) << y;
    Buffers<double> tail = run<double>(std::vector<double>(65536, 0.0));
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
    Instance twin{zem::test::plugin_path("Slopecut")};
    apply(twin, GetParam(), "1000");
    unsigned int const saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040u);
    run<double>(noise(512));
    ::run<float>(twin, noise(512));
    Buffers<double> const dbl = run<double>(std::vector<double>(32768, 0.0));
    Buffers<float> const single = ::run<float>(twin, std::vector<double>(32768, 0.0));
    unsigned int const after = _mm_getcsr();
    _mm_setcsr(saved);
    // The sticky exception flags are left out: the test's own arithmetic
    // between the two reads raises them.
    EXPECT_EQ(after & ~0x3Fu, saved & ~0x8040u & ~0x3Fu) << "the host's MXCSR comes back as it was";
    for (int i = 0; i < 32768; ++i) ASSERT_NE(std::fpclassify(dbl[0][i]), FP_SUBNORMAL) << i;
    // Flush-to-zero can leave a second-order section cycling just above the
    // smallest normal number (about 1e-307): far below anything audible, and
    // exactly zero once narrowed to single precision.
    for (int i = 32768 - 64; i < 32768; ++i) {
        ASSERT_LT(std::fabs(dbl[0][i]), 1e-300) << i;
        ASSERT_EQ(single[0][i], 0.0f) << i;
    }
}

TEST_P(SlopecutSettings, HostRoundingModeDoesNotChangeTheOutput) {
    apply(plugin, GetParam(), "1000");
    Instance twin{zem::test::plugin_path("Slopecut")};
    apply(twin, GetParam(), "1000");
    std::vector<double> const signal = noise(4096, 7);
    Buffers<double> const reference = run<double>(signal);

    unsigned int const saved = _mm_getcsr();
    unsigned int const toward_zero = saved | 0x6000u;
    _mm_setcsr(toward_zero);
    Buffers<double> const dbl = ::run<double>(twin, signal);
    unsigned int const after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, toward_zero & ~0x3Fu) << "the host's MXCSR comes back as it was";
    EXPECT_EQ(dbl[0], reference[0]);
    EXPECT_EQ(dbl[1], reference[1]);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, SlopecutSettings, ::testing::ValuesIn(all_settings()),
                         [](auto const& test) { return describe(test.param); });

// ---- Blocks, buffers and precision.

TEST_F(Slopecut, BlockSizesAndEmptyBlocksDoNotChangeTheOutput) {
    apply(plugin, {Type::hp, Order::db24, Edge::sharp}, "300");
    Instance whole{zem::test::plugin_path("Slopecut")};
    apply(whole, {Type::hp, Order::db24, Edge::sharp}, "300");
    std::vector<double> const signal = noise(1000, 3);
    Buffers<double> const reference = ::run<double>(whole, signal);

    std::vector<double> left, right;
    std::size_t pos = 0;
    for (std::size_t size : {0, 1, 7, 0, 64, 128, 0, 300, 500}) {
        std::vector<double> const part(signal.begin() + static_cast<long>(pos),
                                       signal.begin() + static_cast<long>(pos + size));
        Buffers<double> const out = run<double>(part);
        left.insert(left.end(), out[0].begin(), out[0].end());
        right.insert(right.end(), out[1].begin(), out[1].end());
        pos += size;
    }
    ASSERT_EQ(pos, signal.size());
    EXPECT_EQ(left, reference[0]);
    EXPECT_EQ(right, reference[1]);
}

TEST_F(Slopecut, ChannelsAreIndependentAndInPlaceProcessingWorks) {
    apply(plugin, {Type::lp, Order::db12, Edge::sharp}, "2000");
    Instance separate{zem::test::plugin_path("Slopecut")};
    apply(separate, {Type::lp, Order::db12, Edge::sharp}, "2000");
    std::vector<double> const l = noise(512, 11), r = noise(512, 12);
    Buffers<float> const reference = ::run<float>(separate, l, r);

    std::vector<float> left(l.begin(), l.end()), right(r.begin(), r.end());
    float* io[2] = {left.data(), right.data()};
    plugin.process(io, io, 512);
    EXPECT_EQ(left, reference[0]);
    EXPECT_EQ(right, reference[1]);
}

TEST_F(Slopecut, FloatOutputIsTheDoubleOutputRounded) {
    apply(plugin, {Type::hp, Order::db24, Edge::soft}, "150");
    Instance twin{zem::test::plugin_path("Slopecut")};
    apply(twin, {Type::hp, Order::db24, Edge::soft}, "150");
    std::vector<double> signal = noise(4096, 5);
    for (double& x : signal) x = static_cast<float>(x);  // both paths see the same samples
    Buffers<float> const single = run<float>(signal);
    Buffers<double> const dbl = ::run<double>(twin, signal);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < single.frames(); ++i) ASSERT_EQ(single[c][i], static_cast<float>(dbl[c][i])) << i;
}

TEST_F(Slopecut, ProcessingAndCutoffAutomationAllocateNothing) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP();
    apply(plugin, {Type::lp, Order::db24, Edge::sharp}, "1000");
    Buffers<float> fin(2, 64), fout(2, 64);
    Buffers<double> din(2, 64), dout(2, 64);
    fin.fill(0.5f);
    din.fill(0.5);
    std::uint64_t count;
    {
        zem::test::CountAllocations scope;
        for (int block = 0; block < 16; ++block) {
            plugin.process(fin, fout);
            plugin.process(din, dout);
            plugin.set_parameter(cutoff, static_cast<float>(block) / 16.0f);
        }
        count = scope.count();
    }
    EXPECT_EQ(count, 0u);
}

// ---- What the host sees.

TEST_F(Slopecut, HostSeesTheParameterTable) {
    EXPECT_EQ(plugin.effect_name(), "Slopecut");
    EXPECT_EQ(plugin.vendor_string(), "Kelderwick Engineering");
    EXPECT_EQ(static_cast<std::uint32_t>(plugin.unique_id()), 0xB493FA01u);
    EXPECT_EQ(plugin.num_inputs(), 2);
    EXPECT_EQ(plugin.num_outputs(), 2);
    EXPECT_EQ(plugin.num_params(), 4);
    EXPECT_EQ(plugin.num_programs(), 8);
    std::vector<std::string> const names{"Type", "Order", "Edge", "Cutoff"};
    std::vector<std::string> const displays{"LP", "6dB", "Soft", "20000.0"};
    std::vector<std::string> const labels{"", "", "", "Hz"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plugin.param_name(i), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(plugin.param_display(i), displays[static_cast<std::size_t>(i)]);
        EXPECT_EQ(plugin.param_label(i), labels[static_cast<std::size_t>(i)]);
    }
    plugin.set_parameter(type, 1.0f);
    plugin.set_parameter(order, 1.0f);
    plugin.set_parameter(edge, 1.0f);
    ASSERT_EQ(plugin.string_to_parameter(cutoff, "1234.56"), 1);
    EXPECT_EQ(plugin.param_display(type), "HP");
    EXPECT_EQ(plugin.param_display(order), "24dB");
    EXPECT_EQ(plugin.param_display(edge), "Sharp");
    EXPECT_EQ(plugin.param_display(cutoff), "1234.6");
}

// Value records of a program chunk: key -> (kind tag, payload bytes).
std::map<std::uint32_t, std::pair<std::uint8_t, std::vector<std::uint8_t>>> records(
    std::vector<std::uint8_t> const& chunk) {
    std::map<std::uint32_t, std::pair<std::uint8_t, std::vector<std::uint8_t>>> out;
    std::size_t p = 16;
    EXPECT_EQ(chunk.at(p++), 0x03);
    while (chunk.at(p++) != 0) {
    }
    for (std::uint8_t tag = chunk.at(p++); tag != 0; tag = chunk.at(p++)) {
        std::uint32_t key = 0;
        std::memcpy(&key, &chunk.at(p), 4);
        p += 4;
        std::size_t const size = tag == 0x01 ? 8 : tag == 0x10 ? 4 : 1;
        out[key] = {tag, std::vector<std::uint8_t>(chunk.begin() + static_cast<long>(p),
                                                   chunk.begin() + static_cast<long>(p + size))};
        p += size;
    }
    return out;
}

TEST_F(Slopecut, ChunksStoreEdgeUnderThreeAndCutoffUnderTwo) {
    plugin.set_parameter(order, 0.5f);
    plugin.set_parameter(edge, 1.0f);
    ASSERT_EQ(plugin.string_to_parameter(cutoff, "1000"), 1);
    auto const stored = records(plugin.get_chunk(true));
    ASSERT_EQ(stored.size(), 4u);
    auto int_at = [&](std::uint32_t key) {
        EXPECT_EQ(stored.at(key).first, 0x10);
        std::int32_t v;
        std::memcpy(&v, stored.at(key).second.data(), 4);
        return v;
    };
    EXPECT_EQ(int_at(0), 0);  // Type
    EXPECT_EQ(int_at(1), 1);  // Order
    EXPECT_EQ(int_at(3), 1);  // Edge
    EXPECT_EQ(stored.at(2).first, 0x01);
    double hz;
    std::memcpy(&hz, stored.at(2).second.data(), 8);
    EXPECT_EQ(hz, 1000.0);

    // And a fresh instance loading it sounds the same.
    Instance loaded{zem::test::plugin_path("Slopecut")};
    loaded.set_chunk(plugin.get_chunk(true), true);
    plugin.resume();
    std::vector<double> const signal = noise(256, 9);
    Buffers<double> const a = run<double>(signal);
    Buffers<double> const b = ::run<double>(loaded, signal);
    EXPECT_EQ(a[0], b[0]);
}

}  // namespace
