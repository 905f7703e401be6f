// The LV2 edition's identity and port layout for a plug-in class: what the
// glue (zem/lv2/instance.hpp) connects and what the bundle's Turtle
// (zem/lv2/turtle.hpp) declares come from here, so the two cannot disagree.
//
// URIs and port indexes are stable for good: hosts store sessions and presets
// by them. The order is audio inputs, audio outputs, one control input per
// parameter in the host index order of the VST 2.4 build, then the latency
// output (plug-ins that report latency) and the time input (plug-ins that
// follow the host tempo).
#pragma once

#include <cstdint>

#include "zem/lv2/uris.hpp"
#include "zem/plugin.hpp"

namespace zem::lv2 {

inline constexpr std::uint32_t no_port = 0xFFFFFFFFu;

template <class P>
struct Ports {
    using Core = zem::Plugin<P>;

    static constexpr std::uint32_t num_inputs = static_cast<std::uint32_t>(Core::num_inputs);
    static constexpr std::uint32_t num_outputs = static_cast<std::uint32_t>(Core::num_outputs);
    static constexpr std::uint32_t num_controls = static_cast<std::uint32_t>(Core::num_params);

    static constexpr std::uint32_t first_input = 0;
    static constexpr std::uint32_t first_output = first_input + num_inputs;
    static constexpr std::uint32_t first_control = first_output + num_outputs;
    static constexpr std::uint32_t latency = Core::reports_latency ? first_control + num_controls : no_port;
    static constexpr std::uint32_t time =
        Core::follows_tempo ? first_control + num_controls + (Core::reports_latency ? 1u : 0u) : no_port;
    static constexpr std::uint32_t count =
        first_control + num_controls + (Core::reports_latency ? 1u : 0u) + (Core::follows_tempo ? 1u : 0u);

    static constexpr char const latency_symbol[] = "latency";
    static constexpr char const time_symbol[] = "time";
};

}  // namespace zem::lv2
