// The benchmark's LV2 host: one instance of a plug-in's LV2 build, set up as a
// host sets one up (the bundle's Turtle read through liblilv for the ports,
// the library opened with dlopen, lv2_descriptor, instantiate with urid:map,
// every port connected, the state restored, activate) and then run by the
// descriptor's run() and nothing else, so that a timing holds the plug-in's
// cost and the format's, not a host library's.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

namespace zem::bench {

// What the time port carries on each run: an empty sequence, or a
// time:Position (speed, frame, bar, beat, metre and tempo, as hosts send it).
enum class TimeEvents { none, position };

class Lv2Driver {
public:
    // The plug-in `name` of the bundle <bundles>/<name>.lv2 at `rate`, its
    // state restored from `bank` (a VST 2.4 bank chunk: the LV2 build's state
    // holds the same bytes) and activated. Throws std::runtime_error.
    Lv2Driver(std::string const& bundles, std::string const& name, double rate, std::vector<std::uint8_t> const& bank);
    ~Lv2Driver();
    Lv2Driver(Lv2Driver const&) = delete;

    // Whether the bundle declares a time port (an atom input that takes
    // time:Position); false when there is no such plug-in.
    static bool has_time_port(std::string const& bundles, std::string const& name);
    Lv2Driver& operator=(Lv2Driver const&) = delete;

    int num_inputs() const noexcept { return static_cast<int>(audio_in_.size()); }
    int num_outputs() const noexcept { return static_cast<int>(audio_out_.size()); }
    // Connects the audio ports, once: the buffers stay where they are.
    void connect_audio(float* const* inputs, float* const* outputs);

    // The value a host writes to the control port of the parameter called
    // `name` (its lv2:name); throws when there is none. `range` gets the
    // port's minimum and maximum.
    float* control(std::string const& name, float range[2]);

    bool has_time_port() const noexcept { return time_port_; }
    void set_time_events(TimeEvents events);

    // One run() of `frames`, the time port's sequence written first as a host
    // writes it before every run.
    void run(std::uint32_t frames) noexcept {
        if (time_port_) write_time();
        descriptor_->run(handle_, frames);
    }

private:
    struct Map;
    std::unique_ptr<Map> map_;
    void* library_ = nullptr;
    LV2_Descriptor const* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    std::vector<std::uint32_t> audio_in_, audio_out_;
    struct Control {
        std::string name;
        std::uint32_t index;
        float minimum, maximum;
    };
    std::vector<Control> controls_;
    std::vector<float> values_;          // one per port: controls' values, the latency's sink
    std::vector<std::uint64_t> time_;    // the time port's buffer, 8-byte aligned
    std::vector<std::uint64_t> events_;  // what each run copies into it
    std::size_t event_bytes_ = 0;
    bool time_port_ = false;

    void write_time() noexcept { std::memcpy(time_.data(), events_.data(), event_bytes_); }
};

}  // namespace zem::bench
