/*
 * Generates test signals and measures them, doing all arithmetic in double whatever the sample
 * type; the float and double overloads share one template each. magnitude_db runs a Goertzel
 * recurrence over the Hann-windowed signal and divides by the window sum, so that a sine's
 * amplitude reads directly in dB through to_db.
 */
#include "zem/test/signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zem::test {

namespace {

template <class T>
std::vector<T> make_sine(double frequency, double sample_rate, std::size_t frames, double amplitude, double phase) {
    std::vector<T> out(frames);
    // Radians per frame: 441 Hz at 44100 Hz gives 2π/100, a period of 100 frames.
    double const step = 2.0 * std::numbers::pi * frequency / sample_rate;
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = static_cast<T>(amplitude * std::sin(step * static_cast<double>(n) + phase));
    }
    return out;
}

template <class T>
double rms_of(std::span<T const> signal) {
    // An empty signal yields 0 instead of dividing by zero.
    if (signal.empty()) return 0.0;
    double sum = 0.0;
    for (T x : signal) sum += static_cast<double>(x) * static_cast<double>(x);
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

template <class T>
double peak_of(std::span<T const> signal) {
    double best = 0.0;
    for (T x : signal) best = std::max(best, std::fabs(static_cast<double>(x)));
    return best;
}

template <class T>
double goertzel_db(std::span<T const> signal, double frequency, double sample_rate) {
    std::size_t const n = signal.size();
    // With fewer than two samples the window step would divide by n - 1 = 0, so the floor value of
    // -400 dB is returned.
    if (n < 2) return to_db(0.0);
    double const w = 2.0 * std::numbers::pi * frequency / sample_rate;
    double const coeff = 2.0 * std::cos(w);
    // Dividing by n - 1 makes the first and last samples get a window weight of zero.
    double const window_step = 2.0 * std::numbers::pi / static_cast<double>(n - 1);
    double s1 = 0.0;
    double s2 = 0.0;
    double window_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double const window = 0.5 - 0.5 * std::cos(window_step * static_cast<double>(i));
        window_sum += window;
        double const s0 = static_cast<double>(signal[i]) * window + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the windowed signal's component at frequency; clamping at zero
    // absorbs small negative rounding.
    double const power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    // A sine splits into two half-height components; DC does not.
    double const scale = frequency == 0.0 ? 1.0 : 2.0;
    // For a sine of amplitude A, the component's magnitude is about A/2 times the window sum, and
    // doubling it gives A: A = 0.5 reads -6.02 dB.
    return to_db(scale * std::sqrt(power) / window_sum);
}

}  // namespace

std::vector<float> sine(double frequency, double sample_rate, std::size_t frames, double amplitude, double phase) {
    return make_sine<float>(frequency, sample_rate, frames, amplitude, phase);
}

std::vector<double> sine_double(double frequency, double sample_rate, std::size_t frames, double amplitude,
                                double phase) {
    return make_sine<double>(frequency, sample_rate, frames, amplitude, phase);
}

std::vector<float> impulse(std::size_t frames, std::size_t position, float height) {
    std::vector<float> out(frames, 0.0f);
    // A position at or past the end leaves the signal all zeros.
    if (position < frames) out[position] = height;
    return out;
}

double rms(std::span<float const> signal) { return rms_of(signal); }
double rms(std::span<double const> signal) { return rms_of(signal); }
double peak(std::span<float const> signal) { return peak_of(signal); }
double peak(std::span<double const> signal) { return peak_of(signal); }

double to_db(double amplitude) {
    double const floor_db = -400.0;
    // The negated comparison also catches negatives and NaN. A tiny positive value such as 1e-30
    // computes to -600 dB and is floored at -400.
    if (!(amplitude > 0.0)) return floor_db;
    return std::max(floor_db, 20.0 * std::log10(amplitude));
}

double magnitude_db(std::span<float const> signal, double frequency, double sample_rate) {
    return goertzel_db(signal, frequency, sample_rate);
}
double magnitude_db(std::span<double const> signal, double frequency, double sample_rate) {
    return goertzel_db(signal, frequency, sample_rate);
}

}  // namespace zem::test
