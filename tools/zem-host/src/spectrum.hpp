// The spectrum of an audio file: averaged over the file, or one every so often (for a
// spectrogram), at log-spaced frequencies, as CSV.
#pragma once

#include <iosfwd>
#include <vector>

namespace zem::cli {

struct SpectrumOptions {
    int window = 4096;   // frames per Hann window
    double every = 0.0;  // seconds between spectra; 0: one spectrum, averaged over the file
    int points = 200;    // log-spaced frequencies
    double from = 20.0;
    double to = 0.0;     // 0: just below Nyquist
};

struct Spectra {
    bool over_time = false;  // one spectrum per time, or one averaged over the file
    std::vector<double> frequencies;
    std::vector<double> times;  // each spectrum's window centre (s); one entry 0 for an averaged spectrum
    // [spectrum][frequency][channel]: the level in dB against a full-scale sine, so a sine
    // of peak 1 reads 0 dB at its frequency (-300 for nothing at all).
    std::vector<std::vector<std::vector<double>>> db;
};

// `samples` interleaved, `channels` per frame. Averaged: Hann windows overlapping by half,
// their powers averaged (a file shorter than one window is padded with silence). With
// `every`: a window centred on 0, every, 2 every, ... up to the file's end, silence beyond it.
Spectra measure_spectra(std::vector<double> const& samples, int channels, double rate, SpectrumOptions const& options);

// "frequency_hz,ch1_db,..." per frequency; with several spectra "time_s,frequency_hz,ch1_db,..."
// and an empty line after each spectrum (the grid gnuplot's splot reads).
void write_spectra(Spectra const& spectra, std::ostream& out);

}  // namespace zem::cli
