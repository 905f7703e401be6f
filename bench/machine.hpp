// What this processor does per operation, measured at run time, so that the
// rooflines are computed for the machine the benchmarks ran on.
#pragma once

namespace zem::bench {

struct Machine {
    double cycle_ns = 0;       // one cycle: a chain of dependent integer additions
    double issue_width = 0;    // instructions allocated per cycle (a run of NOPs)
    double add_ns = 0;         // addpd latency
    double mul_ns = 0;         // mulpd latency
    double div_ns = 0;         // divpd latency (full-mantissa operands)
    double sqrt_ns = 0;        // sqrtpd latency (full-mantissa operands)
    double div_issue_ns = 0;   // divpd reciprocal throughput (independent divisions)
    double sqrt_issue_ns = 0;  // sqrtpd reciprocal throughput
    double idiv_ns = 0;        // 32-bit integer division latency
    double vector_issue_ns = 0;  // per two-lane vector operation, independent additions, multiplications, ANDs
    double add_issue_ns = 0;     // per addpd, independent ones
    double mxcsr_ns = 0;       // one stmxcsr + ldmxcsr pair that changes a mode bit
};

// Takes about half a second. Each figure is the fastest of many trials.
Machine measure_machine();

}  // namespace zem::bench
