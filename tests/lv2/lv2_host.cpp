/*
 * Loads the build's LV2 bundles through one process-wide lilv world that searches only the bundle
 * folder, turns each plug-in's ports into PortInfo records, and wraps one instance in Plugin.
 * Plugin reads the ports before instantiating, gives each control input its Turtle default, then
 * connects control ports and the atom input to storage it owns; audio ports are connected again on
 * every run. Time information goes into an atom sequence that send_position appends to and
 * clear_events empties. render feeds audio in blocks and clears the events after the first one.
 * State save and restore pass a std::map through the plug-in's state interface.
 */
#include "lv2_host.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#ifndef ZEM_LV2_DIR
#error "ZEM_LV2_DIR is not defined"
#endif

namespace zem::test::lv2 {

std::string bundle_dir() { return ZEM_LV2_DIR; }

std::string library_path(std::string const& name) { return bundle_dir() + "/" + name + ".lv2/" + name + ".so"; }

// The URI is a fixed prefix followed by the name lowercased byte by byte, so "Echolane" ends in
// "echolane"; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string plugin_uri(std::string const& name) {
    std::string uri = "urn:kelderwick:lv2:";
    for (char c : name) uri.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return uri;
}

// ---- UridMap ----

UridMap::UridMap() {
    // The handle points at this object so that the captureless lambda can call back into map();
    // this is why copying is deleted, since a copy's handle would still point at the original.
    data_.handle = this;
    data_.map = [](LV2_URID_Map_Handle h, char const* uri) { return static_cast<UridMap*>(h)->map(uri); };
    feature_.URI = LV2_URID__map;
    feature_.data = &data_;
}

// A linear search by content; a URID is the position plus one, so 0 is never handed out. The first
// URI mapped gets 1, mapping it again returns 1, and the next new URI gets 2.
LV2_URID UridMap::map(char const* uri) {
    auto const it = std::find(uris_.begin(), uris_.end(), uri);
    if (it != uris_.end()) return static_cast<LV2_URID>(it - uris_.begin() + 1);
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

// ---- World ----

World& World::get() {
    // Created on first use and never freed, so every Plugin in the process shares one loaded
    // world.
    static World world;
    return world;
}

World::World() : world_(lilv_world_new()) {
    LilvNode* path = lilv_new_string(world_, bundle_dir().c_str());
    // The path must be set before lilv_world_load_all, so that only bundles from the build folder
    // are loaded.
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world_);
}

LilvPlugin const* World::plugin(std::string const& name) {
    LilvNode* uri = lilv_new_uri(world_, plugin_uri(name).c_str());
    LilvPlugin const* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    // A missing plug-in throws instead of returning null.
    if (!p) throw std::runtime_error("no LV2 plug-in " + plugin_uri(name) + " in " + bundle_dir());
    return p;
}

namespace {

// Falls back when the node is absent or not numeric; an undeclared default, minimum or maximum
// therefore reads as 0.
float number(LilvNode const* node, float otherwise) {
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : otherwise;
}

}  // namespace

// Classifies ports by class: an input audio or control port becomes an _in kind, any other audio
// or control port becomes an _out kind, and only an input atom port becomes atom_in; every other
// port stays PortKind::other. The URI nodes made here are freed once every port has been read.
std::vector<PortInfo> World::ports(LilvPlugin const* plugin) {
    auto const uri = [this](char const* u) { return lilv_new_uri(world_, u); };
    LilvNode* audio = uri(LV2_CORE__AudioPort);
    LilvNode* control = uri(LV2_CORE__ControlPort);
    LilvNode* input = uri(LV2_CORE__InputPort);
    LilvNode* atom = uri(LV2_ATOM__AtomPort);
    LilvNode* toggled = uri(LV2_CORE__toggled);
    LilvNode* optional = uri(LV2_CORE__connectionOptional);
    std::vector<PortInfo> out;
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        LilvPort const* port = lilv_plugin_get_port_by_index(plugin, i);
        PortInfo info;
        info.index = i;
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        LilvNode* name = lilv_port_get_name(plugin, port);
        // A port may have no name, in which case the name is left empty.
        info.name = name ? lilv_node_as_string(name) : "";
        lilv_node_free(name);
        bool const in = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio))
            info.kind = in ? PortKind::audio_in : PortKind::audio_out;
        else if (lilv_port_is_a(plugin, port, control))
            info.kind = in ? PortKind::control_in : PortKind::control_out;
        else if (lilv_port_is_a(plugin, port, atom) && in)
            info.kind = PortKind::atom_in;
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        // Each of the three nodes may come back null; number() handles that case, and freeing
        // happens only after the values have been copied.
        lilv_port_get_range(plugin, port, &def, &min, &max);
        info.default_value = number(def, 0.0f);
        info.minimum = number(min, 0.0f);
        info.maximum = number(max, 0.0f);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        // Null when the port declares no scale points.
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH (scale_points, it, points) {
                LilvScalePoint const* p = lilv_scale_points_get(points, it);
                info.scale_points.push_back(
                    {lilv_node_as_string(lilv_scale_point_get_label(p)), lilv_node_as_float(lilv_scale_point_get_value(p))});
            }
            lilv_scale_points_free(points);
        }
        info.toggled = lilv_port_has_property(plugin, port, toggled);
        info.optional = lilv_port_has_property(plugin, port, optional);
        out.push_back(std::move(info));
    }
    for (LilvNode* n : {audio, control, input, atom, toggled, optional}) lilv_node_free(n);
    return out;
}

// ---- Plugin ----

Plugin::Plugin(std::string const& name, double rate, Features features) {
    // The ports are read before instantiation so that the size of values_ and the defaults are
    // known; values_ has one slot per port index, so values_[p.index] is valid for every port.
    World& world = World::get();
    LilvPlugin const* plugin = world.plugin(name);
    ports_ = world.ports(plugin);
    values_.assign(ports_.size(), 0.0f);
    // 1024 64-bit words give an 8-byte-aligned buffer of 8192 bytes, which is the space
    // send_position writes into.
    sequence_.assign(1024, 0);
    // urid:map is offered only when requested (Features{false} makes a host without it), and the
    // list is null-terminated as LV2 requires.
    if (features.map) features_.push_back(map_.feature());
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(plugin, rate, features_.data());
    for (PortInfo const& p : ports_) {
        switch (p.kind) {
        case PortKind::audio_in: audio_in_.push_back(p.index); break;
        case PortKind::audio_out: audio_out_.push_back(p.index); break;
        case PortKind::control_in:
            controls_.push_back(p.index);
            // Each control starts at its bundle default, so any setting a test leaves alone runs
            // with the value the Turtle declares.
            values_[p.index] = p.default_value;
            break;
        case PortKind::atom_in: time_port_ = p.index; break;
        default: break;
        }
    }
    // Runs before the instance check because it needs only map_ and the buffer.
    clear_events();
    // When instantiation fails, nothing is connected and instantiated() reports false.
    if (!instance_) return;
    for (PortInfo const& p : ports_) {
        // Control outputs are also connected into values_, so latency() reads whatever the plug-in
        // writes there.
        if (p.kind == PortKind::control_in || p.kind == PortKind::control_out) connect(p.index, &values_[p.index]);
        if (p.kind == PortKind::atom_in) connect(p.index, sequence_.data());
    }
}

Plugin::~Plugin() {
    if (instance_) lilv_instance_free(instance_);
}

LV2_Descriptor const* Plugin::descriptor() const noexcept {
    return instance_ ? lilv_instance_get_descriptor(instance_) : nullptr;
}

LV2_Handle Plugin::handle() const noexcept { return instance_ ? lilv_instance_get_handle(instance_) : nullptr; }

LV2_State_Interface const* Plugin::state_interface() const noexcept {
    return instance_ ? static_cast<LV2_State_Interface const*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface))
                     : nullptr;
}

// Returns the position in controls_, which is the index set_control and control_value take, not
// the port index; the first control with that name wins.
std::size_t Plugin::control(std::string const& name) const {
    for (std::size_t k = 0; k < controls_.size(); ++k)
        if (ports_[controls_[k]].name == name) return k;
    throw std::runtime_error("no control named " + name);
}

// The latency port is found by its symbol among the control outputs; without one the result is
// nullopt.
std::optional<float> Plugin::latency() const {
    for (PortInfo const& p : ports_)
        if (p.kind == PortKind::control_out && p.symbol == "latency") return values_[p.index];
    return std::nullopt;
}

namespace {

// Copies raw bytes to a byte offset inside the word buffer and advances the offset; callers must
// stay within the 8192 bytes.
void put(std::vector<std::uint64_t>& words, std::size_t& bytes, void const* data, std::size_t size) {
    std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + bytes, data, size);
    bytes += size;
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
void pad(std::size_t& bytes) { bytes = (bytes + 7u) & ~std::size_t{7u}; }

}  // namespace

void Plugin::clear_events() {
    std::fill(sequence_.begin(), sequence_.end(), 0);
    LV2_Atom_Sequence seq{};
    // An atom's size counts the bytes after its header, so a size equal to the sequence body alone
    // means the sequence holds no events.
    seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq.atom.type = map_.map(LV2_ATOM__Sequence);
    std::memcpy(sequence_.data(), &seq, sizeof seq);
}

void Plugin::send_position(std::optional<double> bpm, Number type) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
    // Writing starts at the end of the current events; after clear_events this is 8 + 8 = 16.
    // Calling it twice without clearing appends a second event.
    std::size_t bytes = sizeof(LV2_Atom) + seq->atom.size;  // append after the events there

    std::size_t const event_start = bytes;
    LV2_Atom_Event event{};
    event.time.frames = 0;
    event.body.type = map_.map(LV2_ATOM__Object);
    put(sequence_, bytes, &event, sizeof event);
    // An id of 0 makes the object blank.
    LV2_Atom_Object_Body object{0, map_.map(LV2_TIME__Position)};
    put(sequence_, bytes, &object, sizeof object);

    auto const property = [&](char const* key, std::uint32_t value_type, void const* value, std::uint32_t size) {
        LV2_Atom_Property_Body p{};
        p.key = map_.map(key);
        p.value.size = size;
        p.value.type = value_type;
        put(sequence_, bytes, &p, sizeof p);
        put(sequence_, bytes, value, size);
        pad(bytes);
    };
    // Speed 1 is written on every call; without a bpm the position carries only this property.
    float const speed = 1.0f;
    property(LV2_TIME__speed, map_.map(LV2_ATOM__Float), &speed, sizeof speed);
    if (bpm) {
        switch (type) {
        case Number::float32: {
            float const v = static_cast<float>(*bpm);
            property(LV2_TIME__beatsPerMinute, map_.map(LV2_ATOM__Float), &v, sizeof v);
            break;
        }
        case Number::float64: property(LV2_TIME__beatsPerMinute, map_.map(LV2_ATOM__Double), &*bpm, sizeof(double)); break;
        case Number::int32: {
            // Integer types truncate toward zero, so 120.5 is sent as 120.
            auto const v = static_cast<std::int32_t>(*bpm);
            property(LV2_TIME__beatsPerMinute, map_.map(LV2_ATOM__Int), &v, sizeof v);
            break;
        }
        case Number::int64: {
            auto const v = static_cast<std::int64_t>(*bpm);
            property(LV2_TIME__beatsPerMinute, map_.map(LV2_ATOM__Long), &v, sizeof v);
            break;
        }
        }
    }
    auto* written = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<unsigned char*>(sequence_.data()) + event_start);
    // The sizes are filled in afterwards because they are only known once the properties are
    // written. With a float tempo: 16 + 16 (event) + 8 (object body) = 40, speed 16 + 4 padded to
    // 64, tempo 16 + 4 padded to 88; the body is 88 - 16 - 16 = 56 and the sequence 88 - 8 = 80.
    written->body.size = static_cast<std::uint32_t>(bytes - event_start - sizeof(LV2_Atom_Event));
    seq->atom.size = static_cast<std::uint32_t>(bytes - sizeof(LV2_Atom));
}

void Plugin::connect(std::uint32_t port, void* data) { lilv_instance_connect_port(instance_, port, data); }
void Plugin::activate() { lilv_instance_activate(instance_); }
void Plugin::deactivate() { lilv_instance_deactivate(instance_); }

// Audio is reconnected on every call because render moves the buffers forward for each block; each
// array must hold at least as many pointers as there are ports of that kind.
void Plugin::run(float* const* inputs, float* const* outputs, std::uint32_t frames) {
    for (std::size_t c = 0; c < audio_in_.size(); ++c) connect(audio_in_[c], inputs[c]);
    for (std::size_t c = 0; c < audio_out_.size(); ++c) connect(audio_out_[c], outputs[c]);
    lilv_instance_run(instance_, frames);
}

// Tests call this with 0 frames so the plug-in takes in the port values without processing any
// audio.
void Plugin::run(std::uint32_t frames) { lilv_instance_run(instance_, frames); }

LV2_State_Status Plugin::save(State& state) {
    // The state is cleared first so that keys from an earlier save cannot survive.
    state.clear();
    auto const store = [](LV2_State_Handle h, std::uint32_t key, void const* value, std::size_t size,
                          std::uint32_t type, std::uint32_t flags) -> LV2_State_Status {
        auto const* bytes = static_cast<std::uint8_t const*>(value);
        (*static_cast<State*>(h))[key] = Property{type, flags, std::vector<std::uint8_t>(bytes, bytes + size)};
        return LV2_STATE_SUCCESS;
    };
    // The features are passed so the plug-in can find urid:map; without it, tests expect
    // LV2_STATE_ERR_NO_FEATURE.
    return state_interface()->save(handle(), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

LV2_State_Status Plugin::restore(State const& state) {
    auto const retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> void const* {
        auto const& s = *static_cast<State const*>(h);
        auto const it = s.find(key);
        if (it == s.end()) return nullptr;
        if (size) *size = it->second.bytes.size();
        if (type) *type = it->second.type;
        if (flags) *flags = it->second.flags;
        // The pointer points into the caller's State and stays valid only while that State lives;
        // a missing key returns null.
        return it->second.bytes.data();
    };
    // The const_cast is needed only because the handle is a non-const void pointer; retrieve only
    // reads through it.
    return state_interface()->restore(handle(), retrieve, const_cast<State*>(&state), 0, features_.data());
}

std::vector<std::uint8_t> Plugin::bank(State const& state) {
    auto const it = state.find(map_.map("urn:kelderwick:lv2:state#bank"));
    // A missing bank yields an empty vector; mapping a URI not seen before just adds it.
    return it == state.end() ? std::vector<std::uint8_t>{} : it->second.bytes;
}

std::optional<std::int32_t> Plugin::program(State const& state) {
    auto const it = state.find(map_.map("urn:kelderwick:lv2:state#program"));
    // The program must be exactly 4 bytes, and it is read in host byte order.
    if (it == state.end() || it->second.bytes.size() != 4) return std::nullopt;
    std::int32_t p;
    std::memcpy(&p, it->second.bytes.data(), 4);
    return p;
}

// Builds the same layout save produces: the bank as atom:Chunk and the program as a 4-byte
// atom:Int, both with POD and portable flags; a nullopt program leaves its key out entirely.
State Plugin::make_state(std::vector<std::uint8_t> const& bank, std::optional<std::int32_t> program) {
    State s;
    std::uint32_t const flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    s[map_.map("urn:kelderwick:lv2:state#bank")] = Property{map_.map(LV2_ATOM__Chunk), flags, bank};
    if (program) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &*program, 4);
        s[map_.map("urn:kelderwick:lv2:state#program")] = Property{map_.map(LV2_ATOM__Int), flags, bytes};
    }
    return s;
}

Audio render(Plugin& plugin, Audio const& input, std::uint32_t block) {
    // Frames are counted from the first channel, and empty input runs nothing.
    std::size_t const frames = input.empty() ? 0 : input[0].size();
    Audio output(static_cast<std::size_t>(plugin.num_audio_outputs()), std::vector<float>(frames));
    // The copy gives the plug-in non-const pointers without touching the caller's input.
    Audio in = input;
    std::vector<float*> ins(in.size());
    std::vector<float*> outs(output.size());
    for (std::size_t done = 0; done < frames;) {
        // The last block is shorter: 24000 frames in blocks of 433 make 55 full blocks (23815
        // frames) and then one block of 185.
        std::uint32_t const n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        for (std::size_t c = 0; c < in.size(); ++c) ins[c] = in[c].data() + done;
        for (std::size_t c = 0; c < output.size(); ++c) outs[c] = output[c].data() + done;
        plugin.run(ins.data(), outs.data(), n);
        // A position arrives once; the plug-in keeps its tempo.
        if (done == 0) plugin.clear_events();
        done += n;
    }
    return output;
}

}  // namespace zem::test::lv2
