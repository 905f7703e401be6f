// `zem-host signal`: test signals to feed plug-ins with.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio_file.hpp"
#include "handlers.hpp"
#include "session.hpp"
#include "signal.hpp"

namespace zem::cli {

// Operands are KIND and OUT; the options fill a SignalSpec, whose samples are then written to OUT
// in the format its path chooses, 32-bit float WAV by default.
int signal_command(Args const& args) {
    SignalSpec s;
    s.kind = args.positional()[0];
    std::string const out = args.positional()[1];
    s.seconds = args.number(opt::seconds, 0.0, 3600.0).value_or(2.0);
    s.rate = args.number(opt::rate, 1000.0, 768000.0).value_or(48000.0);
    s.channels = static_cast<int>(args.integer(opt::channels, 1, 64).value_or(2));
    // Frequencies are bounded by the Nyquist frequency of the chosen rate, which is why --rate is
    // read before them.
    s.frequency = args.number(opt::freq, 0.001, s.rate / 2).value_or(1000.0);
    // The default end is 20000 Hz or 45% of the rate, whichever is lower: at 32000 Hz that is
    // 14400 Hz.
    s.to = args.number(opt::to, 0.001, s.rate / 2).value_or(std::min(20000.0, s.rate * 0.45));
    s.level_db = args.number(opt::level, -200.0, 0.0).value_or(-6.0);
    s.seed = static_cast<std::uint32_t>(args.integer(opt::seed, 0, 0xFFFFFFFFL).value_or(1));
    std::vector<double> const samples = make_signal(s);
    std::string note;
    int const format = choose_format(out, SF_FORMAT_WAV | SF_FORMAT_FLOAT, args.value(opt::bits), note);
    if (!note.empty()) print_notes({note});
    // The writer takes a whole-number rate, so a fractional --rate is rounded.
    AudioWriter writer(out, s.channels, static_cast<int>(std::lround(s.rate)), format);
    // make_signal returns interleaved samples, so 96000 samples over 2 channels make 48000 frames.
    std::int64_t const frames = static_cast<std::int64_t>(samples.size()) / s.channels;
    writer.write(samples.data(), frames);
    writer.close();
    std::printf("wrote %s: %s, %d channels, %g Hz, %lld frames\n", out.c_str(),
                is_csv_path(out) ? "CSV" : describe_format(format).c_str(), s.channels, s.rate, static_cast<long long>(frames));
    return 0;
}

}  // namespace zem::cli
