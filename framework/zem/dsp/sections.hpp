// Filter runners, and the first-order designs more than one plug-in uses. A
// design sets coefficients only: the state is left alone, so a sweep stays
// continuous.
#pragma once

#include <cmath>

#include "zem/simd.hpp"

namespace zem::dsp {

// (b0 + b1 z^-1) / (1 + a1 z^-1), one state word per lane.
struct FirstOrderSection {
    simd::pack a1, b0, b1;
    simd::pack s;

    simd::pack operator()(simd::pack x) noexcept {
        simd::pack const y = b0 * x + s;
        s = b1 * x - a1 * y;
        return y;
    }
    void reset() noexcept { s = simd::pack(); }
};

// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), transposed direct form II.
struct SecondOrderSection {
    simd::pack s1, s2;
    simd::pack a1, a2;
    simd::pack b0, b1, b2;

    simd::pack operator()(simd::pack x) noexcept {
        simd::pack const y = b0 * x + s1;
        s1 = b1 * x + s2 - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }
    void reset() noexcept { s1 = s2 = simd::pack(); }
};

// How the magnitude at a quarter of the rate enters the low-pass fit: as a power
// directly, or as a magnitude (the square root of it) squared again. The two
// round differently; each plug-in keeps the one its settings were voiced with.
enum class QuarterFit { power, magnitude };

// First-order low-pass at w radians per sample: impulse-invariant pole, the
// numerator fitted to unity at DC and to the analog magnitude at fs/4, which
// keeps the top octave close to the analog curve.
inline void design_lowpass(FirstOrderSection& f, double w, QuarterFit fit) {
    double const p = std::exp(-w);
    double const s = 1.0 - p;
    // 2.4674011002723395 = (pi/2)^2
    double const power = (std::exp(-2.0 * w) + 1.0) / (1.0 + 2.4674011002723395 / (w * w));
    double b0;
    if (fit == QuarterFit::power) {
        b0 = 0.5 * (s + std::sqrt(2.0 * power - s * s));
    } else {
        double const m = std::sqrt(power);
        b0 = (s + std::sqrt(2.0 * m * m - s * s)) * 0.5;
    }
    f.b0 = simd::pack(b0);
    f.b1 = simd::pack(s - b0);
    f.a1 = simd::pack(-p);
}

// First-order high-pass by the bilinear transform, prewarped: `angle` is pi
// times the cut-off in cycles per sample, so the cut-off lands exactly.
inline void design_highpass(FirstOrderSection& f, double angle) {
    double const t = std::tan(angle);
    double const b0 = 1.0 / (t + 1.0);
    f.a1 = simd::pack((t - 1.0) / (t + 1.0));
    f.b0 = simd::pack(b0);
    f.b1 = simd::pack(-b0);
}

}  // namespace zem::dsp
