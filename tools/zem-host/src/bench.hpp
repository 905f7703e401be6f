// One harness to time any plug-in zem-host hosts: ours and other vendors' alike.
#pragma once

#include <string>
#include <vector>

#include "session.hpp"

namespace zem::cli {

struct BenchOptions {
    Setup setup;
    double seconds = 1.0;  // wall time of the main measurement
    bool use_double = false;
};

struct BenchResult {
    std::string name;
    std::string path;
    int block = 0;
    double ns_per_frame = 0.0;     // at the block size
    double realtime = 0.0;         // audio time / processing time
    double call_overhead_ns = -1;  // fixed cost of one call, from block 1 against the block size; -1 if unmeasured
    double median_call_us = 0.0;
    double worst_call_us = 0.0;    // the slowest single call: a spike a host would feel
    double peak_mib = 0.0;         // the process's peak resident memory during the run
    double added_mib = 0.0;        // that peak over the process before the library was loaded
};

// Loads the plug-in, prepares it (setup), feeds it stereo white noise at -12 dBFS for
// `seconds` at the block size and a shorter run at block size 1.
BenchResult bench_plugin(std::string const& path, BenchOptions const& options);

std::string bench_table(std::vector<BenchResult> const& results, bool csv);

}  // namespace zem::cli
