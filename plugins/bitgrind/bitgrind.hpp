// Bitgrind: a bit-depth reducer with a sample-and-hold decimator on a
// half-sample clock.
#pragma once

#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <string>

#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"

namespace Crusher {
class Plugin;
}

template <>
struct zem::plugin_traits<Crusher::Plugin> {
    enum Params : std::int32_t { resolution = 0, decimate = 1 };
    static constexpr std::size_t num_params = 2;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0xB493FA02;
};

namespace Crusher {

using zem::simd::pack;

// Bits, shown as "<off>" over the top of the range where the quantiser is bypassed.
class ResoParameter : public zem::ParameterFloatLinear {
public:
    using zem::ParameterFloatLinear::ParameterFloatLinear;

    void vstplugin_get_parameter_display(char* text) const override { show_bits(text, value); }
    void vstplugin_get_parameter_display(char* text, float n) const override { show_bits(text, norm2value(n)); }

    static constexpr double bypass_above = 16.0;

private:
    void show_bits(char* text, double bits) const {
        if (bits > bypass_above)
            write_display(text, "<off>");
        else
            show(text, bits);
    }
};

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Bitgrind"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::vst::HostCallback host)
        : zem::Plugin<Plugin>({{{Params::resolution, "Resolution", &resolution_param},
                                {Params::decimate, "Decimate", &decimate_param}}},
                              host) {
        initialize();
    }

    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::resolution: compute_grid(); break;
        case Params::decimate: compute_period(); break;
        }
    }

    void set_samplerate(unsigned int rate) {
        samplerate = static_cast<double>(rate);
        compute_period();
    }

    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        zem::ScopedRoundToNearest nearest;  // the quantiser's ties go to even
        pack const half(0.5);
        for (unsigned long i = 0; i < frames; ++i) {
            // quantise
            pack x = pack::from(inputs[0][i], inputs[1][i]);
            if (quantize) x = round_to_grid(x * step) * inv_step;
            // hold: a new one starts on this frame's boundary or half-way before it
            if (phase == 0) hold = prev;
            phase = (phase + 1) % period;
            if (phase == 0) hold = (prev + x) * half;
            pack const y = hold;
            prev = x;
            phase = (phase + 1) % period;
            // output
            outputs[0][i] = static_cast<T>(y.left());
            outputs[1][i] = static_cast<T>(y.right());
        }
    }

private:
    ResoParameter resolution_param{"bits", 1.0, 17.0, 17.0, 1};
    zem::ParameterFloatLog decimate_param{"Hz", 100.0, 40000.0, 40000.0, 1};

    pack step;
    pack inv_step;
    pack hold;
    pack prev;
    bool quantize = false;
    std::int32_t phase = 0;   // half-samples into the current hold
    std::int32_t period = 2;  // half-samples per hold, at least 2
    double samplerate = zem::default_sample_rate;

    void compute_grid() {
        double const r = resolution_param.value;
        double const steps = std::pow(2.0, r);
        step = pack(steps);
        inv_step = pack(1.0 / steps);
        quantize = r <= ResoParameter::bypass_above;
    }

    void compute_period() {
        double const f = (samplerate + samplerate) / decimate_param.value;
        auto const g = static_cast<std::int32_t>(f);
        // The boundary between g and g + 1 half-samples is their geometric mean.
        std::int32_t p = f > std::sqrt(g * (g + 1.0)) ? g + 1 : g;
        if (p <= 1) p = 2;
        period = p;
        phase &= ~std::int32_t{1};
    }

    // Nearest integer (ties to even under the block's rounding scope), per lane.
    // Scaled samples beyond the 32-bit range saturate and a NaN gives 0, where
    // the processor's own conversion would give INT32_MIN for all of them.
    static pack round_to_grid(pack scaled) noexcept {
        pack const ordered = scaled & (scaled == scaled);
        pack const bounded = zem::simd::min(zem::simd::max(ordered, pack(-2147483648.0)), pack(2147483647.0));
        return pack(_mm_cvtepi32_pd(_mm_cvtpd_epi32(bounded.raw())));
    }
};

}  // namespace Crusher
