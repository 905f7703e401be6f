/*
 * Checks the signal helpers against signals whose answers are known in closed form: a sine's RMS,
 * peak and level at its own frequency, a constant's level at 0 Hz, silence at the -400 dB floor,
 * and where an impulse's one sample lands.
 */
#include "zem/test/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zem::test;

// 4800 frames at 48 kHz are 0.1 s, so 1000 Hz fills exactly 100 cycles, while 1234.5 Hz ends
// mid-cycle at 123.45 cycles.
TEST(SignalHelpers, MeasureKnownSignals) {
    double const rate = 48000.0;
    std::size_t const frames = 4800;
    std::vector<float> const quiet = sine(1000.0, rate, frames, 0.5);
    std::vector<double> const loud = sine_double(1234.5, rate, frames, 1.0, 0.3);
    std::vector<float> const dc(frames, 0.25f);
    std::vector<float> const silence(frames, 0.0f);

    struct Case {
        char const* what;
        double measured;
        double expected;
        double tolerance;
    };
    for (Case const& c : {
             // Amplitude 0.5 gives RMS 0.5/√2 ≈ 0.354 and level 20·log10(0.5) ≈ -6.02 dB; the two
             // -400 cases have tolerance 0, so the floor must come out exact.
             Case{"sine rms", rms(quiet), 0.5 / std::sqrt(2.0), 1e-4},
             Case{"sine peak", peak(quiet), 0.5, 1e-3},
             Case{"sine level", magnitude_db(quiet, 1000.0, rate), 20.0 * std::log10(0.5), 0.01},
             Case{"off-bin sine level", magnitude_db(loud, 1234.5, rate), 0.0, 0.01},
             Case{"double rms", rms(loud), 1.0 / std::sqrt(2.0), 1e-3},
             Case{"dc level", magnitude_db(dc, 0.0, rate), 20.0 * std::log10(0.25), 0.01},
             Case{"silence", magnitude_db(silence, 1000.0, rate), -400.0, 0.0},
             Case{"to_db of 0", to_db(0.0), -400.0, 0.0},
         }) {
        EXPECT_NEAR(c.measured, c.expected, c.tolerance) << c.what;
    }
    // Other frequencies barely leak into the measured bin.
    EXPECT_LT(magnitude_db(quiet, 3000.0, rate), -100.0);
    EXPECT_LT(magnitude_db(loud, 2000.0, rate), -100.0);
}

TEST(SignalHelpers, ImpulseHasOneSample) {
    std::vector<float> const x = impulse(8, 3, 0.5f);
    EXPECT_EQ(x, (std::vector<float>{0, 0, 0, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(peak(x), 0.5);
    EXPECT_EQ(impulse(4, 9), std::vector<float>(4, 0.0f));  // position past the end: silence
}

}  // namespace
