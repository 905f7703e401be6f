#pragma once

#include <cstdint>
#include <emmintrin.h>
#include <vector>

#include "zem/simd.hpp"

namespace zem::dsp {

// A ring of stereo frames whose length is a power of two, so wrapping is a mask.
// The newest frame is written first: a delay of 0 reads the current input.
class DelayLine {
public:
    std::vector<simd::pack> frames;
    std::uint32_t write_pos = 0;   // index of the frame written last
    std::uint32_t index_mask = 0;  // length - 1

    // Smallest power of two that is at least `minimum` frames (and at least 1).
    static std::uint32_t length_for(std::uint64_t minimum) noexcept {
        std::uint64_t n = 1;
        while (n < minimum) n <<= 1;
        return static_cast<std::uint32_t>(n);
    }

    // Not for the audio thread. The new storage is allocated before the old one
    // is released: if allocation fails (it throws), the old ring stays in use.
    void resize_and_clear(std::uint32_t length) {
        std::vector<simd::pack> fresh(length);
        frames.swap(fresh);
        write_pos = 0;
        index_mask = length - 1;
    }

    void clear() noexcept {
        for (simd::pack& f : frames) f = simd::pack();
    }

    std::uint32_t length() const noexcept { return static_cast<std::uint32_t>(frames.size()); }

    void push(simd::pack x) noexcept {
        write_pos = (write_pos + 1) & index_mask;
        frames[write_pos] = x;
    }

    // The frame written `delay` frames before the newest one (any integer; it wraps).
    simd::pack at(std::uint32_t delay) const noexcept { return frames[(write_pos - delay) & index_mask]; }

    // Per lane: the left lane at delay dl, the right lane at delay dr.
    simd::pack at(std::uint32_t dl, std::uint32_t dr) const noexcept {
        return simd::pack(at(dl).left(), at(dr).right());
    }

    // Linear interpolation between the frame at the truncated delay and the one
    // a frame older, per lane. Delays are taken as non-negative and inside the
    // ring by the caller; the mask keeps any index inside it regardless.
    // The truncation, its conversion back and both indexes stay in vector
    // registers: the same integer and floating-point results as lane-by-lane
    // scalar code, in fewer instructions.
    simd::pack read(simd::pack delay) const noexcept {
        __m128i const i = _mm_cvttpd_epi32(delay.raw());
        simd::pack const f = delay - simd::pack(_mm_cvtepi32_pd(i));
        __m128i const j = _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(static_cast<std::int32_t>(write_pos)), i),
                                        _mm_set1_epi32(static_cast<std::int32_t>(index_mask)));
        auto const jl = static_cast<std::uint32_t>(_mm_cvtsi128_si32(j));
        auto const jr = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(j, 4)));
        simd::pack const a(frames[jl].left(), frames[jr].right());
        simd::pack const b(frames[(jl - 1) & index_mask].left(), frames[(jr - 1) & index_mask].right());
        return a + f * (b - a);
    }
};

}  // namespace zem::dsp
