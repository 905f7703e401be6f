#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "zem/simd.hpp"

namespace zem::dsp {

// A sine oscillator without trigonometry per frame: the vector (0.5 sin p, 0.5 cos p)
// turned by a fixed rotation each frame, pulled back to radius 0.5 once per block.
struct QuadratureOscillator {
    simd::pack state{0.0, 0.5};
    simd::pack rot_a;  // (cos w, -sin w)
    simd::pack rot_b;  // (sin w,  cos w)

    // Not for the audio thread: calls sin and cos.
    void set_increment(double w) noexcept {
        double const c = std::cos(w);
        double const s = std::sin(w);
        rot_a = simd::pack(c, -s);
        rot_b = simd::pack(s, c);
    }

    // Advances one frame and returns the state before the step.
    simd::pack step() noexcept {
        simd::pack const now = state;
        state = simd::pack(now.left()) * rot_a + simd::pack(now.right()) * rot_b;
        return now;
    }

    // One Newton step of 1/sqrt from the bit-pattern estimate; rounding under
    // repeated rotation drifts the radius, and nothing else bounds it.
    void renormalize() noexcept {
        double const a = state.left();
        double const b = state.right();
        double const r2 = a * a + b * b;
        double const y0 = std::bit_cast<double>(0x5FE6EC85E7DE30DAull - (std::bit_cast<std::uint64_t>(r2) >> 1));
        double const y = y0 * (1.5 - 0.5 * r2 * (y0 * y0));
        state = simd::pack(a * 0.5 * y, b * 0.5 * y);
    }
};

}  // namespace zem::dsp
