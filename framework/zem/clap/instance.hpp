// The CLAP glue: the plug-in record a CLAP host holds, its extensions (params,
// state, audio-ports, latency) and the factory that creates it, translated
// into the core's interface (zem/plugin.hpp). Everything a CLAP host sees of a
// plug-in is written here once; the plug-in class never sees the record.
//
// Choices the format leaves to the plug-in:
//  - Parameter events are sample-accurate: a block is split at each event's
//    frame, and the part before it runs with the old values. Events at frame 0
//    run no extra part, so a host that sends them there gets the blocks and
//    the bits of the VST 2.4 build.
//  - The state is the VST 2.4 build's bank chunk followed by the current
//    program as a little-endian u32. A bank chunk without it loads as
//    program 0; anything else is refused whole, with nothing changed.
//  - A latency change while active asks the host for a restart (the call is
//    thread-safe); the host reads the new latency when it activates again.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "zem/chunk.hpp"
#include "zem/host_link.hpp"
#include "zem/plugin.hpp"
#include "zem/program.hpp"
#include "zem/text.hpp"
#include "zem/clap/abi.hpp"

#ifndef ZEM_PLUGIN_VERSION
#define ZEM_PLUGIN_VERSION "0.0.0"
#endif

namespace zem::clap {

inline constexpr char const id_prefix[] = "com.kelderwick.";

// What a host's browser files the plug-in under: the main kind first.
inline char const* const* features_for(Category category) noexcept {
    static char const* const filter[] = {"audio-effect", "filter", "stereo", nullptr};
    static char const* const delay[] = {"audio-effect", "delay", "stereo", nullptr};
    static char const* const utility[] = {"audio-effect", "utility", "mixing", "stereo", nullptr};
    static char const* const pitch_shifter[] = {"audio-effect", "pitch-shifter", "stereo", nullptr};
    static char const* const chorus[] = {"audio-effect", "chorus", "stereo", nullptr};
    static char const* const distortion[] = {"audio-effect", "distortion", "stereo", nullptr};
    // A crossover: bands to route further, filtered on the way.
    static char const* const splitter[] = {"audio-effect", "utility", "filter", "stereo", nullptr};
    switch (category) {
    case Category::filter: return filter;
    case Category::delay: return delay;
    case Category::utility: return utility;
    case Category::pitch_shifter: return pitch_shifter;
    case Category::chorus: return chorus;
    case Category::distortion: return distortion;
    case Category::splitter: return splitter;
    }
    return utility;
}

// The largest state a load reads before it gives up: far above any bank of the
// suite (a few kilobytes), far below what would hurt a host.
inline constexpr std::size_t max_state_size = std::size_t{1} << 20;

// The state's trailer: the current program.
inline constexpr std::size_t program_trailer_size = 4;

// Port names: a stereo pair's left channel name without its " L".
inline std::string port_name(char const* left_channel) {
    std::string name = left_channel;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, " L") == 0) name.resize(name.size() - 2);
    return name;
}

template <class P>
class Instance final : public HostLink {
public:
    using Core = zem::Plugin<P>;
    static constexpr std::size_t num_params = Core::num_params;
    static constexpr std::size_t num_programs = Core::num_programs;
    static constexpr std::uint32_t num_output_ports = static_cast<std::uint32_t>(Core::num_outputs / 2);
    static_assert(Core::num_inputs == 2 && Core::num_outputs % 2 == 0, "stereo ports only");

    // ---- Identity --------------------------------------------------------------

    static clap_plugin_descriptor_t const& descriptor() {
        static std::string const id = [] {
            std::string s = id_prefix;
            for (char c : P::name) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            return s;
        }();
        static clap_plugin_descriptor_t const d{version,
                                                id.c_str(),
                                                P::name.c_str(),
                                                P::vendor.c_str(),
                                                "",
                                                "",
                                                "",
                                                ZEM_PLUGIN_VERSION,
                                                Core::traits::description,
                                                features_for(Core::category)};
        return d;
    }

    // The plug-in is built last and told nothing reaches the host yet: the
    // format forbids host calls before init, and the core's constructor may
    // already report a linked value or a latency.
    explicit Instance(clap_host_t const* host_) : host(host_), record(make_record(this)), plugin(this) {}

    Instance(Instance const&) = delete;
    Instance& operator=(Instance const&) = delete;

    clap_plugin_t const* clap_record() const noexcept { return &record; }

    // ---- The factory -------------------------------------------------------------

    static clap_plugin_factory_t const* factory() noexcept {
        static clap_plugin_factory_t const f{&factory_count, &factory_descriptor, &factory_create};
        return &f;
    }

private:
    enum class Stage { created, initialized, active };

    clap_host_t const* host;
    clap_host_params_t const* host_params = nullptr;
    clap_host_log_t const* host_log = nullptr;
    clap_plugin_t record;
    Stage stage = Stage::created;
    bool activating = false;
    bool restart_requested = false;
    // While events are applied: where the plug-in's own moves go, when, and
    // the thread applying them. The list belongs to that call: a value set on
    // another thread meanwhile (a state load on the main thread recalls a
    // linked control) must not reach it, and the host learns of a load
    // through its rescan anyway. Only the applying thread finds its own id
    // here, so only it ever reads the two fields above.
    clap_output_events_t const* moves_out = nullptr;
    std::uint32_t moves_time = 0;
    std::atomic<std::thread::id> mover{};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the audio thread must never wait");
    std::optional<double> current_tempo;
    P plugin;

    Core& core() noexcept { return plugin; }

    static clap_plugin_t make_record(Instance* self) noexcept {
        clap_plugin_t r{};
        r.desc = &descriptor();
        r.plugin_data = self;
        r.init = &clap_init;
        r.destroy = &clap_destroy;
        r.activate = &clap_activate;
        r.deactivate = &clap_deactivate;
        r.start_processing = &clap_start_processing;
        r.stop_processing = &clap_stop_processing;
        r.reset = &clap_reset;
        r.process = &clap_process;
        r.get_extension = &clap_get_extension;
        r.on_main_thread = &clap_on_main_thread;
        return r;
    }

    static Instance* from(clap_plugin_t const* p) noexcept { return p ? static_cast<Instance*>(p->plugin_data) : nullptr; }

    void log(std::int32_t severity, char const* message) noexcept {
        if (host_log && host_log->log) host_log->log(host, severity, message);
    }

    template <class Ext>
    Ext const* host_extension(char const* id) noexcept {
        if (!host || !host->get_extension) return nullptr;
        return static_cast<Ext const*>(host->get_extension(host, id));
    }

    // ---- What the core asks of the host --------------------------------------------

    // Only while events are applied (process, flush): a host learns of values
    // through events, and the plug-in moves one only when another one arrives.
    void parameter_moved(std::size_t index, float) noexcept override {
        if (mover.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        if (!moves_out || !moves_out->try_push) return;
        clap_event_param_value_t e{};
        e.header.size = sizeof e;
        e.header.time = moves_time;
        e.header.space_id = core_event_space_id;
        e.header.type = event_param_value;
        e.header.flags = 0;
        e.param_id = core().parameter_id(index);
        e.cookie = nullptr;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = core().parameter(index).get_plain();
        moves_out->try_push(moves_out, &e.header);
    }

    // Before activation the host asks for the latency when it activates; while
    // active it must restart the plug-in to take a new one.
    void latency_changed(std::int32_t) noexcept override {
        if (stage != Stage::active || activating || restart_requested) return;
        if (host && host->request_restart) {
            restart_requested = true;
            host->request_restart(host);
        }
    }

    std::optional<double> tempo() noexcept override { return current_tempo; }

    // ---- The plug-in record --------------------------------------------------------

    static bool clap_init(clap_plugin_t const* p) noexcept {
        Instance* self = from(p);
        if (!self || self->stage != Stage::created) return false;
        self->host_params = self->template host_extension<clap_host_params_t>(ext_params);
        self->host_log = self->template host_extension<clap_host_log_t>(ext_log);
        self->stage = Stage::initialized;
        return true;
    }

    static void clap_destroy(clap_plugin_t const* p) noexcept { delete from(p); }

    static bool clap_activate(clap_plugin_t const* p, double rate, std::uint32_t, std::uint32_t) noexcept {
        Instance* self = from(p);
        if (!self) return false;
        if (self->stage != Stage::initialized) {
            self->log(log_host_misbehaving, self->stage == Stage::active ? "activate while already active"
                                                                        : "activate before init");
            return false;
        }
        try {
            self->activating = true;
            bool const rate_taken = self->core().set_sample_rate(rate);
            if (rate_taken) self->core().resume();
            self->activating = false;
            if (!rate_taken) {
                self->log(log_host_misbehaving, "activate with a sample rate outside 1000 to 768000 Hz");
                return false;
            }
        } catch (...) {
            self->activating = false;
            return false;
        }
        self->stage = Stage::active;
        self->restart_requested = false;
        return true;
    }

    static void clap_deactivate(clap_plugin_t const* p) noexcept {
        Instance* self = from(p);
        if (self && self->stage == Stage::active) self->stage = Stage::initialized;
    }

    static bool clap_start_processing(clap_plugin_t const* p) noexcept {
        Instance* self = from(p);
        return self && self->stage == Stage::active;
    }

    static void clap_stop_processing(clap_plugin_t const*) noexcept {}

    static void clap_reset(clap_plugin_t const* p) noexcept {
        Instance* self = from(p);
        if (self && self->stage == Stage::active) self->core().resume();
    }

    static void clap_on_main_thread(clap_plugin_t const*) noexcept {}

    static void const* clap_get_extension(clap_plugin_t const* p, char const* id) noexcept {
        if (!from(p) || !id) return nullptr;
        static clap_plugin_params_t const params{&params_count,    &params_get_info,      &params_get_value,
                                                 &params_to_text,  &params_text_to_value, &params_flush};
        static clap_plugin_state_t const state{&state_save, &state_load};
        static clap_plugin_audio_ports_t const ports{&ports_count, &ports_get};
        static clap_plugin_latency_t const latency{&latency_get};
        if (std::strcmp(id, ext_params) == 0) return &params;
        if (std::strcmp(id, ext_state) == 0) return &state;
        if (std::strcmp(id, ext_audio_ports) == 0) return &ports;
        if (std::strcmp(id, ext_latency) == 0) return &latency;
        return nullptr;
    }

    // ---- Audio ---------------------------------------------------------------------

    // Audio thread. No allocation, lock or system call on this path.
    static clap_process_status clap_process(clap_plugin_t const* p, clap_process_t const* proc) noexcept {
        Instance* self = from(p);
        if (!self || !proc || self->stage != Stage::active) return process_error;
        std::uint32_t const frames = proc->frames_count;
        if (frames == 0) {
            self->run<float>(proc, nullptr, nullptr);
            return process_continue;
        }
        float* in32[Core::num_inputs];
        float* out32[Core::num_outputs];
        if (self->channels(proc, &clap_audio_buffer_t::data32, in32, out32)) {
            self->run<float>(proc, in32, out32);
            return process_continue;
        }
        double* in64[Core::num_inputs];
        double* out64[Core::num_outputs];
        if (self->channels(proc, &clap_audio_buffer_t::data64, in64, out64)) {
            self->run<double>(proc, in64, out64);
            return process_continue;
        }
        return process_error;
    }

    // The channel pointers of every port in one precision; false when a port or
    // channel the plug-in needs is missing in it.
    template <class T>
    bool channels(clap_process_t const* proc, T** clap_audio_buffer_t::*data, T** in, T** out) noexcept {
        if (proc->audio_inputs_count < 1 || !proc->audio_inputs) return false;
        if (proc->audio_outputs_count < num_output_ports || !proc->audio_outputs) return false;
        clap_audio_buffer_t const& input = proc->audio_inputs[0];
        if (input.channel_count < 2 || !(input.*data)) return false;
        for (std::size_t c = 0; c < 2; ++c)
            if (!(in[c] = (input.*data)[c])) return false;
        for (std::uint32_t port = 0; port < num_output_ports; ++port) {
            clap_audio_buffer_t const& output = proc->audio_outputs[port];
            if (output.channel_count < 2 || !(output.*data)) return false;
            for (std::size_t c = 0; c < 2; ++c)
                if (!(out[2 * port + c] = (output.*data)[c])) return false;
        }
        for (std::uint32_t port = 0; port < num_output_ports; ++port) proc->audio_outputs[port].constant_mask = 0;
        return true;
    }

    // The block, split at the frames where events change something.
    template <class T>
    void run(clap_process_t const* proc, T** in, T** out) noexcept {
        std::uint32_t const frames = proc->frames_count;
        current_tempo = tempo_of(proc->transport);
        clap_input_events_t const* events = proc->in_events;
        std::uint32_t const count = events && events->size && events->get ? events->size(events) : 0;
        // The usual call, with no event: the whole block on the host's
        // channels, without the splitting's bookkeeping.
        if (count == 0) {
            if (frames > 0) core().process_block(in, out, frames);
            return;
        }
        run_events(proc, in, out, events, count);
    }

    template <class T>
    [[gnu::noinline]] void run_events(clap_process_t const* proc, T** in, T** out, clap_input_events_t const* events,
                                      std::uint32_t count) noexcept {
        std::uint32_t const frames = proc->frames_count;
        std::uint32_t done = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            clap_event_header_t const* e = events->get(events, i);
            if (!e) continue;
            // Late or unordered events take effect where the block stands.
            std::uint32_t const at = std::clamp(e->time, done, frames);
            if (at > done) {
                run_part(in, out, done, at - done);
                done = at;
            }
            apply(e, proc->out_events, at, true);
        }
        if (done < frames) run_part(in, out, done, frames - done);
    }

    // Inlined into the event loop: a call of its own saves and restores
    // registers around every part.
    template <class T>
    [[gnu::always_inline]] void run_part(T** in, T** out, std::uint32_t offset, std::uint32_t frames) noexcept {
        // A part from the block's start (events at frame 0 only): the channels as they are.
        if (offset == 0) {
            core().process_block(in, out, frames);
            return;
        }
        T* in_part[Core::num_inputs];
        T* out_part[Core::num_outputs];
        for (std::size_t c = 0; c < Core::num_inputs; ++c) in_part[c] = in[c] + offset;
        for (std::size_t c = 0; c < Core::num_outputs; ++c) out_part[c] = out[c] + offset;
        core().process_block(in_part, out_part, frames);
    }

    static std::optional<double> tempo_of(clap_event_transport_t const* t) noexcept {
        if (!t || !(t->flags & transport_has_tempo)) return std::nullopt;
        return t->tempo;
    }

    // One event from the host: a parameter's new value, or (while processing)
    // the transport. Everything else, and every record too short for its
    // type, is passed over.
    void apply(clap_event_header_t const* e, clap_output_events_t const* out, std::uint32_t at,
               bool processing) noexcept {
        if (e->space_id != core_event_space_id) return;
        if (e->type == event_param_value && e->size >= sizeof(clap_event_param_value_t)) {
            auto const* v = reinterpret_cast<clap_event_param_value_t const*>(e);
            std::optional<std::size_t> const k = core().position_of(v->param_id);
            if (!k || std::isnan(v->value)) return;
            moves_out = out;
            moves_time = at;
            mover.store(std::this_thread::get_id(), std::memory_order_relaxed);
            try {
                core().set_plain(*k, v->value);
            } catch (...) {
            }
            mover.store(std::thread::id{}, std::memory_order_relaxed);
            moves_out = nullptr;
        } else if (processing && e->type == event_transport && e->size >= sizeof(clap_event_transport_t)) {
            current_tempo = tempo_of(reinterpret_cast<clap_event_transport_t const*>(e));
        }
    }

    // ---- Extension: params -------------------------------------------------------

    static std::optional<std::size_t> position(Instance* self, clap_id id) noexcept {
        return self ? self->core().position_of(id) : std::nullopt;
    }

    static std::uint32_t params_count(clap_plugin_t const* p) noexcept {
        return from(p) ? static_cast<std::uint32_t>(num_params) : 0;
    }

    static bool params_get_info(clap_plugin_t const* p, std::uint32_t index, clap_param_info_t* info) noexcept {
        Instance* self = from(p);
        if (!self || !info || index >= num_params) return false;
        Core& c = self->core();
        Parameter const& param = c.parameter(index);
        *info = clap_param_info_t{};
        info->id = c.parameter_id(index);
        info->flags = param_is_automatable;
        switch (param.scale_kind()) {
        case Scale::enumeration: info->flags |= param_is_stepped | param_is_enum; break;
        case Scale::integer:
        case Scale::toggle: info->flags |= param_is_stepped; break;
        default: break;
        }
        info->cookie = nullptr;
        copy_text(info->name, c.parameter_name(index), name_size);
        info->module[0] = '\0';
        info->min_value = param.plain_min();
        info->max_value = param.plain_max();
        info->default_value = c.parameter_default(index);
        return true;
    }

    static bool params_get_value(clap_plugin_t const* p, clap_id id, double* value) noexcept {
        Instance* self = from(p);
        std::optional<std::size_t> const k = position(self, id);
        if (!k || !value) return false;
        *value = self->core().parameter(*k).get_plain();
        return true;
    }

    // The VST 2.4 build's display of the value (without the unit, which that
    // build shows apart).
    static bool params_to_text(clap_plugin_t const* p, clap_id id, double value, char* text,
                               std::uint32_t capacity) noexcept {
        Instance* self = from(p);
        std::optional<std::size_t> const k = position(self, id);
        if (!k || !text || capacity == 0) return false;
        try {
            char shown[param_text_size] = {};
            self->core().parameter(*k).display_plain(shown, value);
            copy_text(text, shown, capacity);
        } catch (...) {
            return false;
        }
        return true;
    }

    // What the display shows, with or without the unit, read exactly.
    static bool params_text_to_value(clap_plugin_t const* p, clap_id id, char const* text, double* value) noexcept {
        Instance* self = from(p);
        std::optional<std::size_t> const k = position(self, id);
        if (!k || !text || !value) return false;
        double x = 0.0;
        try {
            if (!self->core().parameter(*k).text_to_plain(text, x)) return false;
        } catch (...) {
            return false;
        }
        *value = x;
        return true;
    }

    // Values while the plug-in does not process: the main thread when inactive,
    // the audio thread (never beside process) when active.
    static void params_flush(clap_plugin_t const* p, clap_input_events_t const* in,
                             clap_output_events_t const* out) noexcept {
        Instance* self = from(p);
        if (!self || !in || !in->size || !in->get) return;
        std::uint32_t const count = in->size(in);
        for (std::uint32_t i = 0; i < count; ++i)
            if (clap_event_header_t const* e = in->get(in, i)) self->apply(e, out, 0, false);
    }

    // ---- Extension: state -----------------------------------------------------------

    static bool state_save(clap_plugin_t const* p, clap_ostream_t const* stream) noexcept {
        Instance* self = from(p);
        if (!self || !stream || !stream->write) return false;
        try {
            std::string bytes = self->core().save_state(true);
            std::uint32_t const program = self->core().program();
            for (std::size_t b = 0; b < program_trailer_size; ++b)
                bytes.push_back(static_cast<char>((program >> (8 * b)) & 0xFF));
            std::size_t done = 0;
            while (done < bytes.size()) {
                std::uint64_t const left = bytes.size() - done;
                std::int64_t const n = stream->write(stream, bytes.data() + done, left);
                // A stream that takes nothing would never finish.
                if (n <= 0 || static_cast<std::uint64_t>(n) > left) return false;
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            return false;
        }
        return true;
    }

    static bool state_load(clap_plugin_t const* p, clap_istream_t const* stream) noexcept {
        Instance* self = from(p);
        if (!self || !stream || !stream->read) return false;
        try {
            std::string bytes;
            char block[4096];
            for (;;) {
                std::int64_t const n = stream->read(stream, block, sizeof block);
                if (n == 0) break;
                if (n < 0 || static_cast<std::uint64_t>(n) > sizeof block) return false;
                bytes.append(block, static_cast<std::size_t>(n));
                if (bytes.size() > max_state_size) {
                    self->log(log_error, "state refused: larger than any state this plug-in writes");
                    return false;
                }
            }
            if (!self->load_whole(bytes)) {
                self->log(log_error, "state refused: not a state of this plug-in, or cut short");
                return false;
            }
        } catch (...) {
            return false;
        }
        if (self->host_params && self->host_params->rescan) self->host_params->rescan(self->host, param_rescan_values);
        return true;
    }

    // The chunk and, after it, either nothing (program 0) or the program trailer.
    bool load_whole(std::string const& bytes) {
        std::optional<std::size_t> const size = chunk_size(bytes);
        if (!size) return false;
        std::uint32_t program = 0;
        if (*size + program_trailer_size == bytes.size()) {
            for (std::size_t b = 0; b < program_trailer_size; ++b)
                program |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[*size + b])) << (8 * b);
            if (program >= num_programs) return false;
        } else if (*size != bytes.size()) {
            return false;
        }
        if (!core().load_state_whole(bytes.data(), *size)) return false;
        if (program != core().program()) core().select_program(program);
        return true;
    }

    // Where the bank chunk at the start of `bytes` ends: after a header for this
    // plug-in, one record per program slot and the end byte. Nothing for bytes
    // that hold no such chunk.
    std::optional<std::size_t> chunk_size(std::string const& bytes) {
        if (bytes.empty()) return std::nullopt;
        Program scratch;
        for (std::size_t k = 0; k < num_params; ++k) scratch.values.append(core().parameter_id(k), value_variant());
        scratch.values.sort();
        try {
            chunk::InputStream in(bytes.data(), bytes.size());
            chunk::Parser parser(in, Core::traits::unique_id);
            for (std::size_t slot = 0; slot < num_programs; ++slot)
                if (!parser.parse_next_program(scratch)) return std::nullopt;
            if (parser.parse_next_program(scratch)) return std::nullopt;
            std::streamsize const left = in.rdbuf()->in_avail();
            if (left < 0 || static_cast<std::size_t>(left) > bytes.size()) return std::nullopt;
            return bytes.size() - static_cast<std::size_t>(left);
        } catch (chunk::FormatError const&) {
        } catch (std::out_of_range const&) {
        }
        return std::nullopt;
    }

    // ---- Extension: audio-ports -----------------------------------------------------

    static std::uint32_t ports_count(clap_plugin_t const* p, bool is_input) noexcept {
        if (!from(p)) return 0;
        return is_input ? 1 : num_output_ports;
    }

    static bool ports_get(clap_plugin_t const* p, std::uint32_t index, bool is_input,
                          clap_audio_port_info_t* info) noexcept {
        if (!from(p) || !info || index >= ports_count(p, is_input)) return false;
        *info = clap_audio_port_info_t{};
        info->id = index;
        try {
            copy_text(info->name, port_name(is_input ? Core::input_name(0) : Core::output_name(2 * index)), name_size);
        } catch (...) {
            return false;
        }
        info->flags = audio_port_supports_64bits | audio_port_requires_common_sample_size;
        if (index == 0) info->flags |= audio_port_is_main;
        info->channel_count = 2;
        info->port_type = port_stereo;
        info->in_place_pair = invalid_id;
        return true;
    }

    // ---- Extension: latency -----------------------------------------------------------

    static std::uint32_t latency_get(clap_plugin_t const* p) noexcept {
        Instance* self = from(p);
        if (!self) return 0;
        std::int32_t const frames = self->core().latency();
        return frames > 0 ? static_cast<std::uint32_t>(frames) : 0;
    }

    // ---- The factory ------------------------------------------------------------------

    static std::uint32_t factory_count(clap_plugin_factory_t const* f) noexcept { return f ? 1 : 0; }

    static clap_plugin_descriptor_t const* factory_descriptor(clap_plugin_factory_t const* f,
                                                              std::uint32_t index) noexcept {
        if (!f || index != 0) return nullptr;
        try {
            return &descriptor();
        } catch (...) {
            return nullptr;
        }
    }

    // Nothing reaches the host here: the format allows host calls from init on.
    static clap_plugin_t const* factory_create(clap_plugin_factory_t const* f, clap_host_t const* host,
                                               char const* id) noexcept {
        if (!f || !host || !id || host->clap_version.major < 1) return nullptr;
        try {
            if (std::strcmp(id, descriptor().id) != 0) return nullptr;
            return (new Instance(host))->clap_record();
        } catch (...) {
            return nullptr;
        }
    }
};

// The library's entry record for the plug-in class given.
template <class P>
struct Entry {
    static bool init(char const*) noexcept { return true; }
    static void deinit() noexcept {}
    static void const* get_factory(char const* id) noexcept {
        if (!id || std::strcmp(id, plugin_factory_id) != 0) return nullptr;
        return Instance<P>::factory();
    }
};

}  // namespace zem::clap
