// Frequency (and impulse) responses of a plug-in, as CSV.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "session.hpp"

namespace zem::cli {

struct ResponseOptions {
    Setup setup;
    std::int64_t length = 0;  // impulse response frames; 0: one second
    std::int64_t preroll = 0; // frames of silence before the impulse, not kept (lets smoothing settle)
    int points = 200;         // log-spaced frequencies
    double from = 10.0;
    double to = 0.0;          // 0: just below Nyquist
    double level_db = 0.0;    // impulse height
    int input = -1;           // the one input (0-based) the impulse goes into; -1: every input
    bool sum = false;         // add the sums of the output groups (bands added back together)
    bool compensate = false;  // remove the reported latency
    bool impulse = false;     // print the impulse response itself instead
};

// The impulse response of every output, processed like a render.
struct ImpulseResponse {
    double rate = 0.0;
    int inputs = 0;
    int latency = 0;
    std::vector<std::vector<double>> outputs;  // [output][frame], divided by the impulse height
};
ImpulseResponse measure_impulse_response(std::string const& path, ResponseOptions const& options,
                                         std::vector<std::string>& notes);

// Writes the CSV: frequency_hz, then out<k>_db and out<k>_deg per output (and sum<c>_db,
// sum<c>_deg per group channel with `sum`); or, with `impulse`, frame, time_s, out<k>.
void write_response(ImpulseResponse const& ir, ResponseOptions const& options, std::ostream& out);

}  // namespace zem::cli
