#pragma once

#include <xmmintrin.h>

namespace zem {

inline constexpr unsigned int mxcsr_flush_to_zero = 0x8000;
inline constexpr unsigned int mxcsr_denormals_are_zero = 0x0040;
inline constexpr unsigned int mxcsr_rounding_control = 0x6000;

// Flush-to-zero for the duration of a processing call; the caller's MXCSR is
// written back exactly as found. Opened first in every process().
class ScopedFlushToZero {
public:
    ScopedFlushToZero() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | mxcsr_flush_to_zero); }
    ~ScopedFlushToZero() { _mm_setcsr(saved); }
    ScopedFlushToZero(ScopedFlushToZero const&) = delete;
    ScopedFlushToZero& operator=(ScopedFlushToZero const&) = delete;

private:
    unsigned int saved;
};

// Round-to-nearest for the duration of a processing call, whatever rounding the
// host left behind: recursive filters must round the same way in every host.
class ScopedRoundToNearest {
public:
    ScopedRoundToNearest() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved & ~mxcsr_rounding_control); }
    ~ScopedRoundToNearest() { _mm_setcsr(saved); }
    ScopedRoundToNearest(ScopedRoundToNearest const&) = delete;
    ScopedRoundToNearest& operator=(ScopedRoundToNearest const&) = delete;

private:
    unsigned int saved;
};

// Run once when a plug-in library is loaded, on the loading thread. Never undone.
inline void set_load_time_denormal_mode() noexcept {
    _mm_setcsr(_mm_getcsr() | mxcsr_flush_to_zero | mxcsr_denormals_are_zero);
}

}  // namespace zem
