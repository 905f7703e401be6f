// Stereokit: per-side delay (a negative delay becomes reported latency),
// polarity, channel swap, width, pan and gain.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "zem/dsp/delay_line.hpp"
#include "zem/dsp/gain.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"
#include "zem/switches.hpp"

namespace StereoKit {
class Plugin;
}

template <>
struct zem::plugin_traits<StereoKit::Plugin> {
    enum Params : std::int32_t {
        delay_l = 0,
        delay_r = 1,
        delay_link = 2,
        invert_l = 3,
        invert_r = 4,
        flip = 5,
        width = 6,
        pan = 7,
        gain = 8
    };
    static constexpr std::size_t num_params = 9;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA0B;
    static constexpr zem::Category category = zem::Category::utility;
    static constexpr char const description[] = "Channel utility: per-side delay, polarity, swap, width, pan and gain";
    static constexpr bool reports_latency = true;
};

namespace StereoKit {

using zem::simd::pack;

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Stereokit"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::delay_l, "Delay L", &delay_l_param},
                               {Params::delay_r, "Delay R", &delay_r_param},
                               {Params::delay_link, "Delay Link", &delay_link_param},
                               {Params::invert_l, "Invert L", &invert_l_param},
                               {Params::invert_r, "Invert R", &invert_r_param},
                               {Params::flip, "Flip L-R", &flip_param},
                               {Params::width, "Width", &width_param},
                               {Params::pan, "Pan", &pan_param},
                               {Params::gain, "Gain", &gain_param}},
                              host) {
        // Sized for the default rate, so processing before the host sets one is
        // well defined.
        delay_line.resize_and_clear(ring_length(zem::default_sample_rate));
        initialize();
    }

    // What the host sees at once: with Delay Link on, Delay R follows Delay L;
    // a negative delay becomes latency the host compensates.
    void on_param_set(Params id) {
        switch (id) {
        case Params::delay_l:
        case Params::delay_link:
            if (delay_link_param.value) {
                delay_r_param.value = delay_l_param.value;
                changed_by_plugin(Params::delay_r);
                break;
            }
            [[fallthrough]];
        case Params::delay_r: set_latency(frames_for_settings().latency); break;
        default: break;
        }
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::delay_l:
        case Params::delay_r:
        case Params::delay_link: compute_delays(); break;
        case Params::invert_l:
        case Params::invert_r:
        case Params::flip:
        case Params::width:
        case Params::pan:
        case Params::gain: compute_matrix(); break;
        }
    }

    void set_samplerate(unsigned int rate) {
        // Throws on allocation failure before anything changed: the old ring,
        // rate and delays stay in force and the host sees 0.
        delay_line.resize_and_clear(ring_length(rate));
        samplerate = rate;
        // Delays are set in milliseconds: follow the new rate, latency included.
        set_latency(frames_for_settings().latency);
        compute_delays();
    }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        zem::simd::with_isa(isa, [&] {
            zem::with_constants([&](auto delayed) { run<delayed>(inputs, outputs, frames); },
                                zem::flag{delay_active});
        });
    }

private:
    zem::ParameterFloatLinear delay_l_param{"ms", -100.0, 100.0, 0.0, 1};
    zem::ParameterFloatLinear delay_r_param{"ms", -100.0, 100.0, 0.0, 1};
    zem::ParameterSwitch delay_link_param{true};
    zem::ParameterSwitch invert_l_param{false};
    zem::ParameterSwitch invert_r_param{false};
    zem::ParameterSwitch flip_param{false};
    zem::ParameterFloatLinear width_param{"%", 0.0, 200.0, 100.0, 1};
    zem::ParameterFloatLinear pan_param{"%", -100.0, 100.0, 0.0, 1};
    zem::ParameterFloatLinear gain_param{"dB", -36.0, 24.0, 0.0, 1};

    zem::simd::Isa const isa = zem::simd::best_isa();
    zem::dsp::DelayLine delay_line;
    bool delay_active = false;
    std::int32_t delay_frames_l = 0;  // after the latency shift: never negative
    std::int32_t delay_frames_r = 0;
    unsigned int samplerate = zem::default_sample_rate;
    pack mix_same{1.0};
    pack mix_cross{0.0};

    // The block runs on copies of the matrix and the ring's position: the
    // output stores may alias any member (SSE vector types may alias anything),
    // which would otherwise reload every one of them each frame.
    template <bool Delayed, class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        pack const same = mix_same;
        pack const cross = mix_cross;
        zem::dsp::DelayLine::Block ring = delay_line.block();
        std::uint32_t const dl = static_cast<std::uint32_t>(delay_frames_l);
        std::uint32_t const dr = static_cast<std::uint32_t>(delay_frames_r);
        zem::simd::for_each_frame(inputs, outputs, frames, [&](pack x) ZEM_ALWAYS_INLINE {
            if constexpr (Delayed) {
                ring.push(x);
                x = ring.at(dl, dr);
            }
            return x * same + x.swapped() * cross;
        });
        if constexpr (Delayed) {
            // The lines the next block of this length writes and reads.
            auto const n = static_cast<std::uint32_t>(frames);
            ring.prefetch_writes(n);
            ring.prefetch_reads(n, dl);
            if (dr != dl) ring.prefetch_reads(n, dr);
            delay_line.end_block(ring);
        }
    }

    // More than rate/5 frames: both sides +-100 ms apart, i.e. 200 ms, still fit.
    static std::uint32_t ring_length(unsigned int rate) { return zem::dsp::DelayLine::length_for(rate / 5 + 1); }

    std::int32_t ms_to_frames(double ms) const { return static_cast<std::int32_t>(samplerate * 0.001 * ms); }

    struct Frames {
        std::int32_t left, right;  // shifted by the latency: never negative
        std::int32_t latency;      // the most negative delay, made up for by delaying both sides
    };

    // The delays of the current settings, in frames.
    Frames frames_for_settings() const {
        std::int32_t const dl = ms_to_frames(delay_l_param.value);
        std::int32_t const dr = delay_link_param.value ? dl : ms_to_frames(delay_r_param.value);
        std::int32_t const latency = (dl >= 0 && dr >= 0) ? 0 : -(dl < dr ? dl : dr);
        return {dl + latency, dr + latency, latency};
    }

    void compute_delays() {
        Frames const f = frames_for_settings();
        delay_frames_l = f.left;
        delay_frames_r = f.right;
        delay_active = delay_frames_l > 0 || delay_frames_r > 0;
    }

    // Quadratic pan law through 1, 0.707 and 0; dividing by 0.707 brings the
    // centre to exactly 1 (the rounded reciprocal 1.4144271570014144 would leave
    // it one bit short), while the edges still get 1.4144271570014144.
    static double pan_law(double n) {
        return (1.0 + n * (-0.8279999999999998 * n - 0.17200000000000015)) / 0.707;
    }

    void compute_matrix() {
        double const g = zem::dsp::db_to_gain(gain_param.value);
        double const n = pan_param.get_nvalue();
        double const pl = pan_law(n) * g;
        double const pr = pan_law(1.0 - n) * g;
        double const w = width_param.value * 0.01;
        double const c = (1.0 - w) * 0.7;
        double const d = w <= 1.0 ? 0.7 + 0.3 * w : 1.3 - 0.3 * w;
        double const dl = pl * d, dr = pr * d;
        double const cl = pl * c, cr = pr * c;
        double const sl = invert_l_param.value ? -1.0 : 1.0;
        double const sr = invert_r_param.value ? -1.0 : 1.0;
        if (!flip_param.value) {
            mix_same = pack(sl * dl, sr * dr);
            mix_cross = pack(sr * cl, sl * cr);
        } else {
            mix_same = pack(sr * cl, sl * cr);
            mix_cross = pack(sl * dl, sr * dr);
        }
    }
};

}  // namespace StereoKit
