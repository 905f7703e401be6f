// Bringing a plug-in instance to the state the command line asks for (SETUP).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "plugin.hpp"

namespace zem::cli {

struct Setup {
    double rate = 48000.0;
    int block = 512;
    std::optional<double> tempo = 120.0;  // what the plug-in is told; --tempo none for no time info
    std::optional<std::string> preset;    // a file, loaded first
    std::optional<int> program;           // then this program is selected
    std::vector<std::string> assignments; // then these NAME=VALUE are set, in order
};
// Reads the SETUP options (setup_options in options.hpp).
Setup read_setup(Args const& args, double default_rate);

// Tempo, sample rate and block size, then the preset, the program and the assignments.
// Does not activate. Notes (clamped values, ...) are appended to `notes`.
void prepare(Plugin& plugin, Setup const& setup, std::vector<std::string>& notes);

// Failure naming the plug-in when it cannot process samples of this precision.
void require_precision(Plugin& plugin, Precision precision);

// Prints notes to stderr as "zem-host: note: ...".
void print_notes(std::vector<std::string> const& notes);

}  // namespace zem::cli
