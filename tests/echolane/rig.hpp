// Drives the built Echolane library through the host library, as a host does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zem/host/host.hpp"
#include "zem/test/plugin_path.hpp"

namespace echolane_test {

// Host parameter indexes (table positions, not identifiers).
enum Index : int {
    kBase = 0,
    kFactorL,
    kFactorR,
    kLink,
    kFeedback,
    kLowCut,
    kHighCut,
    kModDepth,
    kModWave,
    kModRate,
    kModStereo,
    kInput,
    kPingPong,
    kWidth,
    kDry,
    kWet,
};

enum class Precision { single, dual };

inline std::ostream& operator<<(std::ostream& out, Precision p) {
    return out << (p == Precision::single ? "float" : "double");
}

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
};

class Rig {
public:
    // rate 0: the host never sends a sample rate.
    explicit Rig(float rate = 44100.0f) : inst(zem::test::plugin_path("Echolane")) {
        if (rate > 0.0f) inst.set_sample_rate(rate);
    }

    zem::host::Instance inst;

    // Text entry stores the typed value exactly (enumerations take the item's index).
    void set(int index, std::string const& text) {
        ASSERT_EQ(inst.string_to_parameter(index, text), 1) << "index " << index << " text " << text;
    }
    void set_switch(int index, bool on) { inst.set_parameter(index, on ? 1.0f : 0.0f); }

    // Dry at the bottom of its travel: only the echoes come out.
    void wet_only() { set(kDry, "-36"); }

    void use_tempo(std::optional<double> bpm) {
        set(kBase, "1");
        inst.host().set_tempo(bpm);
    }

    // One empty block fixes the delay target, a resume puts the smoothing on it:
    // from here the delay is exact to the frame, as after a host's start-up.
    void settle() {
        block<float>(0);
        inst.resume();
    }

    // An empty block, through the host's real buffers.
    template <class T>
    void block(int frames) {
        T in_l = 0, in_r = 0, out_l = 0, out_r = 0;
        T* in[2] = {&in_l, &in_r};
        T* out[2] = {&out_l, &out_r};
        if constexpr (std::is_same_v<T, double>)
            inst.process_double(in, out, frames);
        else
            inst.process(in, out, frames);
    }

    template <class T>
    Stereo run_as(std::vector<double> const& left, std::vector<double> const& right, int block_size) {
        int const frames = static_cast<int>(left.size());
        Stereo out{std::vector<double>(left.size()), std::vector<double>(left.size())};
        for (int start = 0; start < frames; start += block_size) {
            int const n = std::min(block_size, frames - start);
            zem::host::Buffers<T> in(2, n), o(2, n);
            for (int i = 0; i < n; ++i) {
                in[0][i] = static_cast<T>(left[start + i]);
                in[1][i] = static_cast<T>(right[start + i]);
            }
            inst.process(in, o);
            for (int i = 0; i < n; ++i) {
                out.left[start + i] = o[0][i];
                out.right[start + i] = o[1][i];
            }
        }
        return out;
    }

    // Small blocks, as hosts at low latency send them.
    Stereo run(Precision p, std::vector<double> const& left, std::vector<double> const& right, int block_size = 64) {
        return p == Precision::dual ? run_as<double>(left, right, block_size)
                                    : run_as<float>(left, right, block_size);
    }
};

inline std::vector<double> impulse(std::size_t frames, double height = 1.0, std::size_t at = 0) {
    std::vector<double> x(frames, 0.0);
    if (at < frames) x[at] = height;
    return x;
}

// Index of the first sample whose magnitude exceeds `floor`, or -1.
inline long first_above(std::vector<double> const& x, double floor = 1e-9) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] > floor || x[i] < -floor) return static_cast<long>(i);
    return -1;
}

inline std::vector<std::uint8_t> program_chunk(std::vector<std::pair<std::uint32_t, double>> doubles,
                                               std::vector<std::pair<std::uint32_t, std::int32_t>> ints) {
    std::vector<std::uint8_t> b;
    auto put = [&b](void const* p, std::size_t n) {
        auto const* c = static_cast<std::uint8_t const*>(p);
        b.insert(b.end(), c, c + n);
    };
    std::uint32_t const magic = 0x2A436061;
    std::uint64_t const id = 0xB493FA03;
    std::uint32_t const version = 0;
    put(&magic, 4);
    put(&id, 8);
    put(&version, 4);
    b.push_back(0x03);
    b.push_back('x');
    b.push_back(0x00);
    for (auto const& [key, v] : doubles) {
        b.push_back(0x01);
        put(&key, 4);
        put(&v, 8);
    }
    for (auto const& [key, v] : ints) {
        b.push_back(0x10);
        put(&key, 4);
        put(&v, 4);
    }
    b.push_back(0x00);
    b.push_back(0x00);
    return b;
}

}  // namespace echolane_test
