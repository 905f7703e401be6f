// Softedge: a soft clipper with knee, asymmetry and DC removal.
#pragma once

#include <cmath>
#include <string>

#include "zem/dsp/gain.hpp"
#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"

namespace Clipper {
class Plugin;
}

template <>
struct zem::plugin_traits<Clipper::Plugin> {
    enum Params : std::int32_t { gain = 0, knee = 1, asymmetry = 2, volume = 3 };
    static constexpr std::size_t num_params = 4;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA0A;
    static constexpr zem::Category category = zem::Category::distortion;
    static constexpr char const description[] = "Soft clipper with knee, asymmetry and DC removal";
};

namespace Clipper {

using zem::simd::pack;

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Softedge"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::gain, "Gain", &gain_param},
                               {Params::knee, "Knee", &knee_param},
                               {Params::asymmetry, "Asymmetry", &asymmetry_param},
                               {Params::volume, "Volume", &volume_param}},
                              host) {
        initialize();
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::gain: gain = pack(zem::dsp::db_to_gain(gain_param.value)); break;
        case Params::knee:
        case Params::asymmetry: compute_knee(); break;
        case Params::volume: volume = pack(zem::dsp::db_to_gain(volume_param.value)); break;
        }
    }

    void set_samplerate(unsigned int rate) { dc_coeff = pack(10.0 / rate); }

    // The DC state is kept across resume: a host toggling the plug-in must not
    // restart the tracker. Only a lane that an infinite or NaN input has made
    // non-finite is cleared, or that channel would stay silent for good.
    void on_resume() noexcept { dc = zem::simd::finite_or_zero(dc); }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        zem::simd::with_isa(isa, [&] { run(inputs, outputs, frames); });
    }

private:
    zem::ParameterFloatLinear gain_param{"dB", -12.0, 24.0, 0.0, 1};
    zem::ParameterFloatLinear knee_param{"%", 0.0, 100.0, 50.0, 1};
    zem::ParameterFloatLinear asymmetry_param{"%", -100.0, 100.0, 0.0, 1};
    zem::ParameterFloatLinear volume_param{"dB", -24.0, 12.0, 0.0, 1};

    zem::simd::Isa const isa = zem::simd::best_isa();
    pack gain;
    pack volume;
    pack bias;
    pack dc;
    pack dc_coeff{10.0 / zem::default_sample_rate};
    pack knee_pos;
    pack knee_neg;

    // The block runs on copies of the coefficients and the DC tracker: the output
    // stores may alias any member (SSE vector types may alias anything), which
    // would otherwise put a store and a reload of the tracker into its recursion.
    template <class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        pack const one(1.0);
        pack const zero(0.0);
        pack const g = gain, b = bias, kp = knee_pos, kn = knee_neg, k = dc_coeff, v = volume;
        pack d = dc;
        zem::simd::for_each_frame(inputs, outputs, frames, [&](pack in) ZEM_ALWAYS_INLINE {
            pack const x = in * g + b;
            // Per lane, no branch: -0.0 counts as non-negative, NaN takes knee_neg.
            pack const c = zem::simd::blend(zero <= x, kp, kn);
            pack const m = zem::simd::abs(x);
            pack const t = (m + m) * c;
            pack const u = (one + m) * (one + m) - t;
            pack const y = zem::simd::copysign((one + m - zem::simd::sqrt(u)) / c, x);
            d = d + (y - d) * k;
            return (y - d) * v;
        });
        dc = d;
    }

    void compute_knee() {
        double const kn = knee_param.get_nvalue();
        double const k = 1.9999 - kn * (kn * kn * 0.3);
        double const a = 0.01 * asymmetry_param.value;
        double const f = 1.0 - std::fabs(a * a * a) * 0.9999;
        // The half of the waveform opposite to the bias gets the softer curve.
        knee_pos = pack(a >= 0.0 ? k : f * k);
        knee_neg = pack(a >= 0.0 ? f * k : k);
        bias = pack(a);
    }
};

}  // namespace Clipper
