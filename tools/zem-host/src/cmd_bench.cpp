// `zem-host bench`: one harness timing any number of plug-ins.
#include <cstdio>

#include "bench.hpp"
#include "handlers.hpp"
#include "locate.hpp"

namespace zem::cli {

int bench_command(Args const& args) {
    BenchOptions options;
    options.setup = read_setup(args, 48000.0);
    // The render length must be between 0.01 and 3600 seconds, and it falls back to one second
    // when the option is not given.
    options.seconds = args.number(opt::seconds, 0.01, 3600.0).value_or(1.0);
    options.use_double = args.flag(opt::use_double);
    // Parameter assignments name the parameters of a single plug-in, so they are refused as soon
    // as more than one plug-in path is given.
    if (args.positional().size() > 1 && !options.setup.assignments.empty()) {
        throw UsageError(dashed(opt::set) + " applies to one plug-in; bench one at a time to set parameters");
    }
    std::vector<std::string> paths;
    for (auto const& given : args.positional()) paths.push_back(resolve_plugin(given));
    std::vector<BenchResult> results;
    bool const csv = args.flag(opt::csv);
    // For a readable table, the header is printed once up front by formatting an empty result
    // list. In CSV mode nothing is printed until every plug-in has run.
    if (!csv) std::fputs(bench_table({}, false).c_str(), stdout);
    for (auto const& p : paths) {
        results.push_back(bench_plugin(p, options));
        if (!csv) {
            std::string const table = bench_table({results.back()}, false);
            std::fputs(table.substr(table.find('\n') + 1).c_str(), stdout);  // the row alone, as soon as it is known
            // Flushing shows each row before the next, possibly long, benchmark starts, even when
            // stdout is a pipe and so fully buffered.
            std::fflush(stdout);
        }
    }
    if (csv) std::fputs(bench_table(results, true).c_str(), stdout);
    return 0;
}

}  // namespace zem::cli
