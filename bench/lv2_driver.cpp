/*
 * Hosts the LV2 build of one plug-in directly: liblilv reads the bundle folder to find the plug-in
 * by URI and sort its ports, then the binary is dlopened and instantiated with urid:map as its
 * only feature. Control inputs are connected to their default values in values_, control outputs
 * to their own slots there, and every atom input to one time buffer. The state interface then
 * restores the VST 2.4 build's bank chunk as program 0 before activation. Audio ports wait for
 * connect_audio(), control() hands out a control's slot to write between runs, and
 * set_time_events() builds the atom sequence in events_ ahead of time rather than during runs.
 */
#include "lv2_driver.hpp"

#include <dlfcn.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace zem::bench {

// urid:map: every URI gets the next number, from 1. Mapping happens while the
// instance is made, never on the measured path.
struct Lv2Driver::Map {
    // URIs in the order first mapped; the URID of uris[k] is k + 1, so 0, which LV2 reserves for
    // failure, is never handed out.
    std::vector<std::string> uris;
    // The handle is this Map's address; the driver holds the Map through a unique_ptr, so the
    // address stays fixed while the plug-in keeps the feature.
    LV2_URID_Map data{this, &Map::map_uri};
    LV2_Feature feature{LV2_URID__map, &data};

    // Linear lookup: a repeated URI returns its earlier number and a new one is appended, so the
    // first three distinct URIs get 1, 2 and 3.
    LV2_URID id(char const* uri) {
        auto const it = std::find(uris.begin(), uris.end(), uri);
        if (it != uris.end()) return static_cast<LV2_URID>(it - uris.begin() + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    static LV2_URID map_uri(LV2_URID_Map_Handle h, char const* uri) { return static_cast<Map*>(h)->id(uri); }
};

namespace {

// The bundles of one folder as liblilv reads them, kept for the process: each
// benchmark makes its instances anew.
LilvWorld* world_of(std::string const& bundles) {
    // Worlds are cached per folder string and never freed, so later rigs on the same folder skip
    // reloading; two spellings of one folder make two worlds.
    static std::map<std::string, LilvWorld*> worlds;
    auto const it = worlds.find(bundles);
    if (it != worlds.end()) return it->second;
    LilvWorld* w = lilv_world_new();
    LilvNode* path = lilv_new_string(w, bundles.c_str());
    // LV2_PATH is set to this folder alone, so only its bundles are loaded.
    lilv_world_set_option(w, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(w);
    worlds[bundles] = w;
    return w;
}

float number(LilvNode const* node, float otherwise) {
    // Float and integer literals are both accepted; a missing or non-numeric node gives the
    // fallback, so an undeclared minimum reads as 0.
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : otherwise;
}

std::string uri_of(std::string const& name) {
    std::string uri = "urn:kelderwick:lv2:";
    // Lowercases the name onto a fixed prefix, so "Echo" ends in "echo"; the descriptor search in
    // the constructor compares against this same string.
    for (char c : name) uri.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return uri;
}

LilvPlugin const* find_plugin(LilvWorld* w, std::string const& uri) {
    LilvNode* node = lilv_new_uri(w, uri.c_str());
    // Null when the folder holds no plug-in with this URI.
    LilvPlugin const* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), node);
    lilv_node_free(node);
    return plugin;
}

void put(std::vector<std::uint64_t>& words, std::size_t& at, void const* data, std::size_t size) {
    // Copies raw bytes to byte offset at and advances it; uint64 words keep the buffer 8-byte
    // aligned as atoms require, and callers must stay within its 8192 bytes.
    std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + at, data, size);
    at += size;
}

}  // namespace

Lv2Driver::Lv2Driver(std::string const& bundles, std::string const& name, double rate,
                     std::vector<std::uint8_t> const& bank)
    : map_(std::make_unique<Map>()) {
    std::string const uri = uri_of(name);

    // The ports as the bundle declares them.
    LilvWorld* w = world_of(bundles);
    LilvPlugin const* plugin = find_plugin(w, uri);
    if (!plugin) throw std::runtime_error("no LV2 plug-in " + uri + " in " + bundles);
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    std::uint32_t const ports = lilv_plugin_get_num_ports(plugin);
    // One float per port index, so a control's value lives at values_[index].
    values_.assign(ports, 0.0f);
    std::vector<std::uint32_t> atom_ports, outputs;  // outputs: control outputs (the latency)
    for (std::uint32_t i = 0; i < ports; ++i) {
        LilvPort const* port = lilv_plugin_get_port_by_index(plugin, i);
        bool const in = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio)) {
            (in ? audio_in_ : audio_out_).push_back(i);
        } else if (lilv_port_is_a(plugin, port, control)) {
            // Control outputs, such as a reported latency, are only given somewhere to write.
            if (!in) {
                outputs.push_back(i);
                continue;
            }
            LilvNode* def = nullptr;
            LilvNode* min = nullptr;
            LilvNode* max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            LilvNode* port_name = lilv_port_get_name(plugin, port);
            // The range is kept for control(); a port without a name gets an empty one.
            controls_.push_back({port_name ? lilv_node_as_string(port_name) : "", i, number(min, 0.0f), number(max, 0.0f)});
            values_[i] = number(def, 0.0f);
            // The range and name nodes belong to the caller, so all four are freed here.
            for (LilvNode* n : {def, min, max, port_name}) lilv_node_free(n);
        } else if (lilv_port_is_a(plugin, port, atom) && in) {
            atom_ports.push_back(i);
        }
    }
    for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
    LilvNode const* binary = lilv_plugin_get_library_uri(plugin);
    char* library_path = lilv_file_uri_parse(lilv_node_as_uri(binary), nullptr);
    std::string const path = library_path ? library_path : "";
    lilv_free(library_path);

    // The library, as a host opens it.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error("dlopen " + path + ": " + dlerror());
    auto const entry = reinterpret_cast<LV2_Descriptor const* (*)(std::uint32_t)>(dlsym(library_, "lv2_descriptor"));
    // Descriptors are requested by index until one matches the URI or the entry returns null; a
    // missing entry symbol leaves descriptor_ null.
    for (std::uint32_t k = 0; entry && !descriptor_; ++k) {
        LV2_Descriptor const* d = entry(k);
        if (!d) break;
        if (d->URI && uri == d->URI) descriptor_ = d;
    }
    if (!descriptor_) {
        dlclose(library_);
        throw std::runtime_error(path + ": no descriptor for " + uri);
    }
    // urid:map is the only feature offered, and the array ends in a null pointer.
    LV2_Feature const* features[] = {&map_->feature, nullptr};
    std::string const bundle_path = bundles + "/" + name + ".lv2/";
    handle_ = descriptor_->instantiate(descriptor_, rate, bundle_path.c_str(), features);
    if (!handle_) {
        dlclose(library_);
        throw std::runtime_error(path + ": instantiate failed");
    }

    // Every port connected: controls to their values, outputs to a sink, the
    // time port to a sequence.
    for (Control const& c : controls_) descriptor_->connect_port(handle_, c.index, &values_[c.index]);
    // Output controls write into values_ beside the inputs.
    for (std::uint32_t i : outputs) descriptor_->connect_port(handle_, i, &values_[i]);
    // Each buffer holds 1024 64-bit words, and every atom input port shares time_.
    time_.assign(1024, 0);
    events_.assign(1024, 0);
    for (std::uint32_t i : atom_ports) descriptor_->connect_port(handle_, i, time_.data());
    time_port_ = !atom_ports.empty();
    // An empty sequence is prepared at once, so the time port holds a valid sequence from the
    // first run.
    set_time_events(TimeEvents::none);

    // The settings: the state the LV2 build shares with the VST 2.4 build's
    // bank chunk, program 0. Restored before the first run, the ports' values
    // are then taken as they stand.
    auto const* state =
        static_cast<LV2_State_Interface const*>(descriptor_->extension_data ? descriptor_->extension_data(LV2_STATE__interface)
                                                                            : nullptr);
    // Without a state interface the settings could not be carried over, so the build is rejected.
    if (!state) throw std::runtime_error(path + ": no state interface");
    // The data handed to restore(): the mapped keys and types, and the bank; saved lives on the
    // stack for the duration of the restore call.
    struct Saved {
        LV2_URID bank_key, program_key, chunk, int_type;
        std::vector<std::uint8_t> const* bank;
        std::int32_t program;
    } saved{map_->id("urn:kelderwick:lv2:state#bank"), map_->id("urn:kelderwick:lv2:state#program"),
            map_->id(LV2_ATOM__Chunk), map_->id(LV2_ATOM__Int), &bank, 0};
    auto const retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> void const* {
        auto const* s = static_cast<Saved const*>(h);
        // Every value returned is plain data with no host-specific references.
        if (flags) *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The bank key returns the whole chunk as an atom:Chunk and the program key returns the
        // int 0; any other key returns null, meaning absent.
        if (key == s->bank_key) {
            if (size) *size = s->bank->size();
            if (type) *type = s->chunk;
            return s->bank->data();
        }
        if (key == s->program_key) {
            if (size) *size = sizeof s->program;
            if (type) *type = s->int_type;
            return &s->program;
        }
        return nullptr;
    };
    if (state->restore(handle_, retrieve, &saved, 0, features) != LV2_STATE_SUCCESS)
        throw std::runtime_error(path + ": the state was not restored");
    // Activation follows the restore, so the first run starts from the restored values.
    if (descriptor_->activate) descriptor_->activate(handle_);
}

// Checks without instantiating: any atom input port that declares support for time:Position events
// counts, and an unknown plug-in gives false.
bool Lv2Driver::has_time_port(std::string const& bundles, std::string const& name) {
    LilvWorld* w = world_of(bundles);
    LilvPlugin const* plugin = find_plugin(w, uri_of(name));
    if (!plugin) return false;
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* position = lilv_new_uri(w, LV2_TIME__Position);
    bool found = false;
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        LilvPort const* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, atom) && lilv_port_is_a(plugin, port, input) &&
            lilv_port_supports_event(plugin, port, position))
            found = true;
    }
    for (LilvNode* n : {atom, input, position}) lilv_node_free(n);
    return found;
}

Lv2Driver::~Lv2Driver() {
    // Deactivate and cleanup come before dlclose because both run code from the library.
    if (descriptor_->deactivate) descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
    dlclose(library_);
}

void Lv2Driver::connect_audio(float* const* inputs, float* const* outputs) {
    // The arrays need at least as many pointers as the build has audio inputs and outputs, taken
    // in port order; the plug-in keeps the pointers, so the buffers must stay alive while it runs.
    for (std::size_t c = 0; c < audio_in_.size(); ++c) descriptor_->connect_port(handle_, audio_in_[c], inputs[c]);
    for (std::size_t c = 0; c < audio_out_.size(); ++c) descriptor_->connect_port(handle_, audio_out_[c], outputs[c]);
}

float* Lv2Driver::control(std::string const& name, float range[2]) {
    // The first control with this exact port name wins; the returned slot is what the plug-in
    // reads on its next run, and range receives the declared minimum and maximum.
    for (Control const& c : controls_)
        if (c.name == name) {
            range[0] = c.minimum;
            range[1] = c.maximum;
            return &values_[c.index];
        }
    throw std::runtime_error("no control port named " + name);
}

void Lv2Driver::set_time_events(TimeEvents events) {
    // The whole buffer is cleared first, so padding bytes and the event's time stamp are zero.
    std::fill(events_.begin(), events_.end(), 0);
    Map& m = *map_;
    // Writing starts after the 16-byte sequence header.
    std::size_t at = sizeof(LV2_Atom_Sequence);
    if (events == TimeEvents::position) {
        std::size_t const event_start = at;
        LV2_Atom_Event event{};
        event.body.type = m.id(LV2_ATOM__Object);
        put(events_, at, &event, sizeof event);
        LV2_Atom_Object_Body const object{0, m.id(LV2_TIME__Position)};
        put(events_, at, &object, sizeof object);
        // Each property is a 16-byte header (key, context and value atom header) plus its value,
        // after which the offset is rounded up to a multiple of 8: a Float takes 20 bytes padded
        // to 24, and a Long takes 24.
        auto const property = [&](char const* key, char const* type, void const* value, std::uint32_t size) {
            LV2_Atom_Property_Body p{};
            p.key = m.id(key);
            p.value.size = size;
            p.value.type = m.id(type);
            put(events_, at, &p, sizeof p);
            put(events_, at, value, size);
            at = (at + 7u) & ~std::size_t{7u};
        };
        // One second into playback at 120 bpm in 4/4: 48000 frames at 48 kHz is two beats,
        // matching bar 0, beat 2.
        std::int64_t const frame = 48000;
        float const speed = 1.0f;
        std::int64_t const bar = 0;
        float const bar_beat = 2.0f;
        std::int32_t const unit = 4;
        float const per_bar = 4.0f;
        float const tempo = 120.0f;
        property(LV2_TIME__frame, LV2_ATOM__Long, &frame, sizeof frame);
        property(LV2_TIME__speed, LV2_ATOM__Float, &speed, sizeof speed);
        property(LV2_TIME__bar, LV2_ATOM__Long, &bar, sizeof bar);
        property(LV2_TIME__barBeat, LV2_ATOM__Float, &bar_beat, sizeof bar_beat);
        property(LV2_TIME__beatUnit, LV2_ATOM__Int, &unit, sizeof unit);
        property(LV2_TIME__beatsPerBar, LV2_ATOM__Float, &per_bar, sizeof per_bar);
        property(LV2_TIME__beatsPerMinute, LV2_ATOM__Float, &tempo, sizeof tempo);
        // Once all properties are written, the event's body size is patched in. Traced: the event
        // starts at 16, its header ends at 32, the object body ends at 40 and the seven properties
        // end at 208, so the size is 176.
        auto* written = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<unsigned char*>(events_.data()) + event_start);
        written->body.size = static_cast<std::uint32_t>(at - event_start - sizeof(LV2_Atom_Event));
    }
    LV2_Atom_Sequence sequence{};
    // The sequence size excludes its own 8-byte atom header: 200 with the position, 8 for an empty
    // sequence.
    sequence.atom.size = static_cast<std::uint32_t>(at - sizeof(LV2_Atom));
    sequence.atom.type = m.id(LV2_ATOM__Sequence);
    std::memcpy(events_.data(), &sequence, sizeof sequence);
    // The used length, 208 with the position or 16 without, is recorded before write_time.
    event_bytes_ = at;
    write_time();
}

}  // namespace zem::bench
