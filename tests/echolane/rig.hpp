// Drives the built Echolane library through the test rig, as a host does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zem/test/precision.hpp"
#include "zem/test/rig.hpp"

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

using zem::test::Precision;

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
};

class Rig : public zem::test::Rig {
public:
    // rate 0: the host never sends a sample rate.
    explicit Rig(float rate = 44100.0f) : zem::test::Rig("Echolane", rate) {}

    void set_switch(int index, bool on) { set_normalized(index, on ? 1.0f : 0.0f); }

    // Dry at the bottom of its travel: only the echoes come out.
    void wet_only() { set(kDry, "-36"); }

    void use_tempo(std::optional<double> bpm) {
        set(kBase, "1");
        instance().host().set_tempo(bpm);
    }

    // One empty block fixes the delay target, a resume puts the smoothing on it:
    // from here the delay is exact to the frame, as after a host's start-up.
    void settle() {
        empty_block<float>();
        instance().resume();
    }

    // Small blocks, as hosts at low latency send them.
    Stereo run(Precision p, std::vector<double> const& left, std::vector<double> const& right, int block_size = 64) {
        zem::test::Channels<double> out = render(p, {left, right}, block_size);
        return {std::move(out[0]), std::move(out[1])};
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
