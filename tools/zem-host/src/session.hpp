// Loading a plug-in and bringing an instance to the state the command line asks for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "zem/host/host.hpp"

namespace zem::cli {

// The options every command that sets a plug-in up accepts.
void add_setup_options(std::vector<OptionSpec>& specs);

struct Setup {
    double rate = 48000.0;
    int block = 512;
    std::optional<double> tempo = 120.0;  // what audioMasterGetTime reports; --tempo none for no time info
    std::optional<std::string> preset;    // a file, loaded first
    std::optional<int> program;           // then this program is selected
    std::vector<std::string> assignments; // then these NAME=VALUE are set, in order
};
// Reads --rate, --block, --tempo, --preset, --program and --set.
Setup read_setup(Args const& args, double default_rate);

// Loads the library and creates an instance; every failure becomes a Failure that
// says what the file is (missing, not a library, not a VST 2.4 plug-in).
std::unique_ptr<host::Instance> open_instance(std::string const& path);

// Sample rate, block size and tempo, then the preset, the program and the assignments.
// Does not resume. Notes (clamped values, ...) are appended to `notes`.
void prepare(host::Instance& instance, Setup const& setup, std::vector<std::string>& notes);

// Prints notes to stderr as "zem-host: note: ...".
void print_notes(std::vector<std::string> const& notes);

// What the host library's time record should say after `frames` frames at `rate`.
void advance_time(host::Instance& instance, double frames, double rate);

}  // namespace zem::cli
