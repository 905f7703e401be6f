/*
 * Turns the SETUP options into a Setup and brings a plug-in instance to that state. The order is
 * tempo, sample rate and block size first, then the preset file, the program and the NAME=VALUE
 * assignments. Each later step works on the state left by the one before it. A few small helpers
 * check precision support and print notes.
 */
#include "session.hpp"

#include <cstdio>

#include "crash.hpp"
#include "params.hpp"
#include "preset_state.hpp"

namespace zem::cli {

Setup read_setup(Args const& args, double default_rate) {
    Setup s;
    // Rate and block fall back to their defaults when not given. The option readers enforce 1000
    // to 768000 Hz and 1 to 2^20 frames.
    s.rate = args.number(opt::rate, 1000.0, 768000.0).value_or(default_rate);
    s.block = static_cast<int>(args.integer(opt::block, 1, 1 << 20).value_or(512));
    if (auto const t = args.value(opt::tempo)) {
        // "none", in any case, clears the tempo so the plug-in gets no time information. Any other
        // value must be a number from 1 to 999.
        if (lower(*t) == "none") {
            s.tempo.reset();
        } else {
            s.tempo = args.number(opt::tempo, 1.0, 999.0);
        }
    }
    s.preset = args.value(opt::preset);
    if (auto const p = args.integer(opt::program, 0, 1 << 30)) s.program = static_cast<int>(*p);
    s.assignments = args.values(opt::set);
    return s;
}

void prepare(Plugin& plugin, Setup const& setup, std::vector<std::string>& notes) {
    CrashScope scope("setting the plug-in up");
    plugin.set_tempo(setup.tempo);
    plugin.set_sample_rate(setup.rate);
    plugin.set_block_size(setup.block);
    if (setup.preset) load_preset(plugin, *setup.preset);
    if (setup.program) {
        int const count = plugin.num_programs();
        // The program number is checked against what the plug-in reports after the preset has
        // loaded, and the message gives the valid range 0 to count-1.
        if (*setup.program >= count) {
            throw UsageError(dashed(opt::program) + " " + std::to_string(*setup.program) + ": the plug-in has " +
                             std::to_string(count) + " programs (0 to " + std::to_string(count - 1) + ")");
        }
        plugin.set_program(*setup.program);
    }
    // Assignments come last, so they override both the preset and the program.
    apply_assignments(plugin, setup.assignments, notes);
}

void require_precision(Plugin& plugin, Precision precision) {
    if (auto const reason = plugin.cannot_process(precision)) throw Failure(plugin.name() + " " + *reason);
}

void print_notes(std::vector<std::string> const& notes) {
    for (auto const& n : notes) std::fprintf(stderr, "zem-host: note: %s\n", n.c_str());
}

}  // namespace zem::cli
