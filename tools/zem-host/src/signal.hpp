// Test signals the tool can write: for the demo, for response plots and for trying things out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zem::cli {

struct SignalSpec {
    std::string kind;         // sine, sweep, impulse, clicks, noise, ramp, silence, tones
    double seconds = 2.0;
    double rate = 48000.0;
    int channels = 2;
    double frequency = 1000.0;  // sine; sweep start; clicks per second
    double to = 20000.0;        // sweep end
    double level_db = -6.0;     // peak level (dBFS)
    std::uint32_t seed = 1;     // noise, tones
};

// The kinds, for help and errors.
std::vector<std::string> signal_kinds();

// Interleaved samples of `request.channels` channels. Throws UsageError for an unknown kind.
// sine: a sine at `frequency`; sweep: an exponential sine sweep from `frequency` to `to`;
// impulse: one sample at the first frame; clicks: one such sample `frequency` times a
// second, the first at the first frame; noise: white noise; ramp: a straight line from
// -peak to +peak; silence; tones: a short phrase of plucked notes and a noise burst,
// panned across the channels.
std::vector<double> make_signal(SignalSpec const& request);

}  // namespace zem::cli
