// Slopecut: a stereo low-pass or high-pass filter with fixed slopes of 6, 12 or
// 24 dB per octave and a soft (critically damped) or sharp (Butterworth) edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "zem/dsp/sections.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"

namespace SlopeCut {
class Plugin;
}

template <>
struct zem::plugin_traits<SlopeCut::Plugin> {
    // Stored identifiers: "Edge" and "Cutoff" are swapped against their host
    // positions, and existing chunks depend on that.
    enum Params : std::int32_t { type = 0, order = 1, cutoff = 2, edge = 3 };
    static constexpr std::size_t num_params = 4;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA01;
    static constexpr zem::Category category = zem::Category::filter;
    static constexpr char const description[] = "Low-pass or high-pass filter at 6, 12 or 24 dB per octave, soft or sharp edge";
};

namespace SlopeCut {

using zem::simd::pack;
using Filter1 = zem::dsp::FirstOrderSection;
using Filter2 = zem::dsp::SecondOrderSection;

// ---- Designs. x is the design frequency in cycles per sample, b the damping
// (1/Q). They set coefficients only; the state is left alone so that a cutoff
// sweep stays continuous.

// Impulse-invariant poles; the numerator is fitted to the analog magnitude at
// DC, fs/6 and fs/3, which keeps the top octave close to the analog curve.
inline void calc_coeffs_lp(Filter2& f, double x, double b) {
    double const w = 6.283185307179586 * x;
    double const a2 = std::exp(-w * b);
    double const c = std::sqrt(1.0 - 0.25 * b * b);
    double const a1 = -2.0 * std::sqrt(a2) * std::cos(w * c);
    double const d = 1.0 + a1 + a2;  // numerator at DC: unity gain there
    double const e = a2 * a2 - a2 + 1.0 + a1 * a1;
    double const p1 = e + a1 + a1 * a2;  // |denominator|^2 at fs/6
    double const p2 = e - a1 - a1 * a2;  // |denominator|^2 at fs/3
    double const k = 1.0471975511965976 / w;
    double const bk = b * k;
    double const r = std::sqrt(p1 / ((1.0 - k * k) * (1.0 - k * k) + bk * bk));
    double const t = std::sqrt(p2 / ((1.0 - 4.0 * k * k) * (1.0 - 4.0 * k * k) + 4.0 * (bk * bk)));
    double const rr = r * r;
    double const tt = t * t;
    double const b1 = (d - std::sqrt(2.0 * tt - 2.0 * rr + d * d)) * 0.5;
    double const b2 = (3.0 * (d - b1) - std::sqrt(12.0 * rr - 3.0 * d * d - 6.0 * d * b1 - 3.0 * b1 * b1)) *
                      0.16666666666666666;
    f.a1 = pack(a1);
    f.a2 = pack(a2);
    f.b0 = pack(d - b1 - b2);
    f.b1 = pack(b1);
    f.b2 = pack(b2);
}

// Bilinear transform, prewarped so the cutoff lands exactly.
inline void calc_coeffs_hp(Filter2& f, double x, double b) {
    double const t = std::tan(3.141592653589793 * x);
    double const n = 1.0 / (t * t + 1.0 + b * t);
    f.b0 = pack(n);
    f.b1 = pack(-2.0 * n);
    f.b2 = pack(n);
    f.a1 = pack(2.0 * (t * t - 1.0) * n);
    f.a2 = pack((t * t + 1.0 - b * t) * n);
}

// The first-order designs: the low-pass's quarter-rate fit as a magnitude.
inline void calc_coeffs_lp(Filter1& f, double x) {
    zem::dsp::design_lowpass(f, 6.283185307179586 * x, zem::dsp::QuarterFit::magnitude);
}
inline void calc_coeffs_hp(Filter1& f, double x) { zem::dsp::design_highpass(f, 3.141592653589793 * x); }

// Dampings. 0.7654 and 1.8478: four-decimal fourth-order Butterworth values,
// kept as they are so existing settings sound the same.
inline constexpr double damping_soft = 2.0;
inline constexpr double damping_sharp = 1.4142135623730951;
inline constexpr double damping_sharp4_first = 0.7654;
inline constexpr double damping_sharp4_second = 1.8478;

// Highest design frequency in cycles per sample. At low sample rates the top of
// the Cutoff range lies at or beyond Nyquist, where the high-pass designs lose
// stability; there the filter is designed just below it instead.
inline constexpr double max_design_frequency = 0.4999;

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Slopecut"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::type, "Type", &type_param},
                               {Params::order, "Order", &order_param},
                               {Params::edge, "Edge", &edge_param},
                               {Params::cutoff, "Cutoff", &cutoff_param}},
                              host) {
        initialize();
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::type: filter_type = type_param.value; break;
        case Params::order: filter_order = order_param.value; break;
        case Params::edge: filter_edge = edge_param.value; break;
        case Params::cutoff: cutoff_hz = cutoff_param.value; break;
        }
        design();
        // A new topology would ring from the old one's state; a cutoff sweep
        // must not click.
        if (id != Params::cutoff) clear_state();
    }

    void set_samplerate(unsigned int rate) {
        samplerate = rate;
        clear_state();
        design();
    }

    void on_resume() noexcept { clear_state(); }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZeroRoundToNearest mode;
        zem::simd::with_isa(isa, [&] {
            switch (filter_order) {
            case 0: {
                std::tuple chain{first_order};
                run(inputs, outputs, frames, chain);
                keep_state(first_order, std::get<0>(chain));
                break;
            }
            case 1: {
                std::tuple chain{section1};
                run(inputs, outputs, frames, chain);
                keep_state(section1, std::get<0>(chain));
                break;
            }
            default: {
                std::tuple chain{section1, section2};
                run(inputs, outputs, frames, chain);
                keep_state(section1, std::get<0>(chain));
                keep_state(section2, std::get<1>(chain));
                break;
            }
            }
        });
    }

private:
    zem::simd::Isa const isa = zem::simd::best_isa();
    std::uint32_t samplerate = zem::default_sample_rate;
    double cutoff_hz = 20000.0;
    int filter_order = 0;
    int filter_edge = 0;
    int filter_type = 0;

    zem::ParameterEnum type_param{"LP", "HP"};
    zem::ParameterEnum order_param{"6dB", "12dB", "24dB"};
    zem::ParameterEnum edge_param{"Soft", "Sharp"};
    zem::ParameterFloatLog cutoff_param{"Hz", 20.0, 20000.0, 20000.0, 1};

    Filter2 section1;
    Filter2 section2;
    Filter1 first_order;

    // The sections, in order, over the block. They run on copies: the output
    // stores may alias any member (SSE vector types may alias anything), so
    // filtering the members in place would store and reload every state word
    // each frame, a store-to-load round trip inside each recursion. Every frame
    // is read before it is written: in-place buffers are fine.
    template <class T, class Chain>
    static void run(T** inputs, T** outputs, unsigned long frames, Chain& chain) noexcept {
        zem::simd::for_each_frame(inputs, outputs, frames, [&chain](pack y) ZEM_ALWAYS_INLINE {
            std::apply([&y](auto&... section) ZEM_ALWAYS_INLINE { ((y = section(y)), ...); }, chain);
            return y;
        });
    }

    // The block's state goes back. A state word that an infinite or NaN input
    // has made non-finite starts again from zero, or the channel would stay
    // silent until the next resume.
    static void keep_state(Filter1& to, Filter1 const& from) noexcept { to.s = zem::simd::finite_or_zero(from.s); }
    static void keep_state(Filter2& to, Filter2 const& from) noexcept {
        to.s1 = zem::simd::finite_or_zero(from.s1);
        to.s2 = zem::simd::finite_or_zero(from.s2);
    }

    void clear_state() noexcept {
        section1.reset();
        section2.reset();
        first_order.reset();
    }

    // Only the sections the current order uses are redesigned.
    void design() {
        double const x = std::min(cutoff_hz / static_cast<double>(samplerate), max_design_frequency);
        bool const lowpass = filter_type == 0;
        bool const sharp = filter_edge != 0;
        auto design2 = [&](Filter2& f, double b) { lowpass ? calc_coeffs_lp(f, x, b) : calc_coeffs_hp(f, x, b); };
        switch (filter_order) {
        case 0: lowpass ? calc_coeffs_lp(first_order, x) : calc_coeffs_hp(first_order, x); break;
        case 1: design2(section1, sharp ? damping_sharp : damping_soft); break;
        default:
            // The lower-damped (peaking) section runs first.
            design2(section1, sharp ? damping_sharp4_first : damping_soft);
            design2(section2, sharp ? damping_sharp4_second : damping_soft);
            break;
        }
    }
};

}  // namespace SlopeCut
