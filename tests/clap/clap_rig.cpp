/*
 * Loads a built CLAP library with dlopen, creates its first plug-in through the factory, and
 * drives it as a small host for tests. The Host answers the plug-in's callbacks by counting calls,
 * restart requests, rescans and log lines in a record it reaches through host_data. EventList and
 * OutputList turn vectors into CLAP event queues, and ByteReader and ByteWriter turn byte vectors
 * into state streams that can split transfers into small steps or fail on request. Plugin shares
 * ownership of its Library, so the code stays loaded while any instance lives. It requires the
 * params, state, audio-ports and latency extensions, changes parameters through flush and
 * processes in either float or double.
 */
#include "clap_rig.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "zem/host/built_plugins.hpp"

namespace zem::clap_test {

std::string clap_path(std::string const& name) { return std::string(ZEM_CLAP_DIR) + "/" + name + ".clap"; }
std::string vst_path(std::string const& name) { return std::string(ZEM_VST_DIR) + "/" + name + ".so"; }

std::vector<std::string> all_plugins() { return {host::built_plugins.begin(), host::built_plugins.end()}; }

// ---- Library ------------------------------------------------------------------------

Library::Library(std::string const& path) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here and not partway through
    // a test; RTLD_LOCAL keeps each plug-in's symbols out of the global namespace.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("dlopen " + path + ": " + dlerror());
    entry_ = static_cast<c::clap_plugin_entry_t const*>(dlsym(handle_, "clap_entry"));
    // A throwing constructor gets no destructor call, so the handle is closed here; deinit is
    // skipped because init did not succeed.
    if (!entry_ || !entry_->init || !entry_->init(path.c_str())) {
        dlclose(handle_);
        throw std::runtime_error(path + ": no clap_entry, or its init failed");
    }
    factory_ = static_cast<c::clap_plugin_factory_t const*>(entry_->get_factory(c::plugin_factory_id));
    if (!factory_) {
        // init succeeded, so it must be paired with deinit before the library is closed.
        entry_->deinit();
        dlclose(handle_);
        throw std::runtime_error(path + ": no plug-in factory");
    }
}

Library::~Library() {
    // deinit runs before dlclose because its code lives in the library being unloaded.
    entry_->deinit();
    dlclose(handle_);
}

c::clap_plugin_descriptor_t const* Library::descriptor() const {
    // Always index 0: the rig treats each library as holding one plug-in.
    return factory_->get_plugin_descriptor(factory_, 0);
}

// ---- Host -----------------------------------------------------------------------------

namespace {

// host_data holds the address of the Host set in its constructor, so every callback reaches its
// record through it for as long as that Host stays where it was built.
HostRecord& record_of(c::clap_host_t const* h) { return static_cast<Host*>(h->host_data)->seen; }

void host_request_restart(c::clap_host_t const* h) {
    ++record_of(h).calls;
    ++record_of(h).restart_requests;
}
// Used for request_process, request_callback and the params extension's request_flush; these are
// only counted in calls.
void host_request_nothing(c::clap_host_t const* h) { ++record_of(h).calls; }
void host_rescan(c::clap_host_t const* h, std::uint32_t) {
    ++record_of(h).calls;
    ++record_of(h).rescans;
}
void host_clear(c::clap_host_t const* h, c::clap_id, std::uint32_t) { ++record_of(h).calls; }
void host_log(c::clap_host_t const* h, std::int32_t severity, char const* message) {
    ++record_of(h).calls;
    // A null message is logged as "(null)" instead of being concatenated; severity 2 with "x"
    // gives "2: x".
    record_of(h).log.push_back(std::to_string(severity) + ": " + (message ? message : "(null)"));
}

// Field order follows clap_host_params_t: rescan, clear, request_flush.
c::clap_host_params_t const host_params{&host_rescan, &host_clear, &host_request_nothing};
c::clap_host_log_t const host_logger{&host_log};

}  // namespace

Host::Host(bool with_extensions) : extensions_(with_extensions) {
    host_.clap_version = c::version;
    host_.host_data = this;
    host_.name = "zem clap tests";
    host_.vendor = "Kelderwick Engineering";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = &Host::get_extension;
    host_.request_restart = &host_request_restart;
    host_.request_process = &host_request_nothing;
    host_.request_callback = &host_request_nothing;
}

// Every query is counted, including unknown ids. A Host built without extensions answers null to
// all of them, so tests can see how a plug-in copes with no params or log support from the host.
void const* Host::get_extension(c::clap_host_t const* host, char const* id) {
    auto* self = static_cast<Host*>(host->host_data);
    ++self->seen.calls;
    if (!self->extensions_ || !id) return nullptr;
    if (std::strcmp(id, c::ext_params) == 0) return &host_params;
    if (std::strcmp(id, c::ext_log) == 0) return &host_logger;
    return nullptr;
}

// ---- Events ---------------------------------------------------------------------------

c::clap_event_param_value_t param_event(c::clap_id id, double value, std::uint32_t time) {
    // Value-initialised so fields not set below, such as flags, are zero; -1 for note id, port,
    // channel and key is CLAP's wildcard, tying the change to no particular note.
    c::clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.time = time;
    e.header.space_id = c::core_event_space_id;
    e.header.type = c::event_param_value;
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

EventList::EventList() {
    list_.ctx = this;
    // Captureless lambdas become plain function pointers; ctx carries this object's address, so
    // the queue it hands out stays valid only while the EventList stays where it was built.
    list_.size = [](c::clap_input_events_t const* l) {
        return static_cast<std::uint32_t>(static_cast<EventList*>(l->ctx)->events_.size());
    };
    list_.get = [](c::clap_input_events_t const* l, std::uint32_t i) -> c::clap_event_header_t const* {
        auto const& events = static_cast<EventList*>(l->ctx)->events_;
        // An index past the end gets null instead of reading out of range.
        return i < events.size() ? events[i] : nullptr;
    };
}

OutputList::OutputList() {
    list_.ctx = this;
    list_.try_push = [](c::clap_output_events_t const* l, c::clap_event_header_t const* e) {
        auto* self = static_cast<OutputList*>(l->ctx);
        // Only parameter-value events of exactly that struct's size are copied; anything else is
        // just counted in others. It always returns true, so the plug-in never sees a full queue.
        if (e->type == c::event_param_value && e->size == sizeof(c::clap_event_param_value_t)) {
            self->values.push_back(*reinterpret_cast<c::clap_event_param_value_t const*>(e));
        } else {
            ++self->others;
        }
        return true;
    };
}

c::clap_event_transport_t transport(std::optional<double> bpm) {
    c::clap_event_transport_t t{};
    t.header.size = sizeof t;
    t.header.space_id = c::core_event_space_id;
    t.header.type = c::event_transport;
    // The transport is always playing and in 4/4; the tempo flag is set only when a bpm is given,
    // so nullopt yields a transport with no tempo.
    t.flags = c::transport_is_playing;
    if (bpm) {
        t.flags |= c::transport_has_tempo;
        t.tempo = *bpm;
    }
    t.tsig_num = 4;
    t.tsig_denom = 4;
    return t;
}

// ---- Streams ----------------------------------------------------------------------------

c::clap_istream_t ByteReader::stream() {
    c::clap_istream_t s{};
    s.ctx = this;
    s.read = [](c::clap_istream_t const* st, void* buffer, std::uint64_t size) -> std::int64_t {
        auto* self = static_cast<ByteReader*>(st->ctx);
        // A negative fail_at never fails. Otherwise, reads fail once pos reaches it: with fail_at
        // 10 and step 4, reads return 4, 4, 4 (pos 12), then -1.
        if (self->fail_at >= 0 && self->pos >= static_cast<std::size_t>(self->fail_at)) return -1;
        // Each read is capped at step to test the plug-in's handling of partial reads; at the end
        // of the bytes it returns 0.
        std::size_t const n = std::min({static_cast<std::size_t>(size), self->step, self->bytes->size() - self->pos});
        if (n) std::memcpy(buffer, self->bytes->data() + self->pos, n);
        self->pos += n;
        return static_cast<std::int64_t>(n);
    };
    return s;
}

c::clap_ostream_t ByteWriter::stream() {
    c::clap_ostream_t s{};
    s.ctx = this;
    s.write = [](c::clap_ostream_t const* st, void const* buffer, std::uint64_t size) -> std::int64_t {
        auto* self = static_cast<ByteWriter*>(st->ctx);
        // Any answer_instead other than 1 is returned as-is and nothing is stored, letting a test
        // make writes fail or return zero.
        if (self->answer_instead != 1) return self->answer_instead;
        // At most step bytes are taken per call, so the plug-in must loop over short writes.
        std::size_t const n = std::min(static_cast<std::size_t>(size), self->step);
        auto const* b = static_cast<std::uint8_t const*>(buffer);
        self->bytes.insert(self->bytes.end(), b, b + n);
        return static_cast<std::int64_t>(n);
    };
    return s;
}

// ---- Plugin -----------------------------------------------------------------------------

Plugin::Plugin(std::string const& name, bool with_host_extensions)
    : Plugin(std::make_shared<Library>(clap_path(name)), with_host_extensions) {}

// destroy runs in the destructor body, before library_ is released, so the plug-in's code is still
// loaded when it is torn down.
Plugin::Plugin(std::shared_ptr<Library> library, bool with_host_extensions)
    : library_(std::move(library)), host_(with_host_extensions) {
    auto const* f = library_->factory();
    plugin_ = f->create_plugin(f, host_.record(), library_->descriptor()->id);
    if (!plugin_) throw std::runtime_error("create_plugin failed");
    if (!plugin_->init(plugin_)) throw std::runtime_error("init failed");
    params_ = static_cast<c::clap_plugin_params_t const*>(plugin_->get_extension(plugin_, c::ext_params));
    state_ = static_cast<c::clap_plugin_state_t const*>(plugin_->get_extension(plugin_, c::ext_state));
    ports_ = static_cast<c::clap_plugin_audio_ports_t const*>(plugin_->get_extension(plugin_, c::ext_audio_ports));
    latency_ = static_cast<c::clap_plugin_latency_t const*>(plugin_->get_extension(plugin_, c::ext_latency));
    // All four extensions are needed by the helpers below, which call through them without
    // checking for null.
    if (!params_ || !state_ || !ports_ || !latency_) throw std::runtime_error("an extension is missing");
}

Plugin::~Plugin() { destroy(); }

void Plugin::destroy() {
    // plugin_ is cleared afterwards, so a second destroy does nothing.
    if (plugin_) plugin_->destroy(plugin_);
    plugin_ = nullptr;
}

bool Plugin::activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    // Start processing only after a successful activate; false if either step fails.
    if (!plugin_->activate(plugin_, rate, min_frames, max_frames)) return false;
    return plugin_->start_processing(plugin_);
}

void Plugin::deactivate() {
    // The reverse of activate's order: processing stops before deactivation.
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
}

std::uint32_t Plugin::count() { return params_->count(plugin_); }

c::clap_param_info_t Plugin::info(std::uint32_t index) {
    c::clap_param_info_t i{};
    // EXPECT, not ASSERT, because the helper returns a value; on failure the test is marked and a
    // zeroed info is returned.
    EXPECT_TRUE(params_->get_info(plugin_, index, &i)) << index;
    return i;
}

c::clap_id Plugin::id_of(std::string const& name) {
    // Linear search by display name; the first match wins, and invalid_id comes back with a
    // recorded failure when none match.
    for (std::uint32_t k = 0; k < count(); ++k) {
        c::clap_param_info_t const i = info(k);
        if (name == i.name) return i.id;
    }
    ADD_FAILURE() << "no parameter named " << name;
    return c::invalid_id;
}

double Plugin::value(c::clap_id id) {
    // If get_value fails, the failure is recorded and -12345 comes back.
    double v = -12345.0;
    EXPECT_TRUE(params_->get_value(plugin_, id, &v)) << id;
    return v;
}

std::string Plugin::text(c::clap_id id, double v) {
    // The zero-filled buffer means a plug-in that writes nothing yields an empty string.
    char buffer[256] = {};
    EXPECT_TRUE(params_->value_to_text(plugin_, id, v, buffer, sizeof buffer)) << id;
    return buffer;
}

std::optional<double> Plugin::parse(c::clap_id id, std::string const& t) {
    double v = 0.0;
    // Rejected text gives nullopt so tests can check parse refusals.
    if (!params_->text_to_value(plugin_, id, t.c_str(), &v)) return std::nullopt;
    return v;
}

void Plugin::set(c::clap_id id, double v, OutputList* out) {
    // Uses param_event's default time. Without an OutputList, flush gets no output queue and any
    // linked-parameter report is dropped.
    auto const e = param_event(id, v);
    EventList in;
    in.add(&e.header);
    params_->flush(plugin_, in.list(), out ? out->list() : nullptr);
}

std::vector<double> Plugin::values() {
    std::vector<double> v;
    for (std::uint32_t k = 0; k < count(); ++k) v.push_back(value(info(k).id));
    return v;
}

template <class T>
c::clap_process_status Plugin::process(T** inputs, T** outputs, std::uint32_t frames, EventList const* events,
                                       c::clap_event_transport_t const* transport, OutputList* out) {
    // Each output port takes two channel pointers, so port p uses outputs[2p] and outputs[2p + 1];
    // a plug-in with more than eight ports gets process_error without being called.
    std::uint32_t const out_ports = ports_->count(plugin_, false);
    c::clap_audio_buffer_t in{};
    in.channel_count = 2;
    // No allocation here: the realtime test counts this call.
    std::array<c::clap_audio_buffer_t, 8> outs{};
    if (out_ports > outs.size()) return c::process_error;
    // A 4-byte sample type selects the 32-bit buffers, and anything else the 64-bit ones.
    if constexpr (sizeof(T) == 4) {
        in.data32 = inputs;
        for (std::uint32_t p = 0; p < out_ports; ++p) outs[p].data32 = outputs + 2 * p;
    } else {
        in.data64 = inputs;
        for (std::uint32_t p = 0; p < out_ports; ++p) outs[p].data64 = outputs + 2 * p;
    }
    // All eight entries get two channels, though only out_ports of them are passed.
    for (auto& o : outs) o.channel_count = 2;
    // Empty local queues, so the plug-in always gets valid lists; anything it pushes to sink is
    // dropped on return.
    EventList const none;
    OutputList sink;
    c::clap_process_t proc{};
    // -1 is CLAP's value for a steady time that is not known.
    proc.steady_time = -1;
    proc.frames_count = frames;
    proc.transport = transport;
    proc.audio_inputs = &in;
    proc.audio_outputs = outs.data();
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = out_ports;
    proc.in_events = events ? events->list() : none.list();
    proc.out_events = out ? out->list() : sink.list();
    return plugin_->process(plugin_, &proc);
}

// The template is defined here rather than in the header, so both sample types are instantiated
// explicitly.
template c::clap_process_status Plugin::process<float>(float**, float**, std::uint32_t, EventList const*,
                                                         c::clap_event_transport_t const*, OutputList*);
template c::clap_process_status Plugin::process<double>(double**, double**, std::uint32_t, EventList const*,
                                                          c::clap_event_transport_t const*, OutputList*);

std::optional<std::vector<std::uint8_t>> Plugin::save(std::size_t step) {
    // step caps the size of each write the stream accepts.
    ByteWriter w{{}, step};
    c::clap_ostream_t const s = w.stream();
    // A failed save gives nullopt, and any bytes written before the failure are discarded.
    if (!state_->save(plugin_, &s)) return std::nullopt;
    return w.bytes;
}

bool Plugin::load(std::vector<std::uint8_t> const& bytes, std::size_t step) {
    // The reader points at the caller's bytes, which outlive the stream because it is used only
    // within this call.
    ByteReader r{&bytes, step};
    c::clap_istream_t const s = r.stream();
    return state_->load(plugin_, &s);
}

}  // namespace zem::clap_test
