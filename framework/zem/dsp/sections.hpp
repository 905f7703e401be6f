// Filter runners. Coefficient design lives with each plug-in; these only step.
#pragma once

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

}  // namespace zem::dsp
