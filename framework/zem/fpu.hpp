#pragma once

#include <xmmintrin.h>

namespace zem {

inline constexpr unsigned int mxcsr_flush_to_zero = 0x8000;
inline constexpr unsigned int mxcsr_denormals_are_zero = 0x0040;
inline constexpr unsigned int mxcsr_rounding_control = 0x6000;

// A floating-point mode for the duration of a processing call: the bits in
// `clear` cleared, those in `set` set. The caller's MXCSR is written back exactly
// as found, status flags included. Writing MXCSR costs more than many frames of
// arithmetic, so it is written only where it would change: not at all when the
// host's thread already runs in the mode (and processing raised no flag the
// host's word does not already hold).
template <unsigned int clear, unsigned int set>
class ScopedMode {
public:
    ScopedMode() noexcept : saved(_mm_getcsr()) {
        unsigned int const wanted = (saved & ~clear) | set;
        if (wanted != saved) _mm_setcsr(wanted);
    }
    ~ScopedMode() {
        if (_mm_getcsr() != saved) _mm_setcsr(saved);
    }
    ScopedMode(ScopedMode const&) = delete;
    ScopedMode& operator=(ScopedMode const&) = delete;

private:
    unsigned int saved;
};

// Flush-to-zero for the duration of a processing call. Opened first in every process().
using ScopedFlushToZero = ScopedMode<0u, mxcsr_flush_to_zero>;

// Round-to-nearest for the duration of a processing call, whatever rounding the
// host left behind: recursive filters must round the same way in every host.
using ScopedRoundToNearest = ScopedMode<mxcsr_rounding_control, 0u>;

// Both at once, for one read and at most one write of MXCSR each way instead of
// two nested scopes' two.
using ScopedFlushToZeroRoundToNearest = ScopedMode<mxcsr_rounding_control, mxcsr_flush_to_zero>;

// Run once when a plug-in library is loaded, on the loading thread. Never undone.
inline void set_load_time_denormal_mode() noexcept {
    _mm_setcsr(_mm_getcsr() | mxcsr_flush_to_zero | mxcsr_denormals_are_zero);
}

}  // namespace zem
