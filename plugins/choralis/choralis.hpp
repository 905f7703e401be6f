// Choralis: an ensemble. Three short delay taps swept by one sine at three phases
// 120 degrees apart (voice 1 on both channels, voice 2 on the left, voice 3 on
// the right), a slow sine plus an optional fast one at half the depth, mixed with
// the dry input.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <random>
#include <string>

#include "zem/dsp/delay_line.hpp"
#include "zem/dsp/gain.hpp"
#include "zem/dsp/quadrature.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"
#include "zem/switches.hpp"

namespace Ensemble {
class Plugin;
}

template <>
struct zem::plugin_traits<Ensemble::Plugin> {
    enum Params : std::int32_t { depth = 0, fast_lfo = 1, stereo = 2, wet = 3, dry = 4 };
    static constexpr std::size_t num_params = 5;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA04;
    static constexpr zem::Category category = zem::Category::chorus;
    static constexpr char const description[] = "Three-voice ensemble modulated by a slow and a fast sine";
};

namespace Ensemble {

using zem::simd::pack;

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Choralis"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::depth, "Depth", &depth_param},
                               {Params::fast_lfo, "Fast LFO", &fast_param},
                               {Params::stereo, "Stereo", &stereo_param},
                               {Params::wet, "Wet", &wet_param},
                               {Params::dry, "Dry", &dry_param}},
                              host) {
        // Ring, increments and base delay for the starting rate: a host may
        // process before it sets one.
        set_samplerate(zem::default_sample_rate);
        initialize();
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::depth: depth_frames = pack((samplerate * 0.001) * depth_param.value); break;
        // Read once per block.
        case Params::fast_lfo:
        case Params::stereo: break;
        // 0.707 keeps the summed voices near the dry level.
        case Params::wet: wet_gain = pack(path_gain(wet_param) * 0.707); break;
        case Params::dry: dry_gain = pack(path_gain(dry_param)); break;
        }
    }

    // The ring is replaced first: if the allocation throws, the old ring and the
    // old rate stay in use together. The oscillator phases run on.
    void set_samplerate(unsigned int rate) {
        double const sr = rate;
        // 9 ms holds the longest tap (1.5 x 4 ms + 0.1 ms) and its older neighbour.
        delay_line.resize_and_clear(
            zem::dsp::DelayLine::length_for(static_cast<std::uint64_t>(sr * 0.009)));
        samplerate = sr;
        base_delay = pack(sr * 0.0001);
        slow_osc.set_increment((rate_factor * 0.89) / sr * two_pi);
        fast_osc.set_increment((rate_factor * 5.83) / sr * two_pi);
        depth_frames = pack((0.001 * sr) * depth_param.value);
    }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        bool const fast_on = fast_param.value;
        bool const stereo = stereo_param.value;

        // 1. Rotation rounding drifts the radius; pull it back once per block.
        slow_osc.renormalize();
        if (fast_on) fast_osc.renormalize();

        // The switches pick one of four loops, so no frame tests them.
        zem::simd::with_isa(isa, [&] {
            zem::with_constants([&](auto fast, auto wide) { run<fast, wide>(inputs, outputs, frames); },
                                zem::flag{fast_on}, zem::flag{stereo});
        });
    }

    // A rate multiplier in [0.93, 1.07], drawn once per instance so that several
    // instances never sweep in lockstep.
    static double gen_lfo_rate_factor() noexcept {
        std::uint32_t a;
        std::uint32_t b;
        try {
            std::random_device source("default");
            a = static_cast<std::uint32_t>(source());
            b = static_cast<std::uint32_t>(source());
        } catch (...) {
            // No entropy source: the instance must still be created, and still
            // drift apart from its neighbours.
            std::uint64_t const mixed = fallback_bits();
            a = static_cast<std::uint32_t>(mixed);
            b = static_cast<std::uint32_t>(mixed >> 32);
        }
        // 7.589415207398532e-21 = 0.14 / 2^64.
        return (b * 4294967296.0 + a) * 7.589415207398532e-21 + 0.93;
    }

private:
    zem::ParameterFloatSlope depth_param{"ms", 0.0, 4.0, 1.0, 1, 9.0};
    zem::ParameterSwitch fast_param{true};
    zem::ParameterSwitch stereo_param{false};
    zem::ParameterGain wet_param{"dB", -36.0, 0.0, -6.0, 1};
    zem::ParameterGain dry_param{"dB", -36.0, 0.0, -6.0, 1};

    zem::simd::Isa const isa = zem::simd::best_isa();
    zem::dsp::DelayLine delay_line;
    zem::dsp::QuadratureOscillator slow_osc;
    zem::dsp::QuadratureOscillator fast_osc;
    double rate_factor = gen_lfo_rate_factor();
    double samplerate = zem::default_sample_rate;
    pack depth_frames;
    pack base_delay;
    pack wet_gain;
    pack dry_gain;

    static constexpr double two_pi = 6.283185307179586;
    // cos 120 and sin 120 degrees as the double-precision cosine and sine of 2 pi / 3.
    static constexpr double cos120 = -0.4999999999999998;
    static constexpr double sin120 = 0.8660254037844387;

    // The block runs on copies of the oscillators, the ring's position and the
    // gains: the output stores may alias any member (SSE vector types may alias
    // anything), which would otherwise put a store and a reload of each
    // oscillator's state into its per-frame recursion.
    template <bool FastOn, bool Stereo, class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::dsp::DelayLine::Block ring = delay_line.block();
        pack const depth = depth_frames;
        pack const base = base_delay;
        pack const wet_g = wet_gain;
        pack const dry_g = dry_gain;

        // Both oscillators run side by side, one per lane: x = (slow, fast) first
        // components (0.5 sin), y = their second (0.5 cos). Each lane turns by its
        // own rotation with the very operations QuadratureOscillator::step does
        // (a*c + b*s and a*(-s) + b*c, same operands, same order), without the
        // broadcasts of a per-oscillator step. While "Fast LFO" is off the fast
        // lane turns unused and is not written back: that oscillator stays frozen.
        pack x(slow_osc.state.left(), fast_osc.state.left());
        pack y(slow_osc.state.right(), fast_osc.state.right());
        pack const rot_al(slow_osc.rot_a.left(), fast_osc.rot_a.left());
        pack const rot_ar(slow_osc.rot_a.right(), fast_osc.rot_a.right());
        pack const rot_bl(slow_osc.rot_b.left(), fast_osc.rot_b.left());
        pack const rot_br(slow_osc.rot_b.right(), fast_osc.rot_b.right());

        // Voice 1 is heard on both sides; with "Stereo" off the sum is mono anyway.
        pack const voice1_weight(Stereo ? 0.707 : 0.5);
        pack const half(0.5);
        pack const cos_120(cos120);
        pack const sin_120(sin120);

        // 2.2 to 2.4 for one frame: its delays in frames, voice 1 in both lanes,
        // voices 2 and 3 one lane each; then the oscillators turn. Each frame's
        // delays are worked out a frame ahead of its taps, so that the taps'
        // addresses are ready when the frame starts instead of at the end of the
        // oscillators' arithmetic.
        struct Delays {
            pack voice1, voices23;
        };
        auto const advance = [&]() ZEM_ALWAYS_INLINE {
            // Both sines at phases 0 (v1), 240 (a) and 120 degrees (b), each as
            // 0.5 + 0.5 sin, from the state before this frame's turn; then the
            // turn. cos 120 x + sin 120 y is 0.5 sin(phase + 120).
            pack const p = cos_120 * x + sin_120 * y;
            pack const v1s = x + half;
            pack const a = half - p - x;
            pack const b = half + p;
            pack const next_x = x * rot_al + y * rot_bl;
            y = x * rot_ar + y * rot_br;
            x = next_x;

            double const v1 = v1s.left();
            pack const v23(_mm_unpacklo_pd(a.raw(), b.raw()));
            // Fast sine at half the depth; nothing while off.
            double f1 = 0.0;
            pack f23(0.0);
            if constexpr (FastOn) {
                f1 = v1s.right() * 0.5;
                f23 = pack(_mm_unpackhi_pd(a.raw(), b.raw())) * half;
            }
            return Delays{pack(v1 + f1) * depth + base, (v23 + f23) * depth + base};
        };
        Delays next{};
        unsigned long ahead = frames;
        if (ahead > 0) next = advance();

        zem::simd::for_each_frame(inputs, outputs, frames, [&](pack in) ZEM_ALWAYS_INLINE {
            Delays const d = next;
            if (--ahead > 0) next = advance();

            // 2.1 The newest frame has delay 0.
            ring.push(in);

            // 2.5 Taps.
            pack const t1 = ring.read(d.voice1.left());
            pack const t23 = ring.read(d.voices23);

            // 2.6 Wet pair.
            pack wet = voice1_weight * t1 + t23;
            if constexpr (!Stereo) wet = pack((wet.left() + wet.right()) * 0.707);

            // 2.7 Output.
            return wet * wet_g + in * dry_g;
        });
        delay_line.end_block(ring);
        // Only the oscillators' phases go back; their rotations are the hooks' to set.
        slow_osc.state = pack(x.left(), y.left());
        if constexpr (FastOn) fast_osc.state = pack(x.right(), y.right());
    }

    static double path_gain(zem::ParameterGain const& p) { return p.off() ? 0.0 : zem::dsp::db_to_gain(p.value); }

    // Clock ticks and a per-process count, spread over 64 bits (splitmix64).
    static std::uint64_t fallback_bits() noexcept {
        static std::atomic<std::uint64_t> count{0};
        std::uint64_t z = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                          ((count.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
};

}  // namespace Ensemble
