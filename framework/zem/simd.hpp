// The two-lane value every plug-in computes with: lane 0 left, lane 1 right,
// both in double precision, one SSE2 operation per arithmetic step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace zem::simd {

// Per-lane all-ones / all-zeros bits, as comparisons produce them.
class mask {
public:
    explicit mask(__m128d bits) noexcept : v(bits) {}
    static mask lanes(bool left, bool right) noexcept {
        return mask(_mm_castsi128_pd(_mm_set_epi64x(right ? -1 : 0, left ? -1 : 0)));
    }
    __m128d bits() const noexcept { return v; }

    friend mask operator&(mask a, mask b) noexcept { return mask(_mm_and_pd(a.v, b.v)); }
    friend mask operator|(mask a, mask b) noexcept { return mask(_mm_or_pd(a.v, b.v)); }

private:
    __m128d v;
};

class pack {
public:
    pack() noexcept : v(_mm_setzero_pd()) {}
    explicit pack(double both) noexcept : v(_mm_set1_pd(both)) {}
    pack(double left, double right) noexcept : v(_mm_set_pd(right, left)) {}
    explicit pack(__m128d x) noexcept : v(x) {}

    static pack load(double const* p) noexcept { return pack(_mm_loadu_pd(p)); }
    void store(double* p) const noexcept { _mm_storeu_pd(p, v); }

    // Two samples of possibly different precision, one per lane.
    template <class T>
    static pack from(T left, T right) noexcept {
        return pack(static_cast<double>(left), static_cast<double>(right));
    }

    // Frame i of two host channels, one per lane. Single precision is widened
    // (exactly) with one conversion for both samples; the two are joined by an
    // integer shift and or, which keeps them off the shuffle unit that the
    // conversions already load.
    static pack load(float const* left, float const* right, std::size_t i) noexcept {
        __m128i const l = _mm_castps_si128(_mm_load_ss(left + i));
        __m128i const r = _mm_slli_epi64(_mm_castps_si128(_mm_load_ss(right + i)), 32);
        return pack(_mm_cvtps_pd(_mm_castsi128_ps(_mm_or_si128(l, r))));
    }
    static pack load(double const* left, double const* right, std::size_t i) noexcept {
        return pack(left[i], right[i]);
    }

    // Into frame i of two host channels. Single precision is narrowed with one
    // conversion for both lanes, each to nearest under the current rounding mode
    // exactly as a conversion per sample would.
    void store(float* left, float* right, std::size_t i) const noexcept {
        __m128 const f = _mm_cvtpd_ps(v);
        _mm_store_ss(left + i, f);
        _mm_store_ss(right + i, _mm_castsi128_ps(_mm_srli_epi64(_mm_castps_si128(f), 32)));
    }
    void store(double* left, double* right, std::size_t i) const noexcept {
        _mm_storel_pd(left + i, v);
        _mm_storeh_pd(right + i, v);
    }

    double left() const noexcept { return _mm_cvtsd_f64(v); }
    double right() const noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    __m128d raw() const noexcept { return v; }

    // (right, left)
    pack swapped() const noexcept { return pack(_mm_shuffle_pd(v, v, 1)); }

    friend pack operator+(pack a, pack b) noexcept { return pack(_mm_add_pd(a.v, b.v)); }
    friend pack operator-(pack a, pack b) noexcept { return pack(_mm_sub_pd(a.v, b.v)); }
    friend pack operator*(pack a, pack b) noexcept { return pack(_mm_mul_pd(a.v, b.v)); }
    friend pack operator/(pack a, pack b) noexcept { return pack(_mm_div_pd(a.v, b.v)); }
    friend pack operator-(pack a) noexcept { return pack(_mm_xor_pd(a.v, _mm_set1_pd(-0.0))); }
    pack& operator+=(pack b) noexcept { return *this = *this + b; }
    pack& operator-=(pack b) noexcept { return *this = *this - b; }
    pack& operator*=(pack b) noexcept { return *this = *this * b; }

    friend mask operator<(pack a, pack b) noexcept { return mask(_mm_cmplt_pd(a.v, b.v)); }
    friend mask operator<=(pack a, pack b) noexcept { return mask(_mm_cmple_pd(a.v, b.v)); }
    friend mask operator>(pack a, pack b) noexcept { return mask(_mm_cmpgt_pd(a.v, b.v)); }
    friend mask operator>=(pack a, pack b) noexcept { return mask(_mm_cmpge_pd(a.v, b.v)); }
    friend mask operator==(pack a, pack b) noexcept { return mask(_mm_cmpeq_pd(a.v, b.v)); }

    // Keeps the lanes whose mask bits are set, zero elsewhere.
    friend pack operator&(pack a, mask m) noexcept { return pack(_mm_and_pd(a.v, m.bits())); }

private:
    __m128d v;
};

// m ? a : b, per lane.
inline pack blend(mask m, pack a, pack b) noexcept {
    return pack(_mm_or_pd(_mm_and_pd(m.bits(), a.raw()), _mm_andnot_pd(m.bits(), b.raw())));
}

inline pack sqrt(pack a) noexcept { return pack(_mm_sqrt_pd(a.raw())); }
inline pack abs(pack a) noexcept { return pack(_mm_andnot_pd(_mm_set1_pd(-0.0), a.raw())); }
inline pack min(pack a, pack b) noexcept { return pack(_mm_min_pd(a.raw(), b.raw())); }
inline pack max(pack a, pack b) noexcept { return pack(_mm_max_pd(a.raw(), b.raw())); }

// The magnitude of `magnitude` with the sign bit of `sign`.
inline pack copysign(pack magnitude, pack sign) noexcept {
    __m128d const sign_bit = _mm_set1_pd(-0.0);
    return pack(_mm_or_pd(_mm_andnot_pd(sign_bit, magnitude.raw()), _mm_and_pd(sign_bit, sign.raw())));
}

// x where it is finite, 0 in a lane holding an infinity or a NaN: for state that
// one bad input sample must not poison for good.
inline pack finite_or_zero(pack x) noexcept {
    return blend(abs(x) <= pack(1.7976931348623157e308), x, pack());
}

// Truncation toward zero to 32-bit integers, per lane. Out-of-range values and
// NaN give INT32_MIN (the processor's "integer indefinite"), never undefined
// behaviour.
struct int_pair {
    std::int32_t left;
    std::int32_t right;
};
inline int_pair truncate(pack a) noexcept {
    __m128i const i = _mm_cvttpd_epi32(a.raw());
    return {_mm_cvtsi128_si32(i), _mm_cvtsi128_si32(_mm_srli_si128(i, 4))};
}
inline pack to_pack(int_pair i) noexcept { return pack(static_cast<double>(i.left), static_cast<double>(i.right)); }

}  // namespace zem::simd
