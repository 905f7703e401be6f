// `zem-host response`: the plug-in's frequency or impulse response, as CSV.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "handlers.hpp"
#include "locate.hpp"
#include "response.hpp"

namespace zem::cli {

namespace {

// Reads each option within the range given here; an absent option keeps its default: rate 48000
// Hz, length 0, preroll 0, 200 points, from 10 Hz, to 0. Preroll is given in seconds and stored in
// frames at the setup's rate, so 0.5 s at 48000 Hz becomes 24000.
ResponseOptions read_response_options(Args const& args) {
    ResponseOptions options;
    options.setup = read_setup(args, 48000.0);
    options.length = args.integer(opt::length, 1, 1L << 26).value_or(0);
    options.preroll = std::llround(args.number(opt::preroll, 0.0, 60.0).value_or(0.0) * options.setup.rate);
    options.points = static_cast<int>(args.integer(opt::points, 2, 100000).value_or(200));
    options.from = args.number(opt::from, 0.001, 1e6).value_or(10.0);
    // The upper bound is the setup rate's Nyquist frequency, so the setup must be read first; 0
    // stands for "not given".
    options.to = args.number(opt::to, 0.001, options.setup.rate / 2).value_or(0.0);
    // Only a given --to is compared, since 0 means it was left out.
    if (options.to > 0.0 && options.to <= options.from) {
        throw UsageError(dashed(opt::to) + " must lie above " + dashed(opt::from));
    }
    options.level_db = args.number(opt::level, -200.0, 40.0).value_or(0.0);
    // The command line counts inputs from 1 and the options from 0, so "--input 1" stores 0;
    // without the option the field keeps its default.
    if (auto const k = args.integer(opt::input, 1, 1024)) options.input = static_cast<int>(*k) - 1;
    options.sum = args.flag(opt::sum);
    options.compensate = args.flag(opt::compensate);
    options.impulse = args.flag(opt::impulse);
    return options;
}

}  // namespace

// Resolves PLUGIN, measures its impulse response and prints the notes gathered during the
// measurement before any output.
int response_command(Args const& args) {
    std::string const path = resolve_plugin(args.positional()[0]);
    ResponseOptions const options = read_response_options(args);
    std::vector<std::string> notes;
    ImpulseResponse const ir = measure_impulse_response(path, options, notes);
    print_notes(notes);
    if (auto const output = args.value(opt::output)) {
        std::ofstream file(*output);
        if (!file) throw Failure("cannot write " + *output);
        write_response(ir, options, file);
        file.close();
        // Checking again after close catches write errors that only show when the buffered data is
        // flushed.
        if (!file) throw Failure("cannot write " + *output);
    } else {
        // The whole CSV is built in memory first and then written to stdout in one call.
        std::ostringstream text;
        write_response(ir, options, text);
        std::fputs(text.str().c_str(), stdout);
    }
    return 0;
}

}  // namespace zem::cli
