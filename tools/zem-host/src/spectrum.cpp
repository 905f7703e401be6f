/*
 * Measures level spectra of interleaved audio at log-spaced frequencies by running Goertzel's
 * recursion once per frequency on Hann-windowed frames, with no FFT involved. measure_spectra
 * builds the window and the frequency list, then picks the window starts: windows overlap by half
 * for one averaged spectrum, or one window is centred on each time step. It adds up power per
 * frequency and channel and turns it into dB against a full-scale sine. write_spectra then prints
 * that result as CSV rows.
 */
#include "spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ostream>

namespace zem::cli {

namespace {

// The level given for zero power, so log10 is never called on zero.
constexpr double kSilenceDb = -300.0;

// |sum of x[n] e^{-i w n}|^2 by Goertzel's recursion: one multiply per sample and point.
double power_at(std::vector<double> const& x, double w) {
    // The recursion's last two states give the squared magnitude below. Example at w = 0 (c = 2)
    // with x = [1, 1]: states run 1 then 3, so the power is 9 + 1 - 2·3·1 = 4, the squared sum.
    double const c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (double const v : x) {
        double const s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can make the expression slightly negative, so it is clamped at zero before the log.
    return std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
}

double to_db(double power, double full_scale_power) {
    // Power equal to full_scale_power gives 0 dB, and a quarter of it gives about -6.02 dB.
    return power > 0.0 ? 10.0 * std::log10(power / full_scale_power) : kSilenceDb;
}

}  // namespace

Spectra measure_spectra(std::vector<double> const& samples, int channels, double rate, SpectrumOptions const& options) {
    // A channel count below one is read as one. Samples left over after the last whole frame are
    // dropped by the integer division.
    std::size_t const ch = static_cast<std::size_t>(std::max(channels, 1));
    std::size_t const frames = samples.size() / ch;
    // At least two frames, so the Hann formula below never divides by zero.
    std::size_t const length = static_cast<std::size_t>(std::max(options.window, 2));

    std::vector<double> window(length);
    double window_sum = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        // Periodic Hann (dividing by length, not length - 1), whose sum is length / 2. For 4096
        // frames window_sum = 2048 and full_scale_power = 1,048,576.
        window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length));
        window_sum += window[n];
    }
    // A sine of peak 1 gives |X| = window_sum / 2 at its frequency.
    double const full_scale_power = 0.25 * window_sum * window_sum;

    Spectra result;
    result.over_time = options.every > 0.0;
    // Just under Nyquist by default: at 48000 Hz that is 23995.2 Hz.
    double const to = options.to > 0.0 ? options.to : rate * 0.4999;
    int const points = std::max(options.points, 2);
    for (int p = 0; p < points; ++p) {
        // Geometric spacing: from 20 to 20000 with 3 points gives 20, about 632.46 and 20000.
        result.frequencies.push_back(options.from * std::pow(to / options.from, static_cast<double>(p) / (points - 1)));
    }

    // Window starts, as frame numbers that may lie before the file or run past its end.
    std::vector<long long> starts;
    // Half a window is subtracted so each timed window is centred on its time.
    auto const half = static_cast<long long>(length / 2);
    if (options.every > 0.0) {
        double const duration = static_cast<double>(frames) / rate;
        for (std::size_t k = 0;; ++k) {
            double const t = static_cast<double>(k) * options.every;
            // A time equal to the duration is still taken. For a 1 s file with every = 0.25 that
            // gives five spectra: 0, 0.25, 0.5, 0.75 and 1.0.
            if (t > duration) break;
            result.times.push_back(t);
            // The first start is negative (-half), and add_window fills the frames before the file
            // with zeros.
            starts.push_back(std::llround(t * rate) - half);
        }
    } else {
        result.times.push_back(0.0);
        auto const hop = static_cast<long long>(std::max<std::size_t>(length / 2, 1));
        // `s == 0` forces one window even when the file is shorter than a window. After that, only
        // windows lying wholly inside the file count. For 10000 frames and 4096-frame windows the
        // starts are 0, 2048 and 4096.
        for (long long s = 0; s == 0 || s + static_cast<long long>(length) <= static_cast<long long>(frames); s += hop) {
            starts.push_back(s);
        }
    }

    // Power summed per [frequency][channel] until take averages it and resets it.
    std::vector<std::vector<double>> power(result.frequencies.size(), std::vector<double>(ch, 0.0));
    std::vector<double> x(length);
    // Copies one channel's windowed frames, with zeros outside the file, then adds the Goertzel
    // power at every frequency. The cost is channels × points × length per window.
    auto const add_window = [&](long long start) {
        for (std::size_t c = 0; c < ch; ++c) {
            for (std::size_t n = 0; n < length; ++n) {
                long long const f = start + static_cast<long long>(n);
                bool const inside = f >= 0 && f < static_cast<long long>(frames);
                x[n] = inside ? samples[static_cast<std::size_t>(f) * ch + c] * window[n] : 0.0;
            }
            for (std::size_t p = 0; p < result.frequencies.size(); ++p) {
                // Hz turned into radians per sample.
                power[p][c] += power_at(x, 2.0 * std::numbers::pi * result.frequencies[p] / rate);
            }
        }
    };
    // Divides the summed power by the window count to get the mean, converts it to dB and clears
    // the sums for the next spectrum.
    auto const take = [&](double windows) {
        std::vector<std::vector<double>> db(power.size(), std::vector<double>(ch));
        for (std::size_t p = 0; p < power.size(); ++p) {
            for (std::size_t c = 0; c < ch; ++c) {
                db[p][c] = to_db(power[p][c] / windows, full_scale_power);
                power[p][c] = 0.0;
            }
        }
        result.db.push_back(std::move(db));
    };
    // Timed: each window is its own spectrum. Averaged: all windows are summed and taken once.
    if (options.every > 0.0) {
        for (long long const s : starts) {
            add_window(s);
            take(1.0);
        }
    } else {
        for (long long const s : starts) add_window(s);
        take(static_cast<double>(starts.size()));
    }
    return result;
}

void write_spectra(Spectra const& spectra, std::ostream& out) {
    bool const timed = spectra.over_time;
    // The channel count is read from the first spectrum's first frequency; with no spectra only
    // the header line is written.
    std::size_t const channels = spectra.db.empty() || spectra.db[0].empty() ? 0 : spectra.db[0][0].size();
    out << (timed ? "time_s,frequency_hz" : "frequency_hz");
    for (std::size_t c = 1; c <= channels; ++c) out << ",ch" << c << "_db";
    out << "\n";
    char text[64];
    for (std::size_t k = 0; k < spectra.db.size(); ++k) {
        for (std::size_t p = 0; p < spectra.frequencies.size(); ++p) {
            if (timed) {
                // Timed spectra have one entry in times each, indexed like db.
                std::snprintf(text, sizeof text, "%.6f,", spectra.times[k]);
                out << text;
            }
            std::snprintf(text, sizeof text, "%.4f", spectra.frequencies[p]);
            out << text;
            for (double const db : spectra.db[k][p]) {
                std::snprintf(text, sizeof text, ",%.3f", db);
                out << text;
            }
            out << "\n";
        }
        if (timed) out << "\n";
    }
}

}  // namespace zem::cli
