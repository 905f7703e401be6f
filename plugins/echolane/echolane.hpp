// Echolane: a stereo delay with tempo-synced or fixed base time, per-side
// factors, filtered feedback, modulation, input routing, ping-pong and width.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "zem/dsp/delay_line.hpp"
#include "zem/dsp/gain.hpp"
#include "zem/dsp/quadrature.hpp"
#include "zem/dsp/sections.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"
#include "zem/switches.hpp"

namespace Delay {
class Plugin;
}

// Identifiers are what programs and chunks store; they differ from the host's
// indexes, and 3 belongs to no parameter (stored settings depend on both).
template <>
struct zem::plugin_traits<Delay::Plugin> {
    enum Params : std::int32_t {
        delay_factor_l = 0,
        delay_base = 1,
        delay_factor_r = 2,
        delay_link = 4,
        feedback = 5,
        low_cut = 6,
        high_cut = 7,
        mod_depth = 8,
        mod_wave = 9,
        mod_rate = 10,
        mod_stereo = 11,
        ping_pong = 12,
        width = 13,
        dry = 14,
        wet = 15,
        input = 16,
    };
    static constexpr std::size_t num_params = 16;
    static constexpr std::size_t num_programs = 16;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA03;
    static constexpr zem::Category category = zem::Category::delay;
    static constexpr char const description[] = "Stereo delay: tempo-synced or fixed time, filtered feedback, modulation, ping-pong";
    static constexpr bool follows_tempo = true;
};

namespace Delay {

using zem::simd::pack;

// -36 to 0 dB with -6 dB at mid travel; the bottom of the travel is "off".
class ParameterFeedback : public zem::ParameterFloatSlope {
public:
    // 0.04 as stored in double: scale -37.5, offset 1.5.
    ParameterFeedback() : ParameterFloatSlope("dB", -36.0, 0.0, -36.0, 1, 0.03999999999999998) {}

    bool off() const { return zem::off_at_bottom(get_nvalue()); }

    void vstplugin_get_parameter_display(char* text, float n) const override { show_feedback(text, n); }
    void display_plain(char* text, double x) const override { show_feedback(text, value2norm(x)); }
    bool text_to_plain(char const* text, double& x) const override {
        if (text && zem::detail::text_is(text, zem::off_gain_text)) {
            x = min;
            return true;
        }
        return ParameterFloatSlope::text_to_plain(text, x);
    }

private:
    // The value shown is the one the travel position stands for.
    void show_feedback(char* text, float n) const {
        if (zem::off_at_bottom(n))
            write_display(text, zem::off_gain_text);
        else
            show(text, norm2value(n));
    }
};

// A cut filter's frequency. One end of the travel leaves the filter out of the
// feedback path, shown "<off>": the bottom 0.1 % for the low cut, the top 0.1 %
// for the high cut.
class ParameterCut : public zem::ParameterFloatLog {
public:
    enum class OffEnd { bottom, top };

    ParameterCut(double min_, double max_, double default_value, OffEnd end_)
        : ParameterFloatLog("Hz", min_, max_, default_value, 1), end(end_) {}

    bool engaged() const { return engaged_at(get_nvalue()); }

    void vstplugin_get_parameter_display(char* text, float n) const override { show_cut(text, n); }
    void display_plain(char* text, double x) const override { show_cut(text, value2norm(x)); }
    bool text_to_plain(char const* text, double& x) const override {
        if (text && zem::detail::text_is(text, off_text)) {
            x = end == OffEnd::bottom ? min : max;
            return true;
        }
        return ParameterFloatLog::text_to_plain(text, x);
    }

private:
    static constexpr char const off_text[] = "<off>";
    OffEnd end;

    bool engaged_at(float n) const { return end == OffEnd::bottom ? n > 0.001f : n < 0.999f; }

    // The value shown is the one the travel position stands for.
    void show_cut(char* text, float n) const {
        if (engaged_at(n))
            show(text, norm2value(n));
        else
            write_display(text, off_text);
    }
};

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Echolane"};
    inline static std::string const vendor{zem::vendor_name};

    enum Base : int { base_100ms = 0, base_eighth_note = 1 };
    enum Wave : int { wave_triangle = 0, wave_sine = 1 };
    enum Input : int { input_stereo = 0, input_stereo_inv = 1, input_mono = 2 };
    enum PingPong : int { pp_off = 0, pp_left_in = 1, pp_right_in = 2, pp_both_in = 3 };

    // The longest echo, whatever the base time and factor.
    static constexpr double max_delay_seconds = 4.0;

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::delay_base, "Delay Base", &delay_base_param},
                               {Params::delay_factor_l, "Delay Factor L", &delay_factor_l_param},
                               {Params::delay_factor_r, "Delay Factor R", &delay_factor_r_param},
                               {Params::delay_link, "Delay Link", &delay_link_param},
                               {Params::feedback, "Feedback", &feedback_param},
                               {Params::low_cut, "Low Cut", &low_cut_param},
                               {Params::high_cut, "High Cut", &high_cut_param},
                               {Params::mod_depth, "Mod Depth", &mod_depth_param},
                               {Params::mod_wave, "Mod Wave", &mod_wave_param},
                               {Params::mod_rate, "Mod Rate", &mod_rate_param},
                               {Params::mod_stereo, "Mod Stereo", &mod_stereo_param},
                               {Params::input, "Input", &input_param},
                               {Params::ping_pong, "Ping Pong", &ping_pong_param},
                               {Params::width, "Width", &width_param},
                               {Params::dry, "Dry", &dry_param},
                               {Params::wet, "Wet", &wet_param}},
                              host) {
        // Hosts may process before they send a rate: start as if 44100 Hz were set.
        apply_rate(zem::default_sample_rate);
        initialize();
    }

    // With Delay Link on, Factor R follows Factor L, and the host sees it move.
    void on_param_set(Params id) {
        if ((id == Params::delay_factor_l || id == Params::delay_link) && delay_link_param.value) {
            delay_factor_r_param.value = delay_factor_l_param.value;
            changed_by_plugin(Params::delay_factor_r);
        }
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::feedback:
            if (feedback_param.off()) {
                feedback_gain = 0.0;
            } else {
                feedback_gain = zem::dsp::db_to_gain(feedback_param.value);
                feedback_log = std::log(feedback_gain);
            }
            break;
        case Params::low_cut: design_low_cut(); break;
        case Params::high_cut: design_high_cut(); break;
        case Params::mod_depth: {
            float const n = static_cast<float>((mod_depth_param.value - mod_depth_param.min) /
                                               (mod_depth_param.max - mod_depth_param.min));
            // Each third of the travel is a factor of ten in depth.
            mod_amount = n <= 0.001f ? pack(0.0) : pack(std::pow(1000.0, static_cast<double>(n - 1.0f)));
            break;
        }
        case Params::mod_rate: {
            lfo_step = pack(mod_rate_param.value / samplerate);
            sine.set_increment(2.0 * std::numbers::pi * mod_rate_param.value / samplerate);
            break;
        }
        case Params::ping_pong: {
            int const mode = ping_pong_param.value;
            pp_mask = zem::simd::mask::lanes(mode != pp_left_in, mode != pp_right_in);
            break;
        }
        case Params::width:
        case Params::wet: {
            double const w = width_param.value * 0.01;
            double const g = gain_or_off(wet_param);
            // 0.7, not 1/sqrt(2): the centre of the width law, kept for compatibility.
            wet_cross = pack((1.0 - w) * 0.7 * g);
            wet_direct = pack((w <= 1.0 ? 0.7 + 0.3 * w : 1.3 - 0.3 * w) * g);
            break;
        }
        case Params::dry: dry_gain = pack(gain_or_off(dry_param)); break;
        default:
            // Delay Base, the factors, Delay Link, Mod Wave, Mod Stereo, Input:
            // read per block.
            break;
        }
    }

    // The host never processes meanwhile: the derived state is set here directly.
    void set_samplerate(unsigned int rate) {
        apply_rate(rate);
        // Re-applies Delay Link, which the host sees.
        on_param_set(Params::delay_factor_l);
        on_param_value_changed(Params::low_cut);
        on_param_value_changed(Params::high_cut);
        on_param_value_changed(Params::mod_rate);
    }

    // Resume, program change and chunk load: no echo of earlier input survives.
    void on_resume() noexcept {
        delay_line.clear();
        hicut.reset();
        locut.reset();
        delay_glide1 = delay_target;
        delay_glide2 = delay_target;
    }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedRoundToNearest round_to_nearest;
        zem::ScopedFlushToZero flush_to_zero;

        // Block preparation: switches and the base time are read once per block.
        int const wave = mod_wave_param.value;
        bool const stereo_mod = mod_stereo_param.value;
        int const routing = input_param.value;
        int const ping_pong = ping_pong_param.value;
        bool const linked = delay_link_param.value;

        if (wave == wave_sine) sine.renormalize();

        double const base = base_time();
        double const fs = samplerate;
        double const dl = std::round(std::fmin(delay_factor_l_param.value * base, max_delay_seconds) * fs);
        double const dr =
            linked ? dl : std::round(std::fmin(delay_factor_r_param.value * base, max_delay_seconds) * fs);
        delay_target = pack(dl, dr);

        if (std::fabs(dl - delay_glide2.left()) + std::fabs(dr - delay_glide2.right()) <= 0.5) {
            delay_glide1 = delay_target;
            delay_glide2 = delay_target;
        }

        fb_gain = feedback_gains(dl, dr, ping_pong, linked);

        // A glide that has arrived stays where it is: every frame would compute
        // the same delay again.
        bool const settled = same_bits(delay_glide1, delay_target) && same_bits(delay_glide2, delay_target);
        // Depth 0 leaves the delay alone; the LFO still turns.
        Mod const mod = mod_amount.left() == 0.0 ? Mod::none : stereo_mod ? Mod::stereo : Mod::mono;

        // The block-constant switches that shape the loop most pick it, so no
        // frame tests them; routing and ping-pong cost a predicted branch.
        zem::simd::with_isa(isa, [&] {
            zem::with_constants(
                [&](auto sine_on, auto mod_c, auto settled_c, auto hicut_c, auto locut_c) {
                    run<sine_on, mod_c, settled_c, hicut_c, locut_c>(inputs, outputs, frames, static_cast<Input>(routing),
                                                                     ping_pong != pp_off);
                },
                zem::flag{wave == wave_sine}, zem::one_of<Mod::none, Mod::mono, Mod::stereo>{mod},
                zem::flag{settled}, zem::flag{hicut_on}, zem::flag{locut_on});
        });
    }

private:
    enum class Mod { none, mono, stereo };

    static bool same_bits(pack a, pack b) noexcept {
        return std::bit_cast<std::uint64_t>(a.left()) == std::bit_cast<std::uint64_t>(b.left()) &&
               std::bit_cast<std::uint64_t>(a.right()) == std::bit_cast<std::uint64_t>(b.right());
    }

    // The block runs on copies of the glides, the LFO, the filters, the ring's
    // position and the gains: the output stores may alias any member (SSE vector
    // types may alias anything), which would otherwise put a store and a reload
    // of each into every frame, the glide recursion included.
    //
    // Settled: both glides equal the target, so (target - glide) * k + glide
    // gives the glide back unchanged every frame (the difference is +0 and
    // delays are never -0): the delay is the target, and amount * delay a
    // constant. With Mod::none as well the read position moves with the write
    // position alone: its truncation and fraction are worked out once.
    //
    // The triangle's phase is the same in both lanes (it starts at 0 and steps
    // by a broadcast increment): it runs in one double, and its wrap is a branch
    // taken once per LFO period, which keeps the compare and select out of the
    // recursion. Each lane of the LFO value, the stereo one's 1 - u, the delay,
    // and the read are computed exactly as before.
    template <bool Sine, Mod M, bool Settled, bool Hicut, bool Locut, class T>
    void run(T** inputs, T** outputs, unsigned long frames, Input routing, bool ping_pong) noexcept {
        zem::dsp::DelayLine::Block ring = delay_line.block();

        pack const target = delay_target;
        pack glide1 = delay_glide1;
        pack glide2 = delay_glide2;
        pack const k = glide_coef;

        zem::dsp::QuadratureOscillator osc = sine;
        double phase = tri_phase.left();
        double const phase_step = (pack(2.0) * lfo_step).left();
        pack const amount = mod_amount;
        pack const swing = amount * target;  // Settled: amount * delay, every frame
        zem::dsp::DelayLine::Block::FixedTap const fixed = zem::dsp::DelayLine::Block::fixed_tap(target);
        // One delay in both lanes: one index, and each neighbour is one frame.
        bool const shared = M != Mod::stereo && same_bits(glide1, pack(glide1.left())) &&
                            same_bits(glide2, pack(glide2.left())) && same_bits(target, pack(target.left()));

        zem::dsp::FirstOrderSection hc = hicut;
        zem::dsp::FirstOrderSection lc = locut;
        zem::simd::mask const enter = pp_mask;
        pack const fb = fb_gain;
        pack const dry = dry_gain;
        pack const direct = wet_direct;
        pack const cross = wet_cross;

        // One frame of the glides and the LFO: the delay of that frame. Each
        // frame's delay is worked out a frame ahead of its read, so that the
        // read's address is ready when the frame starts instead of at the end
        // of a chain of a dozen dependent operations.
        auto const advance = [&]() ZEM_ALWAYS_INLINE {
            // Two smoothing stages: a changed delay glides instead of clicking.
            pack g = target;
            if constexpr (!Settled) {
                glide1 = (target - glide1) * k + glide1;
                glide2 = glide2 + k * (glide1 - glide2);
                g = glide2;
            }
            // The LFO, 0 to 1.
            double u;
            if constexpr (Sine) {
                u = osc.step().left() + 0.5;
            } else {
                u = phase < 1.0 ? phase : 2.0 - phase;
                phase += phase_step;
                if (phase >= 2.0) phase -= 2.0;
            }
            // The LFO only ever shortens the delay, down to g * (1 - depth).
            if constexpr (M == Mod::none) return g;
            pack const lfo = M == Mod::stereo ? pack(u, 1.0 - u) : pack(u);
            return Settled ? g - lfo * swing : g - lfo * (amount * g);
        };
        auto const read = [&](pack delay) ZEM_ALWAYS_INLINE {
            if constexpr (M == Mod::none && Settled)
                return ring.read(fixed);
            else
                return shared ? ring.read(delay.left()) : ring.read(delay);
        };

        // The rest of the frame, from its input and its echo.
        auto const finish = [&](pack x, pack y) ZEM_ALWAYS_INLINE {
            pack e = x;
            if (routing == input_stereo_inv)
                e = x.swapped();
            else if (routing == input_mono)
                // 0.7071 rather than 1/sqrt(2), kept for compatibility.
                e = pack((x.left() + x.right()) * 0.7071);

            pack v = (e & enter) + fb * y;
            if constexpr (Hicut) v = hc(v);
            if constexpr (Locut) v = lc(v);
            if (ping_pong) v = v.swapped();
            ring.push(v);

            return x * dry + y * direct + y.swapped() * cross;
        };

        pack d = glide2;
        if (frames > 0) {
            d = advance();
            unsigned long ahead = frames;
            zem::simd::for_each_frame(inputs, outputs, frames, [&](pack x) ZEM_ALWAYS_INLINE {
                pack const delay = d;
                if (--ahead > 0) d = advance();
                return finish(x, read(delay));
            });
        }

        // What the next block of this length will most likely touch in the ring:
        // its writes, and its reads about where the last frame read.
        auto const n = static_cast<std::uint32_t>(frames);
        ring.prefetch_writes(n);
        ring.prefetch_reads(n, d.left());
        if (d.right() != d.left()) ring.prefetch_reads(n, d.right());
        delay_line.end_block(ring);
        delay_glide1 = glide1;
        delay_glide2 = glide2;
        if constexpr (Sine)
            sine.state = osc.state;
        else
            tri_phase = pack(phase);
        if constexpr (Hicut) hicut.s = hc.s;
        if constexpr (Locut) locut.s = lc.s;
    }

    // Processing state.
    zem::simd::Isa const isa = zem::simd::best_isa();
    zem::dsp::DelayLine delay_line;
    zem::dsp::FirstOrderSection hicut;
    zem::dsp::FirstOrderSection locut;
    pack mod_amount;
    zem::dsp::QuadratureOscillator sine;
    pack tri_phase;
    pack lfo_step;
    pack delay_target;
    pack delay_glide1;
    pack delay_glide2;
    pack glide_coef;
    pack fb_gain;
    zem::simd::mask pp_mask = zem::simd::mask::lanes(true, true);
    pack dry_gain{1.0};
    pack wet_direct{1.0};
    pack wet_cross;
    double samplerate = zem::default_sample_rate;
    double feedback_gain = 0.0;
    double feedback_log = 0.0;
    bool hicut_on = false;
    bool locut_on = false;

    // Parameters, in host index order.
    zem::ParameterEnum delay_base_param{"100ms", "1/8 note"};
    zem::ParameterFloatLog delay_factor_l_param{"x", 0.01, 8.0, 1.0, 3};
    zem::ParameterFloatLog delay_factor_r_param{"x", 0.01, 8.0, 1.0, 3};
    zem::ParameterSwitch delay_link_param{false};
    ParameterFeedback feedback_param;
    ParameterCut low_cut_param{20.0, 2000.0, 20.0, ParameterCut::OffEnd::bottom};
    ParameterCut high_cut_param{200.0, 20000.0, 20000.0, ParameterCut::OffEnd::top};
    zem::ParameterFloatLinear mod_depth_param{"%", 0.0, 100.0, 0.0, 1};
    zem::ParameterEnum mod_wave_param{"Triangle", "Sine"};
    zem::ParameterFloatLog mod_rate_param{"Hz", 0.1, 10.0, 1.0, 2};
    zem::ParameterSwitch mod_stereo_param{false};
    zem::ParameterEnum input_param{"Stereo", "Stereo Inv", "Mono"};
    zem::ParameterEnum ping_pong_param{"Off", "Left In", "Right In", "L+R In"};
    zem::ParameterFloatLinear width_param{"%", 0.0, 200.0, 100.0, 1};
    zem::ParameterGain dry_param{"dB", -36.0, 12.0, 0.0, 1};
    zem::ParameterGain wet_param{"dB", -36.0, 12.0, 0.0, 1};

    static double gain_or_off(zem::ParameterGain const& p) { return p.off() ? 0.0 : zem::dsp::db_to_gain(p.value); }

    // The ring must hold the capped delay plus the frame the interpolation reads
    // beside it; where 4 s is itself a power of two, "at least 4 s" would wrap
    // the longest delay onto 0. Allocates first: a failure changes nothing.
    void apply_rate(unsigned int rate) {
        std::uint64_t const longest = static_cast<std::uint64_t>(max_delay_seconds * rate);
        delay_line.resize_and_clear(zem::dsp::DelayLine::length_for(longest + 1));
        samplerate = rate;
        // A time constant of about 20 ms.
        glide_coef = pack(1.0 / (0.02 * rate + 0.52));
    }

    // Seconds of one base unit: 100 ms, or an eighth note at the host's tempo.
    double base_time() noexcept {
        if (delay_base_param.value != base_eighth_note) return 0.1;
        std::optional<double> const reported = host_tempo();
        if (!reported) return 0.1;
        double const tempo = *reported;
        // A stopped clock reporting 0 BPM gets the longest echo; a tempo that is
        // negative or not a number would give no usable delay and counts as none.
        if (tempo == 0.0) return std::numeric_limits<double>::infinity();
        if (!(tempo > 0.0 && std::isfinite(tempo))) return 0.1;
        return 30.0 / tempo;
    }

    pack feedback_gains(double dl, double dr, int ping_pong, bool linked) const noexcept {
        if (feedback_gain == 0.0) return pack(0.0);
        // The filters' analog prototypes lose fh / (fl + fh) at the geometric mean
        // of the two cut-offs; win it back so Feedback means the loop's peak gain.
        double const c = locut_on && hicut_on ? (low_cut_param.value + high_cut_param.value) / high_cut_param.value
                                              : 1.0;
        // Sides of different length decay by the same amount per second. A side
        // of 0 samples has no such balance: it would feed back at unity.
        if (ping_pong == pp_off && !linked && dl > 0.0 && dr > 0.0) {
            double const r = std::sqrt(dl / dr);
            return pack(std::exp(r * feedback_log) * c, std::exp(feedback_log / r) * c);
        }
        return pack(feedback_gain * c);
    }

    // The low cut: the bilinear one-pole high-pass, pre-warped. The pre-warp has
    // no meaning at or above Nyquist (the pole leaves the unit circle there): at
    // rates below 4 kHz the top of the range is held just under it.
    void design_low_cut() {
        locut_on = low_cut_param.engaged();
        if (!locut_on) return;
        zem::dsp::design_highpass(
            locut, std::fmin(std::numbers::pi * low_cut_param.value / samplerate, 0.49 * std::numbers::pi));
    }

    // The high cut: the impulse-invariant one-pole low-pass, its quarter-rate
    // fit as a power.
    void design_high_cut() {
        hicut_on = high_cut_param.engaged();
        if (!hicut_on) return;
        zem::dsp::design_lowpass(hicut, 2.0 * std::numbers::pi * high_cut_param.value / samplerate,
                                 zem::dsp::QuarterFit::power);
    }
};

}  // namespace Delay
