// Shared pieces of the reliability tests: the list of built plug-ins, random
// parameter settings that favour the edges of each range, a deterministic test
// signal that does not depend on how it is cut into blocks, and rendering.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "zem/host/host.hpp"
#include "zem/test/plugin_path.hpp"
#include "zem/test/plugins.hpp"
#include "zem/test/rig.hpp"

namespace reliability {

using zem::host::Buffers;
using zem::host::Instance;

// Every plug-in configured in this build.
inline std::vector<std::string> all_plugins() { return zem::test::built_plugins(); }

inline std::string plugin_path(std::string const& name) { return zem::test::plugin_path(name); }

// One normalized value per parameter, in host index order.
using Setting = std::vector<float>;

// Half of the draws land on the places where ranges end, paths switch off,
// enumerations change item and switches flip; the rest anywhere in [0, 1].
inline float random_normalized(std::mt19937& rng) {
    static constexpr float marks[] = {0.0f, 1.0f, 0.0005f, 0.001f, 0.0015f, 0.5f, 0.50001f, 0.999f, 0.9995f, 1e-7f};
    if (rng() % 2 == 0) return marks[rng() % (sizeof marks / sizeof marks[0])];
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

inline Setting random_setting(int params, std::mt19937& rng) {
    Setting s(static_cast<std::size_t>(params));
    for (float& v : s) v = random_normalized(rng);
    return s;
}

inline Setting uniform_setting(int params, float value) { return Setting(static_cast<std::size_t>(params), value); }

inline void apply_setting(Instance& plugin, Setting const& setting) {
    for (std::size_t k = 0; k < setting.size(); ++k) plugin.set_parameter(static_cast<int>(k), setting[k]);
}

inline std::string describe(Setting const& s) {
    std::ostringstream out;
    out.precision(9);
    out << "{";
    for (std::size_t k = 0; k < s.size(); ++k) out << (k ? ", " : "") << s[k];
    out << "}";
    return out.str();
}

// The test signal at frame n (counted from the start of a rendering): two sines
// and a little hash noise, about 0.5 peak. A function of n only, so any split
// into blocks feeds the same samples.
inline double test_sample(int channel, std::int64_t n) {
    std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(channel + 1);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 32;
    double const noise = static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    double const f = channel == 0 ? 220.0 : 331.0;
    return 0.4 * std::sin(6.283185307179586 * f * static_cast<double>(n) / 44100.0) + 0.1 * noise;
}

template <class T>
bool all_finite(Buffers<T> const& b, int frames) {
    for (int c = 0; c < b.channels(); ++c)
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(b[c][static_cast<std::size_t>(i)])) return false;
    return true;
}

template <class T>
bool all_finite(std::vector<T> const& v) {
    for (T x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Output channels, each a whole signal: what a rendering compares.
template <class T>
using Rendering = zem::test::Channels<T>;

// How a rendering is fed: block sizes in order (repeated until `frames` are done)
// and whether the host hands the input buffers as outputs too.
using Plan = zem::test::BlockPlan;

// The test signal on both inputs, frames 0 .. frames-1.
inline std::vector<std::vector<double>> test_signal(int frames) {
    std::vector<std::vector<double>> in(2, std::vector<double>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) in[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = test_sample(c, i);
    return in;
}

// Renders `frames` frames of the test signal through the instance.
template <class T>
Rendering<T> render(Instance& plugin, int frames, Plan const& plan) {
    return zem::test::render<T>(plugin, test_signal(frames), plan);
}

// A fresh instance at 44100 Hz, resumed, with `setting` applied (none: defaults).
inline std::unique_ptr<Instance> fresh(std::string const& name, Setting const& setting = {}) {
    auto plugin = std::make_unique<Instance>(plugin_path(name));
    plugin->set_sample_rate(44100.0f);
    plugin->resume();
    apply_setting(*plugin, setting);
    return plugin;
}

// Whether two fresh instances with the same setting render the same bits. One
// that draws a random number per instance (an ensemble that keeps instances from
// sweeping in lockstep) cannot be compared bit for bit across instances.
inline bool deterministic(std::string const& name, Setting const& setting = {}) {
    auto a = fresh(name, setting);
    auto b = fresh(name, setting);
    Plan const plan{{512}, false};
    return render<double>(*a, 8192, plan) == render<double>(*b, 8192, plan);
}

template <class T>
double max_difference(Rendering<T> const& a, Rendering<T> const& b) {
    double worst = 0.0;
    for (std::size_t c = 0; c < a.size() && c < b.size(); ++c)
        for (std::size_t i = 0; i < a[c].size() && i < b[c].size(); ++i) {
            double const d = std::fabs(static_cast<double>(a[c][i]) - static_cast<double>(b[c][i]));
            if (!(d <= worst)) worst = d;  // a NaN difference wins
        }
    return worst;
}

inline std::string test_name(::testing::TestParamInfo<std::string> const& info) {
    return zem::test::plugin_test_name(info);
}

}  // namespace reliability
