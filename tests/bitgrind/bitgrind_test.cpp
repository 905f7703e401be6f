// Bitgrind through its built library: hold patterns, quantiser grid, bypass,
// saturation and state continuity. (Its allocation-free processing is a case of
// the real-time suite in tests/reliability.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <xmmintrin.h>

#include "zem/test/precision.hpp"
#include "zem/test/rig.hpp"

namespace {

using zem::test::Channels;
using zem::test::Rig;

constexpr int resolution = 0;
constexpr int decimate = 1;

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
};

// Runs one block in the precision T; inputs are narrowed to T, outputs widened back.
template <class T>
Stereo run(Rig& fx, Stereo const& in) {
    Channels<double> out = zem::test::widen(fx.render<T>(Channels<double>{in.left, in.right}));
    return {std::move(out[0]), std::move(out[1])};
}

// Values exact in float, distinct per frame and lane, so every output names its source.
Stereo ramp(int frames, double start = 1.0) {
    Stereo s;
    for (int i = 0; i < frames; ++i) {
        s.left.push_back((start + i) * 0.25);
        s.right.push_back(-(start + i) * 0.5);
    }
    return s;
}

Stereo slice(Stereo const& s, std::size_t from, std::size_t count) {
    return {{s.left.begin() + from, s.left.begin() + from + count},
            {s.right.begin() + from, s.right.begin() + from + count}};
}

template <class T>
class BitgrindTest : public ::testing::Test {
protected:
    Rig fx{"Bitgrind"};

    void set_text(int index, std::string const& text) { fx.set(index, text); }
    Stereo run(Stereo const& in) { return ::run<T>(fx, in); }
    // The output as the precision T carries the value v.
    static double as_t(double v) { return static_cast<double>(static_cast<T>(v)); }
};

TYPED_TEST_SUITE(BitgrindTest, zem::test::Precisions, zem::test::PrecisionNames);

TYPED_TEST(BitgrindTest, DefaultsDelayTheInputByExactlyOneFrameAcrossBlocks) {
    Stereo const in = ramp(64);
    Stereo const first = this->run(slice(in, 0, 40));
    Stereo const second = this->run(slice(in, 40, 24));
    EXPECT_EQ(first.left[0], 0.0);
    EXPECT_EQ(first.right[0], 0.0);
    for (std::size_t i = 1; i < 64; ++i) {
        Stereo const& block = i < 40 ? first : second;
        std::size_t const j = i < 40 ? i : i - 40;
        EXPECT_EQ(block.left[j], in.left[i - 1]) << "frame " << i;
        EXPECT_EQ(block.right[j], in.right[i - 1]) << "frame " << i;
    }
}

// Where output frame k comes from: the input frames a and b (their average when
// they differ); -1 is the last frame of the block before.
using Source = std::pair<int, int>;

struct HoldCase {
    char const* name;
    float rate;
    char const* decimate;
    std::function<Source(int)> source;
};

// Holds of 4 and 5 frames in turn, the 5-frame hold starting half-way.
Source hold_10k_at_44k1(int k) {
    int const c = 9 * (k / 9), r = k % 9;
    return r < 4 ? Source{c - 1, c - 1} : Source{c + 3, c + 4};
}
Source hold_20k_at_44k1(int k) { return {2 * (k / 2) - 1, 2 * (k / 2) - 1}; }
// 96 kHz, 40000 Hz: holds of 2 and 3 frames in turn.
Source hold_40k_at_96k(int k) {
    int const c = 5 * (k / 5), r = k % 5;
    return r < 2 ? Source{c - 1, c - 1} : Source{c + 1, c + 2};
}
// 44100 Hz, 35700 Hz: 2.47 half-samples, above the geometric mean of 2 and 3
// (2.449) though below their midpoint, so holds of 1 and 2 frames in turn.
Source hold_35k7_at_44k1(int k) {
    int const c = 3 * (k / 3), r = k % 3;
    return r < 1 ? Source{c - 1, c - 1} : Source{c, c + 1};
}
Source one_frame_late(int k) { return {k - 1, k - 1}; }

std::vector<HoldCase> const hold_cases = {
    {"Decimate10000At44100", 44100.0f, "10000", hold_10k_at_44k1},
    {"Decimate20000At44100", 44100.0f, "20000", hold_20k_at_44k1},
    {"Decimate40000At96000", 96000.0f, "40000", hold_40k_at_96k},
    {"Decimate35700At44100RoundsAtTheGeometricMean", 44100.0f, "35700", hold_35k7_at_44k1},
    {"Decimate100At44100HoldsHalfASecondOfFrames", 44100.0f, "100",
     [](int k) { return Source{441 * (k / 441) - 1, 441 * (k / 441) - 1}; }},
    // Below two half-samples per hold the hold is one frame: plain one-frame delay.
    {"Decimate40000At32000", 32000.0f, "40000", one_frame_late},
    {"Decimate40000At1000", 1000.0f, "40000", one_frame_late},
};

TYPED_TEST(BitgrindTest, HoldPatternsFollowTheHalfSampleClock) {
    for (HoldCase const& c : hold_cases) {
        SCOPED_TRACE(c.name);
        Rig fresh{"Bitgrind"};
        // One frame at the defaults (one-frame holds at 44100 Hz) leaves a known
        // "frame before" and the clock on a frame boundary.
        Stereo const before{{7.5}, {-3.25}};
        ::run<TypeParam>(fresh, before);
        ASSERT_EQ(fresh->set_sample_rate(c.rate), 1);
        fresh.set(decimate, c.decimate);
        int const frames = 900;
        Stereo const in = ramp(frames);
        Stereo const out = ::run<TypeParam>(fresh, in);
        auto at = [&](std::vector<double> const& v, double first, int j) { return j < 0 ? first : v[j]; };
        for (int k = 0; k < frames; ++k) {
            auto const [a, b] = c.source(k);
            double const l = (at(in.left, before.left[0], a) + at(in.left, before.left[0], b)) * 0.5;
            double const r = (at(in.right, before.right[0], a) + at(in.right, before.right[0], b)) * 0.5;
            ASSERT_EQ(out.left[k], this->as_t(l)) << "frame " << k;
            ASSERT_EQ(out.right[k], this->as_t(r)) << "frame " << k;
        }
    }
}

struct GridCase {
    char const* bits;
    double in;
    double out;
};

constexpr double third = 0.3333333432674408;  // 1/3 as a float: exact in both precisions, on no coarse grid

// Ties go to the even grid point; -0.25 passes through an integer and comes out +0.0.
std::vector<GridCase> const grid_cases = {
    {"1", 0.25, 0.0},
    {"1", 0.75, 1.0},
    {"1", -0.25, 0.0},
    {"1", -0.75, -1.0},
    {"1", 1.25, 1.0},
    {"1", 0.5, 0.5},
    {"1", 0.3, 0.5},
    {"1", -1.2, -1.0},
    {"16", 1.5 / 65536, 2.0 / 65536},
    {"16", 0.5 / 65536, 0.0},
    {"16", 2.5 / 65536, 2.0 / 65536},
    {"16", -third, -21845.0 / 65536},
    // Scaled values beyond the 32-bit range saturate instead of turning into INT32_MIN.
    {"16", 40000.0, 2147483647.0 / 65536},
    {"16", -40000.0, -32768.0},
    {"1", 1099511627776.0, 1073741823.5},
    {"1", -1099511627776.0, -1073741824.0},
    // Above 16 bits the quantiser is bypassed: samples pass bit for bit.
    {"16.1", third, third},
    {"17", -third, -third},
};

TYPED_TEST(BitgrindTest, QuantiserRoundsToTheGridWithTiesToEvenWhateverTheHostRounding) {
    unsigned int const host_csr = (_mm_getcsr() & ~0x6000u) | 0x4000u;  // a host left "round up" set
    for (GridCase const& c : grid_cases) {
        SCOPED_TRACE(std::string(c.bits) + " bits, input " + std::to_string(c.in));
        if (this->as_t(c.in) != c.in) continue;  // not a sample this precision can carry
        this->set_text(resolution, c.bits);
        unsigned int const saved = _mm_getcsr();
        _mm_setcsr(host_csr);
        Stereo const out = this->run({{c.in, 0.0}, {c.in, 0.0}});
        unsigned int const after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, host_csr) << "the host's control word must come back unchanged";
        for (double y : {out.left[1], out.right[1]}) {
            EXPECT_EQ(y, this->as_t(c.out));
            if (c.out == 0.0) {
                EXPECT_FALSE(std::signbit(y));
            }
        }
    }
}

TYPED_TEST(BitgrindTest, NaNQuantisesToZeroAndSilenceStaysSilent) {
    this->set_text(resolution, "4");
    this->set_text(decimate, "10000");
    Stereo in = ramp(20);
    in.left.assign(20, 0.0);
    in.right.assign(20, std::nan(""));
    Stereo const out = this->run(in);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(out.left[k], 0.0) << k;
        EXPECT_EQ(out.right[k], 0.0) << k;
    }
}

TYPED_TEST(BitgrindTest, FractionalBitsGiveAFractionalGrid) {
    this->set_text(resolution, "8.5");
    double const steps = 362.03867196751236;  // 2^8.5
    Stereo in = ramp(40);
    for (double& x : in.left) x = x * 0.01 - 0.07;
    Stereo const out = this->run(in);
    for (int k = 1; k < 40; ++k) {
        double const grid = out.left[k] * steps;
        EXPECT_NEAR(grid, std::nearbyint(grid), 1e-4) << k;
        EXPECT_LE(std::fabs(out.left[k] - in.left[k - 1]), 0.5 / steps + 1e-7) << k;
    }
}

// Names, labels and defaults shown: tests/suite's identity table.
TEST(BitgrindDisplay, ResolutionShowsOffAboveSixteenBits) {
    Rig fx{"Bitgrind"};
    for (auto const& [text, shown] : std::vector<std::pair<char const*, char const*>>{
             {"16", "16.0"}, {"16.1", "<off>"}, {"8", "8.0"}, {"1", "1.0"}}) {
        fx.set("Resolution", text);
        EXPECT_EQ(fx.display("Resolution"), shown) << text;
    }
    // The display for a given position follows the same rule without changing the value.
    ASSERT_EQ(fx->can_do("hasCockosExtensions"), static_cast<std::intptr_t>(0xBEEF0000u));
    char text[64] = {};
    EXPECT_EQ(fx->dispatch(zem::vst::effVendorSpecific, zem::vst::effGetParamDisplay, 0, text, 1.0f), 0xBEEF);
    EXPECT_STREQ(text, "<off>");
    EXPECT_EQ(fx->dispatch(zem::vst::effVendorSpecific, zem::vst::effGetParamDisplay, 0, text, 0.9375f), 0xBEEF);
    EXPECT_STREQ(text, "16.0");
    EXPECT_EQ(fx.display("Resolution"), "1.0");
}

// The hold clock, the held value and the previous frame survive everything but
// construction: block splits, empty blocks, resume, program recall, chunk load
// and a repeated sample rate. An uninterrupted instance is the reference. The
// interruptions fall where the clock's phase is even (a recall makes it even).
TYPED_TEST(BitgrindTest, HoldStateSurvivesBlocksResumeProgramsAndChunks) {
    Rig reference{"Bitgrind"};
    for (Rig* instance : {&this->fx, &reference}) {
        instance->set(resolution, "6");
        instance->set(decimate, "10000");
    }
    std::vector<std::uint8_t> const chunk = this->fx->get_chunk(true);  // stores the settings in program 0
    Stereo const in = ramp(60);
    Stereo const expected = ::run<TypeParam>(reference, in);

    std::vector<std::pair<std::size_t, std::function<void()>>> const steps = {
        {2, [&] { this->fx->resume(); }},
        {0, [&] { this->fx->suspend(); }},
        {7, [&] { this->fx->set_program(0); }},
        {1, [&] { this->fx->set_chunk(chunk, true); }},
        {3, [&] { this->fx->set_sample_rate(44100.0f); }},
        {6, [] {}},
    };
    Stereo got;
    std::size_t pos = 0;
    for (auto const& [count, interrupt] : steps) {
        Stereo const part = this->run(slice(in, pos, count));
        got.left.insert(got.left.end(), part.left.begin(), part.left.end());
        got.right.insert(got.right.end(), part.right.begin(), part.right.end());
        pos += count;
        interrupt();
    }
    Stereo const rest = this->run(slice(in, pos, in.left.size() - pos));
    got.left.insert(got.left.end(), rest.left.begin(), rest.left.end());
    got.right.insert(got.right.end(), rest.right.begin(), rest.right.end());
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
}

}  // namespace
