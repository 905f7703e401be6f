/*
 * Generates test signals as interleaved doubles, given a kind, length, rate, channel count, level
 * and seed. Most kinds compute one sample per frame and copy it to every channel. Noise is drawn
 * separately for every sample. The tones kind mixes overlapping plucked notes and noise bursts
 * with per-note panning, then scales the mix to the requested peak. A small seeded generator makes
 * noise and tones repeat exactly for the same seed.
 */
#include "signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "args.hpp"

namespace zem::cli {

namespace {

// A small deterministic generator: the same seed gives the same signal on every machine.
class Random {
public:
    // The seed is 32 bits and the constant has nonzero upper bits, so the state is never zero. The
    // shift-and-xor steps would keep a zero state at zero forever.
    explicit Random(std::uint32_t seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
    double uniform() {  // [-1, 1)
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The top 53 bits give [0, 2^53). Scaling by 2^-52 maps that to [0, 2), and subtracting 1
        // maps it to [-1, 1).
        return static_cast<double>(state_ >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    std::uint64_t state_;
};

void tones(std::vector<double>& out, SignalSpec const& s, std::size_t frames, double peak) {
    constexpr double pi = std::numbers::pi;
    std::size_t const channels = static_cast<std::size_t>(s.channels);
    // A minor arpeggio and back, one note every 0.25 s, each a plucked string of a few harmonics.
    double const notes[] = {220.0, 261.63, 329.63, 440.0, 523.25, 440.0, 329.63, 261.63, 196.0, 246.94, 293.66, 392.0};
    // Note spacing in frames: 12000 at 48 kHz.
    double const step = 0.25 * s.rate;
    Random random(s.seed);
    std::size_t const count = std::size(notes);
    for (std::size_t k = 0; k * static_cast<std::size_t>(step) < frames; ++k) {
        double const f = notes[k % count];
        std::size_t const start = static_cast<std::size_t>(static_cast<double>(k) * step);
        double const pan = channels > 1 ? 0.5 + 0.35 * std::sin(static_cast<double>(k) * 1.3) : 0.5;
        // Each note rings for up to 1.2 s, so about five notes overlap. A note is cut off at the
        // end of the signal.
        std::size_t const length = std::min(frames - start, static_cast<std::size_t>(1.2 * s.rate));
        for (std::size_t n = 0; n < length; ++n) {
            double const t = static_cast<double>(n) / s.rate;
            // A linear attack reaches full level after 2.5 ms, then the note decays as exp(-4t).
            double const envelope = std::exp(-t * 4.0) * std::min(1.0, t * 400.0);
            double x = 0.0;
            for (int h = 1; h <= 5; ++h) {
                // Harmonic h starts at 1/h of the fundamental and decays h times faster, so the
                // tone dulls as it rings.
                x += std::sin(2.0 * pi * f * h * t) * std::exp(-t * 2.0 * h) / h;
            }
            x *= 0.35 * envelope;
            for (std::size_t c = 0; c < channels; ++c) {
                // Pan runs from 0.15 to 0.85. Even channels get 1 - pan and odd channels get pan,
                // both times 1.4. A mono signal takes the note unpanned.
                double const gain = channels == 1 ? 1.0 : (c % 2 == 0 ? 1.0 - pan : pan) * 1.4;
                out[(start + n) * channels + c] += x * gain;
            }
        }
        // Every fourth note brings a short noise burst, like a brushed drum.
        if (k % 4 == 2) {
            std::size_t const burst = std::min(frames - start, static_cast<std::size_t>(0.12 * s.rate));
            for (std::size_t n = 0; n < burst; ++n) {
                double const e = std::exp(-static_cast<double>(n) / s.rate * 30.0) * 0.25;
                for (std::size_t c = 0; c < channels; ++c) out[(start + n) * channels + c] += random.uniform() * e;
            }
        }
    }
    // Scale so the loudest sample reaches the requested peak.
    double loudest = 0.0;
    for (double x : out) loudest = std::max(loudest, std::fabs(x));
    if (loudest > 0.0) {
        // Silence, such as a zero-length signal, is left unscaled rather than divided by zero.
        for (double& x : out) x *= peak / loudest;
    }
}

}  // namespace

std::vector<std::string> signal_kinds() {
    return {"sine", "sweep", "impulse", "clicks", "noise", "ramp", "silence", "tones"};
}

std::vector<double> make_signal(SignalSpec const& s) {
    constexpr double pi = std::numbers::pi;
    // The length is rounded to the nearest frame: 0.5 s at 44100 Hz gives 22050.
    std::size_t const frames = static_cast<std::size_t>(std::llround(s.seconds * s.rate));
    std::size_t const channels = static_cast<std::size_t>(s.channels);
    std::vector<double> out(frames * channels, 0.0);
    // A level in dB becomes a peak height: 0 dB gives 1.0, and -6 dB gives about 0.5.
    double const peak = std::pow(10.0, s.level_db / 20.0);
    auto const fill = [&](auto&& sample) {
        for (std::size_t n = 0; n < frames; ++n) {
            double const x = sample(n);
            for (std::size_t c = 0; c < channels; ++c) out[n * channels + c] = x;
        }
    };
    if (s.kind == "sine") {
        fill([&](std::size_t n) { return peak * std::sin(2.0 * pi * s.frequency * static_cast<double>(n) / s.rate); });
    } else if (s.kind == "sweep") {
        double const duration = s.seconds;
        double const ratio = std::log(s.to / s.frequency);
        fill([&](std::size_t n) {
            double const t = static_cast<double>(n) / s.rate;
            // Exponential sweep: the phase is the integral of a frequency that starts at
            // s.frequency and grows by the factor s.to / s.frequency over the signal's length.
            double const phase = 2.0 * pi * s.frequency * duration / ratio * (std::exp(t / duration * ratio) - 1.0);
            return peak * std::sin(phase);
        });
    } else if (s.kind == "impulse") {
        // The impulse is the first frame, at full peak on every channel.
        if (frames > 0) std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(channels), peak);
    } else if (s.kind == "clicks") {
        // Click k at the frame nearest k / frequency seconds, so the spacing stays true on average.
        for (std::size_t k = 0;; ++k) {
            // At 48000 Hz and 7 clicks per second, the clicks land at 0, 6857, 13714 and 20571
            // frames.
            auto const n = static_cast<std::size_t>(std::llround(static_cast<double>(k) * s.rate / s.frequency));
            if (n >= frames) break;
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(n * channels), channels, peak);
        }
    } else if (s.kind == "noise") {
        Random random(s.seed);
        for (double& x : out) x = peak * random.uniform();
    } else if (s.kind == "ramp") {
        fill([&](std::size_t n) {
            // A straight line from -peak at the first frame to +peak at the last. With fewer than
            // two frames, the sample is 0.
            return frames < 2 ? 0.0 : peak * (2.0 * static_cast<double>(n) / static_cast<double>(frames - 1) - 1.0);
        });
    } else if (s.kind == "silence") {
    } else if (s.kind == "tones") {
        tones(out, s, frames, peak);
    } else {
        throw UsageError("unknown signal " + quoted(s.kind) + "; one of: " + join(signal_kinds(), ", "));
    }
    return out;
}

}  // namespace zem::cli
