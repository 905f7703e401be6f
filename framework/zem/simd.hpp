// The two-lane value every plug-in computes with: lane 0 left, lane 1 right,
// both in double precision, one SSE2 operation per arithmetic step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <utility>

// On a loop body handed to a block helper as a lambda: the helper calls it in
// more than one place, and each call must be inlined for the body's state to
// stay in registers.
#define ZEM_ALWAYS_INLINE __attribute__((always_inline))

namespace zem::simd {

namespace detail {

// With GCC, two instructions are written out by hand: GCC 12 loads into a
// register before cvtps2pd (the register form takes a shuffle-port micro-op the
// memory form does not), and it emits unpcklpd / unpckhpd / vpermilpd for
// shuffles that shufpd does on twice the ports of Golden Cove-class cores. "%v"
// and "%d" make GCC print the VEX form inside functions compiled for AVX, the
// SSE2 form elsewhere. Other compilers get the intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#define ZEM_SIMD_GCC_ASM 1
#endif

// Two adjacent floats, widened.
inline __m128d widen_pair(float const* p) noexcept {
#ifdef ZEM_SIMD_GCC_ASM
    __m128d r;
    asm("%vcvtps2pd %1, %0" : "=x"(r) : "m"(*reinterpret_cast<float const(*)[2]>(p)));
    return r;
#else
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(p))));
#endif
}

// _mm_shuffle_pd(a, b, Imm).
template <int Imm>
inline __m128d shuffle(__m128d a, __m128d b) noexcept {
#ifdef ZEM_SIMD_GCC_ASM
    asm("%vshufpd %2, %1, %d0" : "+x"(a) : "x"(b), "i"(Imm));
    return a;
#else
    return _mm_shuffle_pd(a, b, Imm);
#endif
}

}  // namespace detail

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
    pack swapped() const noexcept { return pack(detail::shuffle<1>(v, v)); }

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

// ---- A block's frames, in order, through a loop body.
//
// body(x) gets frame i of the two input channels as a pack and returns frame i
// of the outputs: a pack for one pair, a std::array of Pairs packs for several
// (element k goes to outputs 2k and 2k + 1). It runs once per frame, in order,
// so it may carry recursions from frame to frame.
//
// Single-precision input is read two frames at a time: each channel's two
// samples are widened by one conversion straight from memory, and two shuffles
// make the frames. Frame by frame, every frame took two loads, a shift and an
// OR before a conversion from a register, which also occupies the shuffle port
// on current cores. Widening is exact either way: the bits are the same.
//
// The inputs of a frame (of a pair of frames) are read before its outputs are
// written, so a host may hand the same buffers for input and output.
template <std::size_t Pairs = 1, class T, class Body>
[[gnu::always_inline]] inline void for_each_frame(T const* const* inputs, T* const* outputs, unsigned long frames,
                                                  Body&& body) {
    T const* const in_l = inputs[0];
    T const* const in_r = inputs[1];
    // The output pointers and the stores are spelled out per pair (a loop over
    // the pairs would keep them in memory).
    auto const out = [outputs]<std::size_t... c>(std::index_sequence<c...>) {
        return std::array<T*, 2 * Pairs>{outputs[c]...};
    }(std::make_index_sequence<2 * Pairs>{});

    auto const store = [&](auto y, unsigned long i) ZEM_ALWAYS_INLINE {
        if constexpr (std::is_same_v<decltype(y), pack>) {
            y.store(out[0], out[1], i);
        } else {
            [&]<std::size_t... k>(std::index_sequence<k...>) ZEM_ALWAYS_INLINE {
                (y[k].store(out[2 * k], out[2 * k + 1], i), ...);
            }(std::make_index_sequence<Pairs>{});
        }
    };

    unsigned long i = 0;
    if constexpr (std::is_same_v<T, float>) {
        for (; i + 2 <= frames; i += 2) {
            __m128d const l = detail::widen_pair(in_l + i);
            __m128d const r = detail::widen_pair(in_r + i);
            __m128d const second = detail::shuffle<3>(l, r);
            store(body(pack(detail::shuffle<0>(l, r))), i);
            store(body(pack(second)), i + 1);
        }
    }
    for (; i < frames; ++i) store(body(pack::load(in_l, in_r, i)), i);
}

// ---- Which build of the block loops an instance runs.
//
// Each plug-in's loops are compiled twice into the same library: for the x86-64
// baseline (SSE2), and for processors with AVX2, whose three-operand VEX forms
// need none of the register copies that two-operand SSE2 puts before most
// operations. Both builds run the same operations on the same lanes in the same
// order (the build contracts no multiply-add and the AVX2 build uses no FMA
// instruction), so their output bits are identical; only the instructions the
// processor decodes differ.
enum class Isa { sse2, avx2 };

// The build for an instance created now: AVX2 where the processor has it and the
// operating system saves its registers, SSE2 otherwise, or when the environment
// variable ZEM_SIMD is "sse2" (the tests compare both builds in one process that
// way). Reads the environment: for instance creation, never for processing.
inline Isa best_isa() noexcept {
    char const* const forced = std::getenv("ZEM_SIMD");
    if (forced && std::strcmp(forced, "sse2") == 0) return Isa::sse2;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Isa::avx2 : Isa::sse2;
}

// f() with every call it makes inlined into a function compiled for AVX2, so
// the whole loop is encoded for it.
template <class F>
[[gnu::target("avx2"), gnu::flatten]] inline void run_avx2(F& f) {
    f();
}

// f(), in the build `isa` names. One well-predicted branch per block.
template <class F>
inline void with_isa(Isa isa, F&& f) {
    if (isa == Isa::avx2)
        run_avx2(f);
    else
        f();
}

}  // namespace zem::simd
