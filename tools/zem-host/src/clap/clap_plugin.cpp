// Plugin over a CLAP library: parameters through the params extension (plain values
// mapped linearly onto the normalised range the commands use), the state through the
// state extension, audio and events through process.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clap/clap.hpp"
#include "crash.hpp"
#include "errors.hpp"
#include "suite_chunk.hpp"
#include "text.hpp"
#include "zem/clap/abi.hpp"

namespace zem::cli {

namespace {

namespace c = zem::clap;

// The most output ports and channels a process call is set up for.
constexpr std::size_t kMaxPorts = 16;
// read_ports clamps each port's channel count to this.
constexpr std::size_t kMaxChannels = 64;

// Owns the dlopen handle and the initialised clap_entry. Because a throwing constructor runs no
// destructor, every failure after dlopen undoes the steps done so far. ClapPlugin holds the
// library through shared_ptr, so it stays loaded while the plug-in made from it exists.
class Library {
public:
    explicit Library(std::string const& path) : path_(path) {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here. RTLD_LOCAL
        // keeps the library's symbols away from libraries loaded later.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw Failure(std::string(dlerror()) + " (is it a CLAP plug-in for this machine?)");
        entry_ = static_cast<c::clap_plugin_entry_t const*>(dlsym(handle_, "clap_entry"));
        // All three entry functions are required, because this class calls init, get_factory and
        // deinit without further checks.
        if (!entry_ || !entry_->init || !entry_->get_factory || !entry_->deinit) {
            dlclose(handle_);
            throw Failure(path + " has no clap_entry: not a CLAP plug-in");
        }
        // Entries whose CLAP major version is 0 are refused.
        if (entry_->clap_version.major < 1) {
            dlclose(handle_);
            throw Failure(path + " is written for a CLAP version before 1.0");
        }
        if (!entry_->init(path.c_str())) {
            dlclose(handle_);
            throw Failure(path + ": the library's init failed");
        }
        // init must have succeeded before the factory is asked for.
        factory_ = static_cast<c::clap_plugin_factory_t const*>(entry_->get_factory(c::plugin_factory_id));
        // A factory with no plug-ins is refused, and the entry is deinitialised before closing.
        // ClapPlugin only ever uses plug-in index 0.
        if (!factory_ || factory_->get_plugin_count(factory_) == 0) {
            entry_->deinit();
            dlclose(handle_);
            throw Failure(path + " offers no plug-in");
        }
    }
    // Teardown runs in the reverse order of loading: deinit, then dlclose.
    ~Library() {
        entry_->deinit();
        dlclose(handle_);
    }
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    c::clap_plugin_factory_t const* factory() const { return factory_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    c::clap_plugin_entry_t const* entry_ = nullptr;
    c::clap_plugin_factory_t const* factory_ = nullptr;
};

// The host side: what a plug-in may ask. zem-host runs one thread and never restarts a
// plug-in on its own: a restart request is remembered and reported as a note.
struct HostSide {
    c::clap_host_t record{};
    bool restart_requested = false;

    // record.host_data points back at this object, so a HostSide must stay at one address while a
    // plug-in holds its record.
    HostSide() {
        record.clap_version = c::version;
        record.host_data = this;
        record.name = "zem-host";
        record.vendor = "Kelderwick Engineering";
        record.url = "";
        record.version = ZEM_HOST_VERSION;
        record.get_extension = &get_extension;
        // The restart request only sets a flag; activate() clears it again.
        record.request_restart = [](c::clap_host_t const* h) {
            static_cast<HostSide*>(h->host_data)->restart_requested = true;
        };
        // Process and callback requests are accepted and ignored.
        record.request_process = [](c::clap_host_t const*) {};
        record.request_callback = [](c::clap_host_t const*) {};
    }

    // Offers only log, params and latency. The params and latency callbacks do nothing. The
    // objects are static, so the pointers handed out stay valid for the whole program. Log
    // messages below warning severity are dropped.
    static void const* get_extension(c::clap_host_t const*, char const* id) {
        static c::clap_host_log_t const log{[](c::clap_host_t const*, std::int32_t severity, char const* message) {
            if (severity >= c::log_warning && message) std::fprintf(stderr, "zem-host: the plug-in says: %s\n", message);
        }};
        static c::clap_host_params_t const params{[](c::clap_host_t const*, std::uint32_t) {},
                                                  [](c::clap_host_t const*, c::clap_id, std::uint32_t) {},
                                                  [](c::clap_host_t const*) {}};
        static c::clap_host_latency_t const latency{[](c::clap_host_t const*) {}};
        // A null id gives nullptr before any strcmp runs.
        if (!id) return nullptr;
        if (std::strcmp(id, c::ext_log) == 0) return &log;
        if (std::strcmp(id, c::ext_params) == 0) return &params;
        if (std::strcmp(id, c::ext_latency) == 0) return &latency;
        return nullptr;
    }
};

struct Port {
    std::string name;
    std::uint32_t channels = 0;
    std::uint32_t flags = 0;
};

// An input event list over at most one event, and an output list that drops everything:
// zem-host reads values back from the plug-in instead.
struct OneEvent {
    // ctx points at this object, so a OneEvent must not be copied or moved once its list is handed
    // out; here it is only ever a local used in place.
    c::clap_input_events_t list{};
    c::clap_event_header_t const* event = nullptr;
    OneEvent() {
        list.ctx = this;
        list.size = [](c::clap_input_events_t const* l) -> std::uint32_t {
            return static_cast<OneEvent*>(l->ctx)->event ? 1 : 0;
        };
        list.get = [](c::clap_input_events_t const* l, std::uint32_t i) -> c::clap_event_header_t const* {
            return i == 0 ? static_cast<OneEvent*>(l->ctx)->event : nullptr;
        };
    }
};

// try_push always reports success, so the plug-in sees every output event accepted, though none is
// kept.
c::clap_output_events_t const drop_all{nullptr, [](c::clap_output_events_t const*, c::clap_event_header_t const*) {
                                           return true;
                                       }};

class ClapPlugin final : public Plugin {
public:
    // Order matters. The descriptor comes first, then create and init. Extensions are queried only
    // after init, then ports and parameters are read, and finally the state is saved once.
    explicit ClapPlugin(std::shared_ptr<Library> library) : library_(std::move(library)) {
        auto const* f = library_->factory();
        descriptor_ = f->get_plugin_descriptor(f, 0);
        if (!descriptor_ || !descriptor_->id) throw Failure("the factory describes no plug-in");
        plugin_ = f->create_plugin(f, &host_.record, descriptor_->id);
        if (!plugin_) throw Failure(std::string("the factory did not create ") + descriptor_->id);
        // A failed init destroys the instance here, since no destructor will run.
        if (!plugin_->init(plugin_)) {
            plugin_->destroy(plugin_);
            throw Failure(std::string(descriptor_->id) + " failed to initialise");
        }
        params_ = extension<c::clap_plugin_params_t>(c::ext_params);
        state_ = extension<c::clap_plugin_state_t>(c::ext_state);
        ports_ = extension<c::clap_plugin_audio_ports_t>(c::ext_audio_ports);
        latency_ = extension<c::clap_plugin_latency_t>(c::ext_latency);
        read_ports();
        read_params();
        if (state_) {
            // When parse_chunk recognises the saved state, its plugin_id becomes unique_id. Going
            // through uint32 keeps the bit pattern. Other states leave unique_id empty.
            if (auto const parsed = parse_chunk(state_bytes()))
                unique_id_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed->plugin_id));
        }
        // The transport header is set once here; run fills in the rest on each call.
        transport_.header.size = sizeof transport_;
        transport_.header.space_id = c::core_event_space_id;
        transport_.header.type = c::event_transport;
    }

    // An instance still active is deactivated before it is destroyed.
    ~ClapPlugin() override {
        if (active_) plugin_->deactivate(plugin_);
        plugin_->destroy(plugin_);
    }

    PluginFormat const& format() const noexcept override { return clap_format(); }
    std::string name() override { return text_or_empty(descriptor_->name); }
    // CLAP gives no separate product name, so the descriptor's name serves for both.
    std::string product() override { return text_or_empty(descriptor_->name); }
    std::string vendor() override { return text_or_empty(descriptor_->vendor); }
    // CLAP names plug-ins by text; the suite's chunk in the state names our own by number.
    std::optional<std::int32_t> unique_id() override { return unique_id_; }
    // atoi takes the leading integer of the version text, so "1.4.2" gives 1 and non-numeric text
    // gives 0.
    std::int32_t version() override { return std::atoi(text_or_empty(descriptor_->version).c_str()); }

    std::vector<Fact> identity_facts() override {
        std::vector<std::string> features;
        // features is a null-terminated array, and the pointer itself may be null.
        for (auto const* const* p = descriptor_->features; p && *p; ++p) features.emplace_back(*p);
        std::vector<Fact> facts{{"id", text_or_empty(descriptor_->id)},
                                {"version", text_or_empty(descriptor_->version)},
                                {"interface", "CLAP " + std::to_string(descriptor_->clap_version.major) + "." +
                                                     std::to_string(descriptor_->clap_version.minor) + "." +
                                                     std::to_string(descriptor_->clap_version.revision)},
                                {"features", features.empty() ? std::string("none") : join(features, " ")}};
        // Listed only when the state named a chunk ID.
        if (unique_id_) facts.push_back({"chunk ID", hex_id(static_cast<std::uint32_t>(*unique_id_))});
        return facts;
    }
    std::vector<Fact> capability_facts() override {
        auto const describe = [](std::vector<Port> const& ports) {
            std::vector<std::string> items;
            for (auto const& p : ports) items.push_back(p.name + " (" + std::to_string(p.channels) + ")");
            return items.empty() ? std::string("none") : join(items, ", ");
        };
        std::vector<std::string> extensions;
        if (params_) extensions.emplace_back("params");
        if (state_) extensions.emplace_back("state");
        if (ports_) extensions.emplace_back("audio-ports");
        if (latency_) extensions.emplace_back("latency");
        return {{"ports in", describe(inputs_)},
                {"ports out", describe(outputs_)},
                {"extensions", extensions.empty() ? std::string("none") : join(extensions, " ")}};
    }

    // Channel counts are summed across ports: a stereo main input plus a mono sidechain gives 3.
    int num_inputs() override { return channel_count(inputs_); }
    int num_outputs() override { return channel_count(outputs_); }
    std::string input_name(int index) override { return channel_name(inputs_, index); }
    std::string output_name(int index) override { return channel_name(outputs_, index); }

    int num_params() override { return static_cast<int>(infos_.size()); }
    std::string param_name(int index) override { return info(index).name; }
    std::string param_label(int) override { return {}; }  // CLAP values carry no separate unit
    // Uses the plug-in's own text for the current value, else the plain value printed with %g.
    std::string param_display(int index) override {
        char text[256] = {};
        double const v = value(index);
        if (!params_->value_to_text || !params_->value_to_text(plugin_, info(index).id, v, text, sizeof text)) {
            std::snprintf(text, sizeof text, "%g", v);
        }
        return text;
    }
    // Maps the plain value linearly onto 0..1: in a range of -24..24, a value of 6 gives 30/48 =
    // 0.625. An empty or inverted range gives 0.
    float get_parameter(int index) override {
        auto const& i = info(index);
        if (!(i.max_value > i.min_value)) return 0.0f;
        return static_cast<float>((value(index) - i.min_value) / (i.max_value - i.min_value));
    }
    // The inverse mapping. Stepped parameters are rounded before clamping, so a 0..3 stepped
    // parameter at 0.5 gives 1.5, which rounds to 2.
    void set_parameter(int index, float normalised) override {
        auto const& i = info(index);
        double v = i.min_value + static_cast<double>(normalised) * (i.max_value - i.min_value);
        if (i.flags & c::param_is_stepped) v = std::round(v);
        send_value(i.id, std::clamp(v, i.min_value, i.max_value));
    }
    // The plug-in parses the text. This returns false when it cannot or has no parser; a parsed
    // value is sent without clamping.
    bool parameter_from_text(int index, std::string const& text) override {
        double v = 0.0;
        if (!params_->text_to_value || !params_->text_to_value(plugin_, info(index).id, text.c_str(), &v)) return false;
        send_value(info(index).id, v);
        return true;
    }
    // The plain value in the plug-in's own range, not normalised.
    std::optional<double> plain_value(int index) override { return value(index); }

    // CLAP has no programs: the plug-in's state is one whole.
    int num_programs() override { return 1; }
    int program() override { return 0; }
    void set_program(int) override {}
    std::string program_name() override { return {}; }
    std::string program_name_at(int) override { return {}; }
    void set_program_name(std::string const&) override {}

    // True only when the plug-in has the state extension.
    bool keeps_chunks() override { return state_ != nullptr; }
    // The state, for a bank; a CLAP plug-in keeps no state of one program.
    std::vector<std::uint8_t> chunk(ChunkKind kind) override {
        // A program chunk is always empty, as is any chunk without the state extension.
        if (kind == ChunkKind::program || !state_) return {};
        return state_bytes();
    }
    // The kind is ignored: any chunk is loaded as the whole state.
    void load_chunk(std::vector<std::uint8_t> const& bytes, ChunkKind) override {
        if (!state_) throw Failure(name() + " keeps no state");
        struct Reader {
            std::vector<std::uint8_t> const* bytes;
            std::size_t pos = 0;
        } reader{&bytes};
        c::clap_istream_t stream{&reader, [](c::clap_istream_t const* s, void* buffer, std::uint64_t size) -> std::int64_t {
                                     auto* r = static_cast<Reader*>(s->ctx);
                                     // Serves at most the bytes that remain. Once all are used
                                     // every read returns 0, which the plug-in sees as the end of
                                     // the stream.
                                     std::size_t const n = std::min<std::size_t>(size, r->bytes->size() - r->pos);
                                     if (n) std::memcpy(buffer, r->bytes->data() + r->pos, n);
                                     r->pos += n;
                                     return static_cast<std::int64_t>(n);
                                 }};
        if (!state_->load(plugin_, &stream)) {
            throw Failure(name() + " refused the state: not one of its own, or cut short");
        }
    }

    // These setters only store values. Rate and maximum block take effect at the next activate,
    // tempo and position at the next run.
    void set_sample_rate(double rate) override { rate_ = rate; }
    void set_block_size(int frames) override { max_block_ = static_cast<std::uint32_t>(std::max(frames, 1)); }
    void set_tempo(std::optional<double> bpm) override { tempo_ = bpm; }
    void set_position(double frames) override { position_ = frames; }
    // Activates with a minimum of 1 frame and a maximum of max_block_ frames. active_ is set
    // before start_processing, so if that fails, deactivate() still runs.
    void activate() override {
        if (active_) return;
        if (!plugin_->activate(plugin_, rate_, 1, max_block_)) throw Failure(name() + " refused to activate");
        active_ = true;
        host_.restart_requested = false;
        if (!plugin_->start_processing(plugin_)) throw Failure(name() + " refused to start processing");
    }
    void deactivate() override {
        if (!active_) return;
        plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
        active_ = false;
    }
    // Reports latency only while active; otherwise 0.
    int latency() override { return latency_ && active_ ? static_cast<int>(latency_->get(plugin_)) : 0; }

    // Single precision is always accepted. Double precision requires every input and output port
    // to flag 64-bit support.
    std::optional<std::string> cannot_process(Precision precision) override {
        if (precision == Precision::float32) return std::nullopt;
        for (auto const* list : {&inputs_, &outputs_})
            for (auto const& p : *list)
                if (!(p.flags & c::audio_port_supports_64bits)) return "cannot process double precision (port " + p.name + ")";
        return std::nullopt;
    }
    void process(float** inputs, float** outputs, int frames) override { run(inputs, outputs, frames); }
    void process(double** inputs, double** outputs, int frames) override { run(inputs, outputs, frames); }

private:
    std::shared_ptr<Library> library_;
    HostSide host_;
    c::clap_plugin_descriptor_t const* descriptor_ = nullptr;
    c::clap_plugin_t const* plugin_ = nullptr;
    c::clap_plugin_params_t const* params_ = nullptr;
    c::clap_plugin_state_t const* state_ = nullptr;
    c::clap_plugin_audio_ports_t const* ports_ = nullptr;
    c::clap_plugin_latency_t const* latency_ = nullptr;
    std::vector<Port> inputs_;
    std::vector<Port> outputs_;
    std::vector<c::clap_param_info_t> infos_;
    std::optional<std::int32_t> unique_id_;
    double rate_ = 44100.0;
    std::uint32_t max_block_ = 512;
    std::optional<double> tempo_ = 120.0;
    double position_ = 0.0;
    bool active_ = false;
    std::int64_t steady_time_ = 0;
    c::clap_event_transport_t transport_{};

    template <class Ext>
    Ext const* extension(char const* id) {
        return static_cast<Ext const*>(plugin_->get_extension(plugin_, id));
    }

    static std::string text_or_empty(char const* text) { return text ? text : ""; }

    // Ports beyond kMaxPorts are skipped, because run's buffer arrays hold only that many. A port
    // whose info cannot be read is skipped too, and the list closes up behind it.
    void read_ports() {
        for (bool is_input : {true, false}) {
            auto& list = is_input ? inputs_ : outputs_;
            std::uint32_t const count = ports_ ? ports_->count(plugin_, is_input) : 0;
            for (std::uint32_t k = 0; k < count && k < kMaxPorts; ++k) {
                c::clap_audio_port_info_t info{};
                if (!ports_->get(plugin_, k, is_input, &info)) continue;
                Port p;
                // Bounded by strnlen in case the name fills its array without a terminator.
                p.name = std::string(info.name, strnlen(info.name, sizeof info.name));
                p.channels = std::min<std::uint32_t>(info.channel_count, kMaxChannels);
                p.flags = info.flags;
                list.push_back(p);
            }
        }
    }

    // A parameter whose info cannot be read aborts construction with a Failure.
    void read_params() {
        if (!params_) return;
        std::uint32_t const count = params_->count(plugin_);
        for (std::uint32_t k = 0; k < count; ++k) {
            c::clap_param_info_t info{};
            if (!params_->get_info(plugin_, k, &info)) throw Failure("the plug-in describes no parameter " + std::to_string(k));
            // Forces a terminator at the end of the name array.
            info.name[sizeof info.name - 1] = '\0';
            infos_.push_back(info);
        }
    }

    // at() throws std::out_of_range for an index outside the parameter list.
    c::clap_param_info_t const& info(int index) const { return infos_.at(static_cast<std::size_t>(index)); }

    // Falls back to the parameter's default_value when get_value is missing or fails.
    double value(int index) {
        double v = 0.0;
        if (!params_->get_value || !params_->get_value(plugin_, info(index).id, &v)) return info(index).default_value;
        return v;
    }

    // A value as a host sets one while not processing: through flush. zem-host calls
    // process and flush from one thread, never at once.
    void send_value(c::clap_id id, double v) {
        // A value of -1 in note_id, port_index, channel and key applies the value to all of them,
        // as CLAP defines. The event lives on the stack and is used only during the flush call.
        c::clap_event_param_value_t e{};
        e.header.size = sizeof e;
        e.header.space_id = c::core_event_space_id;
        e.header.type = c::event_param_value;
        e.param_id = id;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = v;
        OneEvent in;
        in.event = &e.header;
        if (params_->flush) params_->flush(plugin_, &in.list, &drop_all);
    }

    // The stream appends every byte and always reports the full size as written. A failed save
    // gives an empty vector, the same as no state.
    std::vector<std::uint8_t> state_bytes() {
        std::vector<std::uint8_t> bytes;
        c::clap_ostream_t stream{&bytes, [](c::clap_ostream_t const* s, void const* buffer, std::uint64_t size) -> std::int64_t {
                                     auto* out = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                                     auto const* b = static_cast<std::uint8_t const*>(buffer);
                                     out->insert(out->end(), b, b + size);
                                     return static_cast<std::int64_t>(size);
                                 }};
        if (!state_->save(plugin_, &stream)) return {};
        return bytes;
    }

    static int channel_count(std::vector<Port> const& ports) {
        int n = 0;
        for (auto const& p : ports) n += static_cast<int>(p.channels);
        return n;
    }

    // Looks up a flattened channel index across ports. With ports "Main" (2) and "Sidechain" (1),
    // index 1 gives "Main R" and index 2 gives "Sidechain 1". An index past the last port gives
    // "".
    static std::string channel_name(std::vector<Port> const& ports, int index) {
        for (auto const& p : ports) {
            if (index < static_cast<int>(p.channels)) {
                if (p.channels == 2) return p.name + (index == 0 ? " L" : " R");
                return p.name + " " + std::to_string(index + 1);
            }
            index -= static_cast<int>(p.channels);
        }
        return {};
    }

    // No allocation: the records live on the stack, the channel pointers are the caller's.
    template <class T>
    void run(T** inputs, T** outputs, int frames) {
        // The caller's channel pointers are split across the ports in order by their channel
        // counts. With Main (2) and Sidechain (1), port 0 gets channels+0 and port 1 gets
        // channels+2.
        c::clap_audio_buffer_t in[kMaxPorts]{};
        c::clap_audio_buffer_t out[kMaxPorts]{};
        auto const fill = [](std::vector<Port> const& ports, c::clap_audio_buffer_t* buffers, T** channels) {
            std::size_t next = 0;
            for (std::size_t p = 0; p < ports.size(); ++p) {
                buffers[p].channel_count = ports[p].channels;
                // The sample size picks data32 or data64 at compile time.
                if constexpr (sizeof(T) == 4)
                    buffers[p].data32 = channels + next;
                else
                    buffers[p].data64 = channels + next;
                next += ports[p].channels;
            }
        };
        fill(inputs_, in, inputs);
        fill(outputs_, out, outputs);
        // Transport is sent only while a tempo is set, as CLAP fixed-point times. For example,
        // 96000 frames at 48000 Hz and 120 bpm give 2 seconds and 4 beats, each multiplied by its
        // factor.
        if (tempo_) {
            transport_.flags = c::transport_has_tempo | c::transport_has_beats_timeline |
                               c::transport_has_seconds_timeline | c::transport_is_playing;
            transport_.tempo = *tempo_;
            double const seconds = position_ / rate_;
            transport_.song_pos_seconds = static_cast<std::int64_t>(seconds * static_cast<double>(c::sectime_factor));
            transport_.song_pos_beats =
                static_cast<std::int64_t>(seconds * *tempo_ / 60.0 * static_cast<double>(c::beattime_factor));
        }
        // An empty input event list: parameter values travel through flush, not through process.
        OneEvent none;
        c::clap_process_t proc{};
        proc.steady_time = steady_time_;
        proc.frames_count = static_cast<std::uint32_t>(frames);
        proc.transport = tempo_ ? &transport_ : nullptr;
        proc.audio_inputs = in;
        proc.audio_outputs = out;
        proc.audio_inputs_count = static_cast<std::uint32_t>(inputs_.size());
        proc.audio_outputs_count = static_cast<std::uint32_t>(outputs_.size());
        proc.in_events = &none.list;
        proc.out_events = &drop_all;
        // Only process_error throws; any other status is accepted.
        if (plugin_->process(plugin_, &proc) == c::process_error) throw Failure(name() + " failed to process a block");
        // steady_time counts the frames processed since construction and keeps counting across
        // activations.
        steady_time_ += frames;
    }
};

}  // namespace

// Separate crash scopes label the two stages: loading the library and creating the instance. The
// shared library handle goes to the plug-in, which keeps it alive.
std::unique_ptr<Plugin> open_clap(std::string const& path) {
    std::shared_ptr<Library> library;
    {
        CrashScope scope("loading the plug-in library");
        library = std::make_shared<Library>(path);
    }
    CrashScope scope("creating a plug-in instance");
    return std::make_unique<ClapPlugin>(library);
}

}  // namespace zem::cli
