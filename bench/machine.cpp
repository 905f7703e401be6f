#include "machine.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zem::bench {

namespace {

// Each kernel runs `rounds` rounds of 100 operations written in assembly, so the
// compiler can neither reorder nor fold them.
constexpr int kOps = 100;

#define ZEM_REPT100(instruction) ".rept 100\n\t" instruction "\n\t.endr\n\t"

// Register operands: some cores fold chains of immediate additions at rename.
void int_chain(long rounds) {
    std::uint64_t x = 0;
    std::uint64_t const one = 1;
    for (long r = 0; r < rounds; ++r) asm volatile(ZEM_REPT100("addq %1, %0") : "+r"(x) : "r"(one));
}

// A whole loop in assembly, aligned and small enough for the loop buffer: 99 NOPs
// and the fused decrement-and-branch. Spread over C++ loop iterations the NOPs
// would be limited by decoding, not by allocation.
void nops(long rounds) {
    long r = rounds;
    asm volatile(".p2align 6\n1:\n\t.rept 99\n\tnopl 0(%%rax)\n\t.endr\n\tdec %0\n\tjnz 1b" : "+r"(r));
}

void add_chain(long rounds) {
    __m128d x = _mm_set1_pd(1.0);
    __m128d const zero = _mm_setzero_pd();
    for (long r = 0; r < rounds; ++r) asm volatile(ZEM_REPT100("addpd %1, %0") : "+x"(x) : "x"(zero));
}

void mul_chain(long rounds) {
    __m128d x = _mm_set1_pd(1.0);
    __m128d const one = _mm_set1_pd(1.0);
    for (long r = 0; r < rounds; ++r) asm volatile(ZEM_REPT100("mulpd %1, %0") : "+x"(x) : "x"(one));
}

// Operands with full mantissas: dividers finish early on simple ones (1.0), and
// audio is never simple. The quotient shrinks by 1e-7 per step: it stays normal.
constexpr double kDivisor = 1.0000001234567891;
constexpr double kRadicand = 2.7182818284590451;

void div_chain(long rounds) {
    __m128d x = _mm_set1_pd(1.2345678901234567);
    __m128d const d = _mm_set1_pd(kDivisor);
    for (long r = 0; r < rounds; ++r) asm volatile(ZEM_REPT100("divpd %1, %0") : "+x"(x) : "x"(d));
}

// sqrt then a multiplication by 1.7, whose fixed point 2.89 has a full
// mantissa; the multiplication's latency is taken off afterwards.
void sqrt_mul_chain(long rounds) {
    __m128d x = _mm_set1_pd(kRadicand);
    __m128d const k = _mm_set1_pd(1.7);
    for (long r = 0; r < rounds; ++r) asm volatile(ZEM_REPT100("sqrtpd %0, %0\n\tmulpd %1, %0") : "+x"(x) : "x"(k));
}

// Ten independent chains: the divider's issue rate, not its latency.
void div_stream(long rounds) {
    __m128d const one = _mm_set1_pd(kDivisor);
    // Finite, normal operands: anything else may take a slow path.
    asm volatile("movapd %0, %%xmm6\n\tmovapd %0, %%xmm7\n\tmovapd %0, %%xmm8\n\tmovapd %0, %%xmm9\n\t"
                 "movapd %0, %%xmm10\n\tmovapd %0, %%xmm11\n\tmovapd %0, %%xmm12\n\tmovapd %0, %%xmm13\n\t"
                 "movapd %0, %%xmm14\n\tmovapd %0, %%xmm15\n\t"
                 :
                 : "x"(_mm_set1_pd(1.2345678901234567))
                 : "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    for (long r = 0; r < rounds; ++r)
        asm volatile(".rept 10\n\t"
                     "divpd %0, %%xmm6\n\tdivpd %0, %%xmm7\n\tdivpd %0, %%xmm8\n\tdivpd %0, %%xmm9\n\t"
                     "divpd %0, %%xmm10\n\tdivpd %0, %%xmm11\n\tdivpd %0, %%xmm12\n\tdivpd %0, %%xmm13\n\t"
                     "divpd %0, %%xmm14\n\tdivpd %0, %%xmm15\n\t.endr\n\t"
                     :
                     : "x"(one)
                     : "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

void sqrt_stream(long rounds) {
    __m128d const one = _mm_set1_pd(kRadicand);
    for (long r = 0; r < rounds; ++r)
        asm volatile(".rept 10\n\t"
                     "sqrtpd %0, %%xmm6\n\tsqrtpd %0, %%xmm7\n\tsqrtpd %0, %%xmm8\n\tsqrtpd %0, %%xmm9\n\t"
                     "sqrtpd %0, %%xmm10\n\tsqrtpd %0, %%xmm11\n\tsqrtpd %0, %%xmm12\n\tsqrtpd %0, %%xmm13\n\t"
                     "sqrtpd %0, %%xmm14\n\tsqrtpd %0, %%xmm15\n\t.endr\n\t"
                     :
                     : "x"(one)
                     : "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// Twelve independent registers, additions, multiplications and ANDs in turn:
// how many two-lane vector operations the core starts per cycle (this core has
// three vector ports, the front end could take twice that).
void vector_mix(long rounds) {
    asm volatile("xorpd %%xmm0, %%xmm0\n\txorpd %%xmm1, %%xmm1\n\txorpd %%xmm2, %%xmm2\n\t"
                 "xorpd %%xmm3, %%xmm3\n\txorpd %%xmm4, %%xmm4\n\txorpd %%xmm5, %%xmm5\n\t"
                 "xorpd %%xmm6, %%xmm6\n\txorpd %%xmm7, %%xmm7\n\txorpd %%xmm8, %%xmm8\n\t"
                 "xorpd %%xmm9, %%xmm9\n\txorpd %%xmm10, %%xmm10\n\txorpd %%xmm11, %%xmm11\n\t"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                 "xmm11");
    for (long r = 0; r < rounds; ++r)
        asm volatile(".rept 8\n\t"
                     "addpd %%xmm0, %%xmm0\n\tmulpd %%xmm1, %%xmm1\n\tandpd %%xmm2, %%xmm2\n\t"
                     "addpd %%xmm3, %%xmm3\n\tmulpd %%xmm4, %%xmm4\n\tandpd %%xmm5, %%xmm5\n\t"
                     "addpd %%xmm6, %%xmm6\n\tmulpd %%xmm7, %%xmm7\n\tandpd %%xmm8, %%xmm8\n\t"
                     "addpd %%xmm9, %%xmm9\n\tmulpd %%xmm10, %%xmm10\n\tandpd %%xmm11, %%xmm11\n\t.endr\n\t"
                     ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11");
}

// Twelve independent additions at a time: the additions' own ports.
void add_stream(long rounds) {
    asm volatile("xorpd %%xmm0, %%xmm0\n\txorpd %%xmm1, %%xmm1\n\txorpd %%xmm2, %%xmm2\n\t"
                 "xorpd %%xmm3, %%xmm3\n\txorpd %%xmm4, %%xmm4\n\txorpd %%xmm5, %%xmm5\n\t"
                 "xorpd %%xmm6, %%xmm6\n\txorpd %%xmm7, %%xmm7\n\txorpd %%xmm8, %%xmm8\n\t"
                 "xorpd %%xmm9, %%xmm9\n\txorpd %%xmm10, %%xmm10\n\txorpd %%xmm11, %%xmm11\n\t"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                 "xmm11");
    for (long r = 0; r < rounds; ++r)
        asm volatile(".rept 8\n\t"
                     "addpd %%xmm0, %%xmm0\n\taddpd %%xmm1, %%xmm1\n\taddpd %%xmm2, %%xmm2\n\t"
                     "addpd %%xmm3, %%xmm3\n\taddpd %%xmm4, %%xmm4\n\taddpd %%xmm5, %%xmm5\n\t"
                     "addpd %%xmm6, %%xmm6\n\taddpd %%xmm7, %%xmm7\n\taddpd %%xmm8, %%xmm8\n\t"
                     "addpd %%xmm9, %%xmm9\n\taddpd %%xmm10, %%xmm10\n\taddpd %%xmm11, %%xmm11\n\t.endr\n\t"
                     ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11");
}

void idiv_chain(long rounds) {
    std::uint32_t x = 12345;
    std::uint32_t const one = 1;
    for (long r = 0; r < rounds; ++r)
        asm volatile(ZEM_REPT100("xorl %%edx, %%edx\n\tdivl %1") : "+a"(x) : "r"(one) : "edx");
}

// What one floating-point scope costs a processing call: read the mode, set a bit,
// and write the old mode back.
void mxcsr_scope(long rounds) {
    for (long r = 0; r < rounds; ++r) {
        unsigned int const saved = _mm_getcsr();
        _mm_setcsr(saved ^ 0x8000u);
        _mm_setcsr(saved);
        asm volatile("" ::: "memory");
    }
}

// Fastest ns per operation over many short trials (about 2 ms each): on a
// shared machine some trials lose time to other processes, the fastest did not.
double per_op(void (*kernel)(long), int ops_per_round) {
    using clock = std::chrono::steady_clock;
    // Warm up: the core's clock rises under load, the caches fill.
    for (auto const start = clock::now(); clock::now() - start < std::chrono::milliseconds(20);) kernel(1000);
    long rounds = 1000;
    // Grow the trial until it lasts about 2 ms.
    for (;;) {
        auto const t0 = clock::now();
        kernel(rounds);
        double const ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        if (ns > 2e6 || rounds > (1L << 30)) break;
        rounds *= 2;
    }
    double best = 1e300;
    for (int trial = 0; trial < 25; ++trial) {
        auto const t0 = clock::now();
        kernel(rounds);
        double const ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        best = std::min(best, ns / (static_cast<double>(rounds) * ops_per_round));
    }
    return best;
}

}  // namespace

Machine measure_machine() {
    Machine m;
    // The two front-end figures are taken three times, spread over the run, and
    // the best kept: another process on the core's sibling halves them while it runs.
    double nop_ns = per_op(nops, kOps);
    m.cycle_ns = per_op(int_chain, kOps);
    m.add_ns = per_op(add_chain, kOps);
    m.mul_ns = per_op(mul_chain, kOps);
    m.div_ns = per_op(div_chain, kOps);
    m.sqrt_ns = per_op(sqrt_mul_chain, kOps) - m.mul_ns;
    m.div_issue_ns = per_op(div_stream, 100);
    m.sqrt_issue_ns = per_op(sqrt_stream, 100);
    m.idiv_ns = per_op(idiv_chain, kOps);
    m.vector_issue_ns = per_op(vector_mix, 96);
    m.add_issue_ns = per_op(add_stream, 96);
    nop_ns = std::min(nop_ns, per_op(nops, kOps));
    m.mxcsr_ns = per_op(mxcsr_scope, 1);
    m.cycle_ns = std::min(m.cycle_ns, per_op(int_chain, kOps));
    nop_ns = std::min(nop_ns, per_op(nops, kOps));
    m.issue_width = m.cycle_ns / nop_ns;
    return m;
}

}  // namespace zem::bench
