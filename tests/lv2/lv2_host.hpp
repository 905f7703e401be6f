// A small LV2 host for the tests: finds the build's bundles through liblilv,
// instantiates them as a host does (lilv loads the library and calls
// lv2_descriptor), connects every port to buffers it owns, and reaches the
// descriptor and the state interface directly for what a host may do wrong.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

namespace zem::test::lv2 {

// The folder the LV2 bundles are built into.
std::string bundle_dir();
// <bundle_dir>/<Name>.lv2/<Name>.so
std::string library_path(std::string const& name);
std::string plugin_uri(std::string const& name);

// A URID map; every URI gets the next number, from 1.
class UridMap {
public:
    UridMap();
    UridMap(UridMap const&) = delete;
    UridMap& operator=(UridMap const&) = delete;
    LV2_URID map(char const* uri);
    LV2_Feature const* feature() const noexcept { return &feature_; }

private:
    std::vector<std::string> uris_;
    LV2_URID_Map data_;
    LV2_Feature feature_;
};

enum class PortKind { audio_in, audio_out, control_in, control_out, atom_in, other };

struct ScalePoint {
    std::string label;
    float value = 0.0f;
};

struct PortInfo {
    std::uint32_t index = 0;
    PortKind kind = PortKind::other;
    std::string symbol;
    std::string name;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float default_value = 0.0f;
    std::vector<ScalePoint> scale_points;
    bool toggled = false;
    bool optional = false;
};

// The bundles as lilv reads them: the build's folder only.
class World {
public:
    static World& get();
    LilvWorld* world() noexcept { return world_; }
    LilvPlugin const* plugin(std::string const& name);
    std::vector<PortInfo> ports(LilvPlugin const* plugin);

private:
    World();
    LilvWorld* world_;
};

// A state as properties by key: what save() stored, what restore() retrieves.
struct Property {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> bytes;
};
using State = std::map<std::uint32_t, Property>;

struct Features {
    bool map = true;  // offer urid:map
};

// One instance with every port connected: controls to values (their defaults),
// the latency output to a float, the time port to an atom sequence filled by
// send_position(), audio to the blocks given to process().
class Plugin {
public:
    Plugin(std::string const& name, double rate, Features features = {});
    ~Plugin();
    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;

    bool instantiated() const noexcept { return instance_ != nullptr; }
    LV2_Descriptor const* descriptor() const noexcept;
    LV2_Handle handle() const noexcept;
    LV2_State_Interface const* state_interface() const noexcept;
    UridMap& urids() noexcept { return map_; }

    std::vector<PortInfo> const& ports() const noexcept { return ports_; }
    std::size_t num_controls() const noexcept { return controls_.size(); }
    PortInfo const& control_info(std::size_t k) const { return ports_[controls_[k]]; }
    // The control input named `name` (its lv2:name), or throws.
    std::size_t control(std::string const& name) const;
    void set_control(std::size_t k, float value) { values_[controls_[k]] = value; }
    float control_value(std::size_t k) const { return values_[controls_[k]]; }
    int num_audio_inputs() const noexcept { return static_cast<int>(audio_in_.size()); }
    int num_audio_outputs() const noexcept { return static_cast<int>(audio_out_.size()); }
    std::optional<float> latency() const;
    std::optional<std::uint32_t> time_port() const noexcept { return time_port_; }

    // The time port's sequence for the next run(): positions carrying a tempo
    // as atom:Float, atom:Double, atom:Int or atom:Long, or none at all.
    enum class Number { float32, float64, int32, int64 };
    void send_position(std::optional<double> bpm, Number type = Number::float32);
    void clear_events();

    void connect(std::uint32_t port, void* data);
    void activate();
    void deactivate();
    // Runs `frames` with the audio ports connected to these channels.
    void run(float* const* inputs, float* const* outputs, std::uint32_t frames);
    void run(std::uint32_t frames);  // audio as connected before

    LV2_State_Status save(State& state);
    LV2_State_Status restore(State const& state);
    // The bank chunk and program of a saved state.
    std::vector<std::uint8_t> bank(State const& state);
    std::optional<std::int32_t> program(State const& state);
    // A state of the bank chunk and, when given, a program index.
    State make_state(std::vector<std::uint8_t> const& bank, std::optional<std::int32_t> program);

private:
    UridMap map_;
    std::vector<LV2_Feature const*> features_;
    LilvInstance* instance_ = nullptr;
    std::vector<PortInfo> ports_;
    std::vector<std::size_t> controls_;  // indexes into ports_ of the control inputs
    std::vector<std::uint32_t> audio_in_;
    std::vector<std::uint32_t> audio_out_;
    std::vector<float> values_;  // one per port; controls' values, control outputs' sink
    std::optional<std::uint32_t> time_port_;
    std::vector<std::uint64_t> sequence_;  // 8-byte aligned atom sequence
};

// Channels of frames.
using Audio = std::vector<std::vector<float>>;

// Runs `input` through the instance in blocks of at most `block` frames. When
// `tempo` is given, the first run's sequence carries a position with it.
Audio render(Plugin& plugin, Audio const& input, std::uint32_t block);

}  // namespace zem::test::lv2
