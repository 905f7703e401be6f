// Bandfork: splits a stereo input into two or three bands on separate output
// pairs (low 0/1, mid or high 2/3, high 4/5) that sum back to a flat magnitude.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "zem/fpu.hpp"
#include "zem/plugin.hpp"
#include "zem/simd.hpp"
#include "zem/switches.hpp"

namespace BandFork {
class Plugin;
}

template <>
struct zem::plugin_traits<BandFork::Plugin> {
    enum Params : std::int32_t { freq1 = 0, freq2 = 1 };
    static constexpr std::size_t num_params = 2;
    static constexpr std::size_t num_programs = 8;
    static constexpr std::int32_t num_outputs = 6;
    static constexpr std::uint32_t unique_id = 0xB493FA09;
    static constexpr zem::Category category = zem::Category::splitter;
    static constexpr char const description[] = "Splits a stereo signal into two or three phase-matched bands on three stereo outputs";
    static constexpr std::array<char const*, 6> output_names{"Low L", "Low R", "Mid L", "Mid R", "High L", "High R"};
};

namespace BandFork {

using zem::simd::pack;

// Highest design frequency as a fraction of Nyquist (0.4999 of the sample rate).
// Both ranges reach 22000 Hz, at or beyond Nyquist below 44 kHz, where the
// prewarped sections would lose stability; there the crossover sits just below.
inline constexpr double max_design_ratio = 0.9998;

struct CrossoverCoeffs {
    double a;  // pole coefficient of both first-order sections
    double g;  // input gain of the cascade
    double q;  // rebuilds twice the first-order low-pass from the first section
    double t;  // 2K, from which the matching all-pass is derived
};

// Second-order Linkwitz-Riley pair from bilinear first-order sections,
// prewarped to f. rate_factor is 2 / sample rate.
inline CrossoverCoeffs design_crossover(double f, double rate_factor) {
    double const ratio = std::min(rate_factor * f, max_design_ratio);
    double const k = std::tan(1.5707963267948966 * ratio);
    double const t = k + k;
    double const d = 1.0 / (t + 2.0);
    double const m = d * t;  // K / (K + 1), the first-order low-pass's numerator gain
    return {d * (t - 2.0), m * m, 2.0 / m, t};
}

// low = (first-order low-pass)^2, high = -(first-order high-pass)^2; low + high
// is the all-pass (a + z^-1) / (1 + a z^-1).
struct Crossover {
    pack a, g, q;
    pack s1, s2;

    struct Bands {
        pack low, high;
    };

    void set(CrossoverCoeffs const& c) noexcept {
        a = pack(c.a);
        g = pack(c.g);
        q = pack(c.q);
    }

    Bands operator()(pack u) noexcept {
        pack const v = g * u;
        pack const y = v + s1;
        s1 = v - a * y;
        pack const low = y + s2;
        s2 = y - a * low;
        return {low, (q * y - low) - u};
    }

    void reset() noexcept { s1 = s2 = pack(); }
};

class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Bandfork"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::freq1, "Splite Freq 1", &freq1_param},
                               {Params::freq2, "Splite Freq 2", &freq2_param}},
                              host) {
        initialize();
    }

    // Coefficients only: a crossover sweep keeps the filter memories.
    void on_param_value_changed(Params id) {
        switch (id) {
        case Params::freq1: design_lower(); break;
        case Params::freq2: design_upper(); break;
        }
    }

    void set_samplerate(unsigned int rate) {
        rate_factor = 2.0 / static_cast<double>(rate);
        design_lower();
        design_upper();
    }

    void on_resume() noexcept {
        xover1.reset();
        xover2.reset();
        allpass_state = pack();
    }

    // Each frame's inputs are read before any of its outputs is written, so the
    // host may hand the same buffers for both.
    template <class T>
    void process(T** inputs, T** outputs, unsigned long frames) noexcept {
        zem::ScopedFlushToZero ftz;
        // Read once: a block is split one way from its first frame to its last.
        zem::simd::with_isa(isa, [&] {
            zem::with_constants([&](auto three) { run<three>(inputs, outputs, frames); }, zem::flag{three_band});
        });
    }

private:
    zem::ParameterFloatLog freq1_param{"Hz", 20.0, 22000.0, 300.0, 1};
    zem::ParameterFloatLog freq2_param{"Hz", 20.0, 22000.0, 22000.0, 1};

    zem::simd::Isa const isa = zem::simd::best_isa();
    Crossover xover1;
    Crossover xover2;
    pack allpass_coeff;
    pack allpass_state;
    bool three_band = false;
    double rate_factor = 2.0 / zem::default_sample_rate;

    // The block runs on copies of the filters: the output stores may alias any
    // member (SSE vector types may alias anything), which would otherwise store
    // and reload every state word each frame, inside each recursion.
    template <bool Three, class T>
    void run(T** inputs, T** outputs, unsigned long frames) noexcept {
        Crossover lower = xover1;
        Crossover upper = xover2;
        pack const ap_coeff = allpass_coeff;
        pack ap_state = allpass_state;
        zem::simd::for_each_frame<3>(inputs, outputs, frames, [&](pack x) ZEM_ALWAYS_INLINE {
            auto const [l1, h1] = lower(x);
            if constexpr (Three) {
                // The low band takes the upper crossover's phase so that all
                // three bands sum flat.
                pack const z = ap_coeff * l1 + ap_state;
                ap_state = l1 - ap_coeff * z;
                auto const [m, t] = upper(h1);
                return std::array<pack, 3>{z, m, t};
            } else {
                // xover2 and the all-pass are left as they were.
                return std::array<pack, 3>{l1, h1, pack()};
            }
        });
        // Only the state goes back; the coefficients are the hooks' to set.
        xover1.s1 = lower.s1;
        xover1.s2 = lower.s2;
        if constexpr (Three) {
            xover2.s1 = upper.s1;
            xover2.s2 = upper.s2;
            allpass_state = ap_state;
        }
    }

    void design_lower() { xover1.set(design_crossover(freq1_param.value, rate_factor)); }

    void design_upper() {
        // The top 0.1 % of the control's travel (from about 21846 Hz) is the
        // two-band position.
        three_band = static_cast<double>(freq2_param.get_nvalue()) < 0.999;
        CrossoverCoeffs const c = design_crossover(freq2_param.value, rate_factor);
        xover2.set(c);
        allpass_coeff = pack((c.t - 2.0) / (c.t + 2.0));
    }
};

}  // namespace BandFork
