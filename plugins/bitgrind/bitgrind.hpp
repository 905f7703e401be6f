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
#include "zem/switches.hpp"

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
    static constexpr zem::Category category = zem::Category::distortion;
    static constexpr char const description[] = "Bit-depth reducer and sample-and-hold decimator";
};

namespace Crusher {

using zem::simd::pack;

// Bits, shown as "<off>" over the top of the range where the quantiser is bypassed.
class ResoParameter : public zem::ParameterFloatLinear {
public:
    using zem::ParameterFloatLinear::ParameterFloatLinear;

    void vstplugin_get_parameter_display(char* text, float n) const override { display_plain(text, norm2value(n)); }
    void display_plain(char* text, double bits) const override {
        if (bits > bypass_above)
            write_display(text, off_text);
        else
            show(text, bits);
    }
    bool text_to_plain(char const* text, double& x) const override {
        if (text && zem::detail::text_is(text, off_text)) {
            x = max;
            return true;
        }
        return ParameterFloatLinear::text_to_plain(text, x);
    }

    static constexpr double bypass_above = 16.0;

private:
    static constexpr char const off_text[] = "<off>";
};

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Bitgrind"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::resolution, "Resolution", &resolution_param},
                               {Params::decimate, "Decimate", &decimate_param}},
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
        // Round-to-nearest: the quantiser's ties go to even.
        zem::ScopedFlushToZeroRoundToNearest mode;
        zem::simd::with_isa(isa, [&] {
            zem::with_constants([&](auto quantizing) { run<quantizing>(inputs, outputs, frames); },
                                zem::flag{quantize});
        });
    }

private:
    ResoParameter resolution_param{"bits", 1.0, 17.0, 17.0, 1};
    zem::ParameterFloatLog decimate_param{"Hz", 100.0, 40000.0, 40000.0, 1};

    zem::simd::Isa const isa = zem::simd::best_isa();
    pack step;
    pack inv_step;
    pack hold;
    pack prev;
    bool quantize = false;
    std::int32_t phase = 0;   // half-samples into the current hold
    std::int32_t period = 2;  // half-samples per hold, at least 2
    double samplerate = zem::default_sample_rate;

    // The block runs on copies of the state and of the block's settings: the
    // output stores may alias any member (SSE vector types may alias anything),
    // which would otherwise reload every one of them each frame.
    template <bool Quantize, class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        T const* const in_l = inputs[0];
        T const* const in_r = inputs[1];
        T* const out_l = outputs[0];
        T* const out_r = outputs[1];
        pack const half(0.5);
        pack const scale = step;
        pack const unscale = inv_step;
        std::int32_t const p = period;
        pack h = hold;
        pack last = prev;
        std::int32_t ph = phase;

        // One half-sample of the hold clock: the next phase modulo the period.
        // Once the phase is inside [0, period) the modulo is a compare: the
        // integer division it replaces stood twice in every frame's chain.
        auto tick = [p](std::int32_t x) noexcept { return x + 1 == p ? 0 : x + 1; };

        unsigned long i = 0;
        if (ph >= p && frames > 0) {
            // A shorter period set since the last block can leave the phase
            // beyond it: the first wrap takes the full modulo, as it always did.
            pack x = pack::load(in_l, in_r, 0);
            if constexpr (Quantize) x = round_to_grid(x * scale) * unscale;
            ph = (ph + 1) % p;
            if (ph == 0) h = (last + x) * half;
            pack const y = h;
            last = x;
            ph = tick(ph);
            y.store(out_l, out_r, 0);
            i = 1;
        }
        T const* const rest_in[2] = {in_l + i, in_r + i};
        T* const rest_out[2] = {out_l + i, out_r + i};
        zem::simd::for_each_frame(rest_in, rest_out, frames - i, [&](pack x) ZEM_ALWAYS_INLINE {
            // quantise
            if constexpr (Quantize) x = round_to_grid(x * scale) * unscale;
            // hold: a new one starts on this frame's boundary or half-way before it
            if (ph == 0) h = last;
            ph = tick(ph);
            if (ph == 0) h = (last + x) * half;
            pack const y = h;
            last = x;
            ph = tick(ph);
            return y;
        });
        hold = h;
        prev = last;
        phase = ph;
    }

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
