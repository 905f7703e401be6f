// Tonewarp: a pitch shifter of up to an octave either way. One tap moves through
// a ring at a constant speed against the write position; when its delay leaves
// the grain's range it jumps back by the grain's span, and a partner tap at the
// other end of the jump is crossfaded in so that the jump is not heard.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "zem/dsp/delay_line.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"

namespace Pitch {
class Plugin;
}

template <>
struct zem::plugin_traits<Pitch::Plugin> {
    enum Params : std::int32_t { detune = 0, window_size = 1, overlap = 2, window_mode = 3 };
    static constexpr std::size_t num_params = 4;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA07;
    static constexpr zem::Category category = zem::Category::pitch_shifter;
    static constexpr char const description[] = "Pitch shifter of up to an octave either way, crossfaded grains";
};

namespace Pitch {

using zem::simd::pack;

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;
    enum WindowMode : int { fixed = 0, random = 1 };

    inline static std::string const name{"Tonewarp"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::detune, "Detune", &detune_param},
                               {Params::window_size, "Window Size", &window_param},
                               {Params::overlap, "Overlap", &overlap_param},
                               {Params::window_mode, "Window Mode", &mode_param}},
                              host) {
        // Sized for the starting rate: a host may process before it sets one.
        delay_line.resize_and_clear(ring_length(samplerate, 0.0));
        initialize();
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::detune: set_detune(); break;
        case Params::window_size: base_span = nominal_span(); break;
        // Read at each grain change.
        case Params::overlap:
        case Params::window_mode: break;
        }
    }

    // The ring is replaced before anything else changes: if the allocation
    // throws, the old ring and the old rate stay in use together.
    void set_samplerate(unsigned int rate) {
        delay_line.resize_and_clear(ring_length(rate, grain_in_progress()));
        samplerate = rate;
        base_span = nominal_span();
        // delay, span, fade_len and partner_offset are frame counts of the grain
        // in progress; it finishes as it started.
    }

    // The block runs on copies of the grain state and the ring's position: the
    // output stores may alias any member (SSE vector types may alias anything),
    // which would otherwise store and reload each of them every frame.
    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        zem::simd::with_isa(isa, [&] { run(inputs, outputs, frames); });
    }

private:
    template <class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::dsp::DelayLine::Block ring = delay_line.block();
        double const step = delay_step;
        double d = delay;
        double grain = span;
        double fade = fade_len;
        double partner_at = partner_offset;
        if (step == 0.0) {
            // At unison nothing moves the tap (step 4 subtracts 0) and no grain
            // changes (both changes need a step): its delay, the partner's and
            // the fade gain hold for the block, and are split and divided once.
            using Tap = zem::dsp::DelayLine::Block::FixedTap;
            Tap const main_tap = zem::dsp::DelayLine::Block::fixed_tap(pack(d));
            bool const fading = d < fade;
            Tap const partner_tap = zem::dsp::DelayLine::Block::fixed_tap(pack(partner_at + d));
            pack const g = fading ? pack(d / fade) : pack();
            zem::simd::for_each_frame(inputs, outputs, frames, [&](pack in) ZEM_ALWAYS_INLINE {
                ring.push(in);
                pack out = ring.read(main_tap);
                if (fading) {
                    pack const partner = ring.read(partner_tap);
                    out = partner + (out - partner) * g;
                }
                return out;
            });
        } else {
        zem::simd::for_each_frame(inputs, outputs, frames, [&](pack in) ZEM_ALWAYS_INLINE {
            // 1. The newest frame has delay 0.
            ring.push(in);

            // 2. Main tap.
            pack out = ring.read(d);

            // 3. Crossfade: the main tap fades out as its delay nears the jump.
            if (d < fade) {
                pack const g(d / fade);
                pack const partner = ring.read(partner_at + d);
                out = partner + (out - partner) * g;
            }

            // 4. The tap moves.
            d -= step;

            // 5. Grain change shifting up: the new grain sweeps from the old span
            // down to 0; the partner sits where the following jump lands.
            if (d < 0.0 && step > 0.0) [[unlikely]] {
                // A span shorter than one step (left by a much smaller shift) would
                // put the tap ahead of the newest frame: hold it at the newest one.
                d = std::max(d + grain, 0.0);
                fade = grain * overlap();
                grain = next_span();
                partner_at = grain;
            }
            // 6. Grain change shifting down: the new grain sweeps from 0 up; the
            // partner continues the old grain while it fades out.
            else if (step < 0.0 && d >= grain) [[unlikely]] {
                partner_at = grain;
                d -= grain;
                grain = next_span();
                fade = grain * overlap();
            }

            // 7. Output.
            return out;
        });
        }
        // The lines the next block of this length writes, and those its taps read
        // if no grain changes: each moves 1 + step frames per frame through the
        // ring (the tap's delay changes by -step while the newest frame moves on).
        auto const n = static_cast<std::uint32_t>(frames);
        auto const travel = static_cast<std::uint32_t>(static_cast<double>(n) * (1.0 + std::max(step, 0.0))) + 1;
        ring.prefetch_writes(n);
        // (At unison the tap reads the frames just written.)
        if (d >= 1.0) ring.prefetch_reads(travel, d);
        if (d < fade && partner_at + d >= 1.0) ring.prefetch_reads(travel, partner_at + d);
        delay_line.end_block(ring);
        delay = d;
        span = grain;
        fade_len = fade;
        partner_offset = partner_at;
    }

    zem::ParameterFloatLinear detune_param{"st", -12.0, 12.0, 0.0, 2};
    zem::ParameterFloatLog window_param{"ms", 2.0, 800.0, 40.0, 1};
    zem::ParameterFloatLinear overlap_param{"%", 0.0, 100.0, 50.0, 1};
    zem::ParameterEnum mode_param{"Fixed", "Random"};

    zem::simd::Isa const isa = zem::simd::best_isa();
    std::uint64_t rng_state = 1;
    std::uint64_t samplerate = zem::default_sample_rate;
    double delay_step = 0.0;      // per frame; positive shrinks the delay (pitch up)
    double delay = 0.0;           // main tap, in frames
    double base_span = 0.0;       // nominal grain span, in frames of delay
    double span = 1.0;            // span of the grain in progress
    double fade_len = 1.0;        // crossfade zone, in frames of delay
    double partner_offset = 0.0;  // partner tap's delay relative to the main tap
    zem::dsp::DelayLine delay_line;

    // The farthest read, in frames. A span is |step| x rate x window x 2^(u - 3):
    // |step| <= 1 (r - 1 at +12 semitones, r <= 2), the window at most 800 ms
    // and u < 4, so every span is below 1.6 s of frames. The main tap's delay
    // stays below the span it jumped back by. The partner tap reads at its
    // offset plus the main delay, and only while that delay is inside the fade
    // zone, at most the earlier span; its offset is one span (the next one going
    // up, the last one going down). So no read reaches 3.2 s; interpolation
    // also reads the frame one older than the truncated delay.
    static constexpr double farthest_read_seconds = 3.2;

    // The ring holds the farthest read at `rate` and the older frame beside it.
    // A grain in progress at a rate change finishes in the old rate's frames (as
    // the next grain's jump does, its span being drawn already): its reads, up
    // to its largest frame count twice over, must fit as well.
    static std::uint32_t ring_length(std::uint64_t rate, double grain_frames) {
        double const farthest = std::max(farthest_read_seconds * static_cast<double>(rate), 2.0 * grain_frames);
        return zem::dsp::DelayLine::length_for(static_cast<std::uint64_t>(std::ceil(farthest)) + 2);
    }

    // The largest frame count the grain in progress reads with.
    double grain_in_progress() const noexcept { return std::max({delay, span, fade_len, partner_offset}); }

    void set_detune() {
        // 0.057762265046662105 = ln 2 / 12: semitones to a frequency ratio.
        double const r = std::exp(0.057762265046662105 * detune_param.value);
        // About +-0.017 semitones counts as unison.
        if (std::fabs(r - 1.0) < 0.001) {
            delay_step = 0.0;
            delay = 0.0;
            base_span = 1.0;
            // Unison passes the input undelayed: a partner offset left from the
            // last grain would otherwise hold the output back by a whole span.
            partner_offset = 0.0;
            return;
        }
        delay_step = r - 1.0;
        base_span = nominal_span();
    }

    // The delay range the tap sweeps in one window, so a "Fixed" grain lasts
    // exactly "Window Size".
    double nominal_span() const {
        return std::fabs(delay_step) * ((static_cast<double>(samplerate) * window_param.value) * 0.001);
    }

    // "Overlap" as the share of the span, rounded through single precision as the
    // stored normalised value is.
    double overlap() const {
        return static_cast<double>(static_cast<float>((overlap_param.value - overlap_param.min) /
                                                      (overlap_param.max - overlap_param.min)));
    }

    double next_span() noexcept {
        if (mode_param.value != random) return base_span;
        // Multiplicative generator modulo 2^31 (not 2^31 - 1): the low 31 bits of
        // the 64-bit product. Never reseeded, so every instance plays the same spans.
        rng_state = (rng_state * 48271u) & 0x7fffffffu;
        // The state as the top 31 mantissa bits of a double u in [2, 4).
        double const u = std::bit_cast<double>((rng_state << 21) | 0x4000000000000000u);
        // 0.6931471805599453 = ln 2: a factor 2^(u - 3) between 0.5 and 2.
        return base_span * std::exp((u - 3.0) * 0.6931471805599453);
    }
};

}  // namespace Pitch
