// The steps that show how a plug-in behaves: its texts, and renderings at a few
// settings, each reduced to a line. The helper program runs them on a plug-in
// loaded alone in its own process; the coexistence test runs them with every
// library of the suite loaded side by side, and the lines must match.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "rig.hpp"

namespace reliability::coexistence {

constexpr int steps = 6;

inline std::uint64_t fnv1a(void const* data, std::size_t size, std::uint64_t h = 0xcbf29ce484222325u) {
    auto const* p = static_cast<unsigned char const*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3u;
    return h;
}

template <class T>
std::uint64_t digest(Rendering<T> const& r) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (auto const& channel : r) h = fnv1a(channel.data(), channel.size() * sizeof(T), h);
    return h;
}

inline Setting step_setting(int step, int params) {
    switch (step) {
    case 1: return {};
    case 2: return uniform_setting(params, 0.0f);
    case 3: return uniform_setting(params, 1.0f);
    default: {
        std::mt19937 rng(0x5EED0100u + static_cast<unsigned>(step));
        return random_setting(params, rng);
    }
    }
}

// Step 0: every text the host reads; steps 1 to 5: a rendering at one setting
// (defaults, all 0, all 1, two random ones) in float and double, and the chunk.
inline std::string run_step(Instance& plugin, int step) {
    std::ostringstream line;
    if (step == 0) {
        line << plugin.effect_name() << '|' << plugin.vendor_string() << '|' << plugin.product_string() << '|'
             << plugin.unique_id() << '|' << plugin.num_params() << '|' << plugin.num_outputs();
        for (int k = 0; k < plugin.num_params(); ++k)
            line << '|' << plugin.param_name(k) << ':' << plugin.param_label(k) << ':' << plugin.param_display(k);
        return line.str();
    }
    plugin.set_sample_rate(step % 2 ? 44100.0f : 96000.0f);
    plugin.resume();
    apply_setting(plugin, step_setting(step, plugin.num_params()));
    std::vector<std::uint8_t> const chunk = plugin.get_chunk(false);
    line << std::hex << digest(render<float>(plugin, 6000, {{480}, false})) << ' '
         << digest(render<double>(plugin, 6000, {{1024}, false})) << ' ' << fnv1a(chunk.data(), chunk.size());
    for (int k = 0; k < plugin.num_params(); ++k) line << ' ' << plugin.param_display(k);
    return line.str();
}

}  // namespace reliability::coexistence
