// The LV2 glue: one instance as an LV2 host holds it, its descriptor and its
// state interface, translated into the core's interface (zem/plugin.hpp). The
// port layout is in zem/lv2/ports.hpp; the plug-in class never sees a port.
//
// How LV2's model meets the core's:
//  - A control port holds a plain value in the parameter's unit. At the start
//    of each run() every port whose value differs from what the previous run()
//    saw (before the first run: from the default the bundle declares) is
//    handed to the core's set_plain(), in port order, on the processing
//    thread: the same hand-over a VST 2.4 host's setParameter takes. A port
//    the host leaves alone is never re-read, so a value the plug-in moved
//    itself (a linked delay) or a restored state stays in force.
//  - A port's float is read as the shortest decimal that gives that float, so
//    a host's 0.6 stores the 0.6 that VST 2.4 text entry of "0.6" stores, not
//    0.6000000238.
//  - The tempo is the last time:beatsPerMinute of a time:Position received on
//    the time port; none received is no time information.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include "zem/host_link.hpp"
#include "zem/lv2/ports.hpp"
#include "zem/plugin.hpp"

namespace zem::lv2 {

// A float as the double its shortest decimal text stands for. No allocation,
// no locale: both conversions are the standard library's exact ones.
inline double shortest_decimal(float x) noexcept {
    char text[32];
    auto const written = std::to_chars(text, text + sizeof text, x);
    double d = static_cast<double>(x);
    if (written.ec != std::errc{} || std::from_chars(text, written.ptr, d).ec != std::errc{}) return static_cast<double>(x);
    return d;
}

// The URIDs the instance needs, mapped once at instantiation; all zero when the
// host offers no urid:map (then there is neither state nor time information).
struct Urids {
    LV2_URID atom_Blank = 0;
    LV2_URID atom_Object = 0;
    LV2_URID atom_Sequence = 0;
    LV2_URID atom_Chunk = 0;
    LV2_URID atom_Int = 0;
    LV2_URID atom_Long = 0;
    LV2_URID atom_Float = 0;
    LV2_URID atom_Double = 0;
    LV2_URID time_Position = 0;
    LV2_URID time_beatsPerMinute = 0;
    LV2_URID state_bank = 0;
    LV2_URID state_program = 0;

    bool mapped() const noexcept { return atom_Sequence != 0; }

    static Urids from(LV2_URID_Map const* map) {
        Urids u;
        if (!map || !map->map) return u;
        auto const id = [map](char const* uri) { return map->map(map->handle, uri); };
        u.atom_Blank = id(LV2_ATOM__Blank);
        u.atom_Object = id(LV2_ATOM__Object);
        u.atom_Chunk = id(LV2_ATOM__Chunk);
        u.atom_Int = id(LV2_ATOM__Int);
        u.atom_Long = id(LV2_ATOM__Long);
        u.atom_Float = id(LV2_ATOM__Float);
        u.atom_Double = id(LV2_ATOM__Double);
        u.time_Position = id(LV2_TIME__Position);
        u.time_beatsPerMinute = id(LV2_TIME__beatsPerMinute);
        u.state_bank = id(state_bank_uri);
        u.state_program = id(state_program_uri);
        // Last: a host whose map answers 0 (no mapping) leaves mapped() false.
        u.atom_Sequence = id(LV2_ATOM__Sequence);
        return u;
    }
};

// Reads the time port's atom sequence. Every size comes from the host and is
// checked against the sizes around it before anything behind it is read, and
// every read goes through memcpy: a port connected to a float, a sequence of
// another type or a truncated event ends the reading, never a read past it.
class TimeReader {
public:
    static constexpr std::uint32_t max_sequence_bytes = 1u << 20;

    explicit TimeReader(Urids const& u) noexcept : urids(u) {}

    // The last tempo in the sequence at `port`, if it holds one.
    std::optional<double> last_tempo(void const* port) const noexcept {
        std::optional<double> tempo;
        if (!port || !urids.mapped()) return tempo;
        auto const* bytes = static_cast<unsigned char const*>(port);
        std::uint32_t const size = load<std::uint32_t>(bytes);
        // A size of 0 is an empty sequence; one above a mebibyte is no sequence
        // of positions a host sends, but the bits of a float in a port a host
        // took for a control (every float but 0 and the subnormals reads so).
        // Either way nothing past those four bytes is read.
        if (size == 0 || size > max_sequence_bytes) return tempo;
        if (load<std::uint32_t>(bytes + 4) != urids.atom_Sequence) return tempo;
        if (size < sizeof(LV2_Atom_Sequence_Body)) return tempo;
        unsigned char const* body = bytes + sizeof(LV2_Atom);
        std::uint64_t offset = sizeof(LV2_Atom_Sequence_Body);
        while (offset + sizeof(LV2_Atom_Event) <= size) {
            unsigned char const* event = body + offset;
            std::uint32_t const event_size = load<std::uint32_t>(event + 8);
            std::uint32_t const event_type = load<std::uint32_t>(event + 12);
            std::uint64_t const room = size - offset - sizeof(LV2_Atom_Event);
            if (event_size > room) break;
            if (auto const bpm = position_tempo(event_type, event + sizeof(LV2_Atom_Event), event_size)) tempo = bpm;
            offset += sizeof(LV2_Atom_Event) + padded(event_size);
        }
        return tempo;
    }

private:
    Urids urids;
    // A playing host sends the same tempo with every run: its float is turned
    // into the decimal it stands for when it changes, not on every run (the
    // conversion costs more than the rest of the reading). 0.0f reads as 0.0.
    mutable std::uint32_t float_bits = 0;
    mutable double float_value = 0.0;

    template <class T>
    static T load(unsigned char const* p) noexcept {
        T x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }

    static std::uint64_t padded(std::uint32_t size) noexcept { return (std::uint64_t{size} + 7u) & ~std::uint64_t{7u}; }

    // The beatsPerMinute of a time:Position object, if it carries one.
    std::optional<double> position_tempo(std::uint32_t type, unsigned char const* body,
                                         std::uint32_t size) const noexcept {
        std::optional<double> tempo;
        if (type != urids.atom_Object && type != urids.atom_Blank) return tempo;
        if (size < sizeof(LV2_Atom_Object_Body)) return tempo;
        if (load<std::uint32_t>(body + 4) != urids.time_Position) return tempo;
        std::uint64_t offset = sizeof(LV2_Atom_Object_Body);
        while (offset + sizeof(LV2_Atom_Property_Body) <= size) {
            unsigned char const* property = body + offset;
            std::uint32_t const key = load<std::uint32_t>(property);
            std::uint32_t const value_size = load<std::uint32_t>(property + 8);
            std::uint32_t const value_type = load<std::uint32_t>(property + 12);
            std::uint64_t const room = size - offset - sizeof(LV2_Atom_Property_Body);
            if (value_size > room) break;
            if (key == urids.time_beatsPerMinute)
                if (auto const bpm = number(value_type, property + sizeof(LV2_Atom_Property_Body), value_size)) tempo = bpm;
            offset += sizeof(LV2_Atom_Property_Body) + padded(value_size);
        }
        return tempo;
    }

    std::optional<double> number(std::uint32_t type, unsigned char const* p, std::uint32_t size) const noexcept {
        if (type == urids.atom_Float && size >= sizeof(float)) {
            std::uint32_t const bits = load<std::uint32_t>(p);
            if (bits != float_bits) {
                float_value = shortest_decimal(load<float>(p));
                float_bits = bits;
            }
            return float_value;
        }
        if (type == urids.atom_Double && size >= sizeof(double)) return load<double>(p);
        if (type == urids.atom_Int && size >= sizeof(std::int32_t)) return static_cast<double>(load<std::int32_t>(p));
        if (type == urids.atom_Long && size >= sizeof(std::int64_t)) return static_cast<double>(load<std::int64_t>(p));
        return std::nullopt;
    }
};

// How a restore went: taken; no state of the suite's in it; refused, nothing changed.
enum class RestoreResult { restored, no_state, refused };

template <class P>
class Instance final : public HostLink {
public:
    using Core = zem::Plugin<P>;
    using Layout = Ports<P>;
    static constexpr std::size_t num_params = Core::num_params;

    // The plug-in is built last: its initialisation may already reach the host link.
    explicit Instance(LV2_URID_Map const* map) : urids(Urids::from(map)), time_reader(urids), plugin(this) {
        // A port that still holds its declared default asks for nothing: the
        // plug-in holds that value already.
        for (std::size_t k = 0; k < num_params; ++k) {
            float const declared = static_cast<float>(plugin.parameter_default(k));
            std::memcpy(&seen[k], &declared, sizeof declared);
            controls[k] = &seen[k];
        }
    }

    Instance(Instance const&) = delete;
    Instance& operator=(Instance const&) = delete;

    Core& core() noexcept { return plugin; }
    Urids const& uris() const noexcept { return urids; }

    // ---- Audio class ----

    void connect(std::uint32_t port, void* data) noexcept {
        if (port < Layout::first_output) {
            // Never written: the core's process() takes its inputs as it takes a VST 2.4 host's.
            audio_in[port - Layout::first_input] = static_cast<float*>(data);
            audio_connected = all_connected();
        } else if (port < Layout::first_control) {
            audio_out[port - Layout::first_output] = static_cast<float*>(data);
            audio_connected = all_connected();
        } else if (port < Layout::first_control + Layout::num_controls) {
            std::size_t const k = port - Layout::first_control;
            controls[k] = data ? data : &seen[k];
        } else if (port == Layout::latency) {
            latency_port = static_cast<float*>(data);
            report_latency();
        } else if (port == Layout::time) {
            time_port = data;
        }
    }

    // Hosts may run before they activate; that processes as if activated.
    void run(std::uint32_t frames) noexcept {
        read_controls();
        if (auto const bpm = time_reader.last_tempo(time_port)) host_tempo = bpm;
        if (audio_connected) plugin.process_block(audio_in, audio_out, frames);
        report_latency();
    }

    // ---- Instantiation class ----

    void activate() noexcept {
        try {
            plugin.resume();
        } catch (...) {
        }
        report_latency();
    }

    // ---- State ----
    //
    // The host's store and retrieve functions come in as plain callables, so
    // the descriptor's functions below and a fuzz harness share this code.

    // The bank chunk and the current program. Without urid:map there are no
    // types to store them under.
    template <class Store>
    LV2_State_Status save(Store&& store) {
        if (!urids.mapped()) return LV2_STATE_ERR_NO_FEATURE;
        std::string const& bank = plugin.save_state(true);
        std::int32_t const program = static_cast<std::int32_t>(plugin.program());
        std::uint32_t const flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        LV2_State_Status status = store(urids.state_bank, bank.data(), bank.size(), urids.atom_Chunk, flags);
        if (status != LV2_STATE_SUCCESS) return status;
        return store(urids.state_program, &program, sizeof program, urids.atom_Int, flags);
    }

    // The bank loads whole or not at all; then the saved program is selected
    // (program 0 when the state names none). A state without the bank changes
    // nothing, so a preset of port values alone still applies through its
    // ports. After a restore the ports' values, which the host may not have
    // brought up to date, are taken as they stand at the next run() without
    // being applied.
    template <class Retrieve>
    RestoreResult restore(Retrieve&& retrieve) {
        if (!urids.mapped()) return RestoreResult::no_state;
        std::size_t size = 0;
        std::uint32_t type = 0;
        void const* bank = retrieve(urids.state_bank, size, type);
        if (!bank) return RestoreResult::no_state;
        if (type != urids.atom_Chunk || !plugin.load_state_whole(bank, size)) return RestoreResult::refused;

        std::uint32_t program = 0;
        std::size_t program_size = 0;
        std::uint32_t program_type = 0;
        if (void const* saved = retrieve(urids.state_program, program_size, program_type)) {
            std::int32_t index = -1;
            if (program_type == urids.atom_Int && program_size == sizeof index) std::memcpy(&index, saved, sizeof index);
            program = index >= 0 ? static_cast<std::uint32_t>(index) : static_cast<std::uint32_t>(Core::num_programs);
        }
        if (program < Core::num_programs && program != plugin.program()) plugin.select_program(program);
        resync = true;
        return RestoreResult::restored;
    }

private:
    Urids const urids;
    TimeReader const time_reader;
    float* audio_in[Layout::num_inputs] = {};
    float* audio_out[Layout::num_outputs] = {};
    // Every audio port connected, kept by connect(): run() checks one flag, not the pointers.
    bool audio_connected = false;
    // Each control port's value; a port the host has not connected points at
    // its own entry in `seen`, so it always reads as unchanged and every port
    // can be compared without a test for null.
    void const* controls[num_params] = {};
    float* latency_port = nullptr;
    void const* time_port = nullptr;
    // What each control port held at the previous run(), bit for bit; before
    // the first, the defaults the bundle declares.
    std::uint32_t seen[num_params] = {};
    // A NaN no host writes there: "the plug-in moved this one since".
    static constexpr std::uint32_t moved_marker = 0x7FC0A5A5u;
    bool resync = false;
    // The plug-in marked a port as moved since the pass over the ports began:
    // only then is there a marker to look for.
    bool moved = false;
    std::optional<double> host_tempo;
    P plugin;

    bool all_connected() const noexcept {
        for (float const* p : audio_in)
            if (!p) return false;
        for (float const* p : audio_out)
            if (!p) return false;
        return true;
    }

    void read_controls() noexcept {
        // The usual run: no port changed, which one pass of loads and
        // compares without a branch per port tells.
        if (!resync && !any_port_changed()) return;
        bool const take_as_seen = resync;
        resync = false;
        // A port the plug-in moved while this run read the ports (a delay link
        // switched on after the left delay's port was read) is read again: the
        // run ends with every control where the host's ports say. A follower
        // moves no other control, so a second pass settles; the bound only guards.
        for (int pass = 0; pass < 4 && read_changed_ports(take_as_seen); ++pass) {
        }
    }

    bool any_port_changed() const noexcept {
        std::uint32_t differ = 0;
        for (std::size_t k = 0; k < num_params; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, controls[k], sizeof bits);
            differ |= bits ^ seen[k];
        }
        return differ != 0;
    }

    bool connected(std::size_t k) const noexcept { return controls[k] != &seen[k]; }

    // Applies the ports that changed since they were last seen; true if the
    // plug-in moved one of them meanwhile, so that another pass is due.
    bool read_changed_ports(bool take_as_seen) noexcept {
        // A marker set before this pass is on a port the pass reads anyway (an
        // unconnected one reads as unchanged and is left out below): only one
        // set during it can remain.
        moved = false;
        for (std::size_t k = 0; k < num_params; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, controls[k], sizeof bits);
            if (bits == seen[k]) continue;
            seen[k] = bits;
            if (take_as_seen) continue;
            try {
                float value;
                std::memcpy(&value, &bits, sizeof value);
                plugin.set_plain(k, shortest_decimal(value));
            } catch (...) {
            }
        }
        if (!moved) return false;
        for (std::size_t k = 0; k < num_params; ++k)
            if (connected(k) && seen[k] == moved_marker) return true;
        return false;
    }

    void report_latency() noexcept {
        if (latency_port) *latency_port = static_cast<float>(plugin.latency());
    }

    // ---- HostLink ----

    // An input port belongs to the host, which cannot see a value the plug-in
    // moved itself (a linked delay following the other). The plug-in then no
    // longer holds what the port shows, so the port counts as unseen and the
    // next run() applies it: the host's control decides again, as a VST 2.4
    // host writing that parameter would. Kept as "seen", a port the host sets
    // back to the value it showed would change nothing (Stereokit would go on
    // reporting the latency of a delay its host shows at 0).
    void parameter_moved(std::size_t k, float) noexcept override {
        seen[k] = moved_marker;
        moved = true;
    }
    // The latency port carries the new value from the next run() on.
    void latency_changed(std::int32_t) noexcept override {}
    std::optional<double> tempo() noexcept override { return host_tempo; }
};

// The descriptor's functions for plug-in class P. Every one catches
// everything: no exception reaches the host.
template <class P>
struct Descriptor {
    using Inst = Instance<P>;

    static LV2_Descriptor const* get() {
        static std::string const uri = plugin_uri(P::name);
        static LV2_Descriptor const descriptor{uri.c_str(), &instantiate, &connect_port, &activate,
                                               &run,        &deactivate,  &cleanup,      &extension_data};
        return &descriptor;
    }

    // No instance for a rate the plug-in does not accept, or when it cannot be built.
    static LV2_Handle instantiate(LV2_Descriptor const*, double rate, char const*,
                                  LV2_Feature const* const* features) noexcept {
        LV2_URID_Map const* map = nullptr;
        if (features)
            for (LV2_Feature const* const* f = features; *f; ++f)
                if ((*f)->URI && std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map const*>((*f)->data);
        Inst* instance = nullptr;
        try {
            instance = new Inst(map);
            if (instance->core().set_sample_rate(rate)) return instance;
        } catch (...) {
        }
        delete instance;
        return nullptr;
    }

    static void connect_port(LV2_Handle h, std::uint32_t port, void* data) noexcept {
        if (h) static_cast<Inst*>(h)->connect(port, data);
    }
    static void activate(LV2_Handle h) noexcept {
        if (h) static_cast<Inst*>(h)->activate();
    }
    static void run(LV2_Handle h, std::uint32_t frames) noexcept {
        if (h) static_cast<Inst*>(h)->run(frames);
    }
    static void deactivate(LV2_Handle) noexcept {}
    static void cleanup(LV2_Handle h) noexcept { delete static_cast<Inst*>(h); }

    static LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                                 LV2_Feature const* const*) noexcept {
        if (!h || !store) return LV2_STATE_ERR_UNKNOWN;
        try {
            return static_cast<Inst*>(h)->save([&](std::uint32_t key, void const* value, std::size_t size,
                                                   std::uint32_t type, std::uint32_t flags) {
                return store(handle, key, value, size, type, flags);
            });
        } catch (...) {
            return LV2_STATE_ERR_UNKNOWN;
        }
    }

    static LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                    std::uint32_t, LV2_Feature const* const*) noexcept {
        if (!h || !retrieve) return LV2_STATE_ERR_UNKNOWN;
        try {
            RestoreResult const result = static_cast<Inst*>(h)->restore(
                [&](std::uint32_t key, std::size_t& size, std::uint32_t& type) -> void const* {
                    std::uint32_t flags = 0;
                    size = 0;
                    type = 0;
                    return retrieve(handle, key, &size, &type, &flags);
                });
            switch (result) {
            case RestoreResult::restored: return LV2_STATE_SUCCESS;
            case RestoreResult::no_state: return LV2_STATE_ERR_NO_PROPERTY;
            case RestoreResult::refused: return LV2_STATE_ERR_BAD_TYPE;
            }
        } catch (...) {
        }
        return LV2_STATE_ERR_UNKNOWN;
    }

    static void const* extension_data(char const* uri) noexcept {
        static LV2_State_Interface const state{&save, &restore};
        if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
        return nullptr;
    }
};

}  // namespace zem::lv2
