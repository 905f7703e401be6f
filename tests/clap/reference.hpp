// The VST 2.4 build as the reference the CLAP build must match: settings given
// as display texts reach both builds as the same stored values, and both render
// the same signal in the same blocks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap_rig.hpp"
#include "zem/host/host.hpp"

namespace zem::clap_test {

using Setting = std::pair<std::string, std::string>;  // parameter name, text as the display shows it

struct Settings {
    std::string label;
    std::vector<Setting> values;
    std::optional<double> tempo;  // none: no time information
};

// A few characteristic settings per plug-in.
std::vector<Settings> settings_for(std::string const& plugin);

// Both builds at the settings: the CLAP plain value is what its text entry
// reads from the text, and the VST 2.4 build stores the same (by its text entry
// for continuous values, by the item's position for stepped ones). Checks that
// both took it and show the same text.
struct PlainSetting {
    clap::clap_id id;
    double value;
};
std::vector<PlainSetting> apply_settings(Plugin& clap, zem::host::Instance& vst, std::vector<Setting> const& values);

// A stereo test signal: a few sines and deterministic noise, then an impulse.
std::vector<std::vector<double>> test_signal(std::size_t frames);

// The output channels of a render, every port in order.
template <class T>
using Channels = std::vector<std::vector<T>>;

// The VST 2.4 build renders `input` in blocks of `block` frames.
template <class T>
Channels<T> render_vst(zem::host::Instance& vst, std::vector<std::vector<double>> const& input, std::size_t block);

// The CLAP build renders the same, the settings sent as events at frame 0 of the
// first block (or, with `at` > 0, in the first block at that frame).
template <class T>
Channels<T> render_clap(Plugin& clap, std::vector<std::vector<double>> const& input, std::size_t block,
                        std::vector<PlainSetting> const& settings, std::optional<double> tempo,
                        std::uint32_t at = 0);

}  // namespace zem::clap_test
