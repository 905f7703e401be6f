// `zem-host spectrum`: what frequencies an audio file holds, averaged or over time, as CSV.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio_file.hpp"
#include "handlers.hpp"
#include "spectrum.hpp"

namespace zem::cli {

// Reads all of IN into memory, measures its spectra and writes them as CSV to --output or stdout.
int spectrum_command(Args const& args) {
    AudioReader reader(args.positional()[0]);
    double const rate = reader.rate();
    SpectrumOptions options;
    options.window = static_cast<int>(args.integer(opt::window, 16, 1 << 20).value_or(4096));
    options.every = args.number(opt::every, 0.0001, 3600.0).value_or(0.0);
    options.points = static_cast<int>(args.integer(opt::points, 2, 100000).value_or(200));
    // The frequency bounds depend on the file's rate, so the reader must be opened before they are
    // parsed.
    options.from = args.number(opt::from, 0.001, rate / 2).value_or(20.0);
    options.to = args.number(opt::to, 0.001, rate / 2).value_or(0.0);
    // A --to of 0 means it was not given and is not compared.
    if (options.to > 0.0 && options.to <= options.from) throw UsageError(dashed(opt::to) + " must lie above " + dashed(opt::from));

    // The buffer holds every frame, interleaved across channels.
    std::vector<double> samples(static_cast<std::size_t>(reader.frames() * reader.channels()));
    std::int64_t const got = reader.read(samples.data(), reader.frames());
    // read can return fewer frames than announced, so the buffer is cut to what actually arrived.
    samples.resize(static_cast<std::size_t>(got * reader.channels()));
    Spectra const spectra = measure_spectra(samples, reader.channels(), rate, options);

    if (auto const output = args.value(opt::output)) {
        std::ofstream file(*output);
        if (!file) throw Failure("cannot write " + *output);
        write_spectra(spectra, file);
        file.close();
        // Checking after close catches errors that only show when the buffered output is flushed.
        if (!file) throw Failure("cannot write " + *output);
    } else {
        std::ostringstream text;
        write_spectra(spectra, text);
        std::fputs(text.str().c_str(), stdout);
    }
    return 0;
}

}  // namespace zem::cli
