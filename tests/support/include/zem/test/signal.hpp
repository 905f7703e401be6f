// Test signals and measurements.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace zem::test {

// amplitude * sin(2 pi frequency n / sample_rate + phase), n = 0 .. frames-1.
std::vector<float> sine(double frequency, double sample_rate, std::size_t frames, double amplitude = 1.0,
                        double phase = 0.0);
std::vector<double> sine_double(double frequency, double sample_rate, std::size_t frames, double amplitude = 1.0,
                                double phase = 0.0);

// Zeros with `height` at `position`.
std::vector<float> impulse(std::size_t frames, std::size_t position = 0, float height = 1.0f);

double rms(std::span<float const> signal);
double rms(std::span<double const> signal);
double peak(std::span<float const> signal);  // largest magnitude
double peak(std::span<double const> signal);

// 20 log10(amplitude), floored at -400 dB (so silence compares as a number).
double to_db(double amplitude);

// Amplitude of the `frequency` component of `signal`, in dB: a single-bin DFT
// (Goertzel) over a Hann window, scaled so a sine of amplitude A reads 20 log10 A.
double magnitude_db(std::span<float const> signal, double frequency, double sample_rate);
double magnitude_db(std::span<double const> signal, double frequency, double sample_rate);

}  // namespace zem::test
