// A small CLAP host for the tests: loads a built .clap with dlopen, finds
// clap_entry and the plug-in factory, creates and drives instances as a host
// does (parameters, events, transport, state through streams of any chunk
// size), and records what the plug-in asks of the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zem/clap/abi.hpp"

namespace zem::clap_test {

namespace c = zem::clap;

std::string clap_path(std::string const& name);  // <build>/clap/<name>.clap
std::string vst_path(std::string const& name);   // <build>/vst/<name>.so
std::vector<std::string> all_plugins();          // every plug-in of the suite, by name

// A loaded library: clap_entry found, init called; deinit and dlclose at the end.
class Library {
public:
    explicit Library(std::string const& path);
    ~Library();
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    c::clap_plugin_entry_t const* entry() const noexcept { return entry_; }
    c::clap_plugin_factory_t const* factory() const noexcept { return factory_; }
    c::clap_plugin_descriptor_t const* descriptor() const;  // the factory's only one

private:
    void* handle_ = nullptr;
    c::clap_plugin_entry_t const* entry_ = nullptr;
    c::clap_plugin_factory_t const* factory_ = nullptr;
};

// What the host saw of the plug-in.
struct HostRecord {
    int calls = 0;  // every call into the host, extensions' included
    int restart_requests = 0;
    int rescans = 0;
    std::vector<std::string> log;
};

// The host side of one instance. Extensions may be withheld to play a sparse host.
class Host {
public:
    explicit Host(bool with_extensions = true);
    Host(Host const&) = delete;
    Host& operator=(Host const&) = delete;

    c::clap_host_t const* record() const noexcept { return &host_; }
    HostRecord seen;

private:
    c::clap_host_t host_{};
    bool extensions_;
    static void const* get_extension(c::clap_host_t const* host, char const* id);
};

// A parameter value event at a frame, as a host sends it.
c::clap_event_param_value_t param_event(c::clap_id id, double value, std::uint32_t time = 0);

// An input event list over events the caller keeps alive; any record type.
class EventList {
public:
    EventList();
    void add(c::clap_event_header_t const* e) { events_.push_back(e); }
    c::clap_input_events_t const* list() const noexcept { return &list_; }

private:
    std::vector<c::clap_event_header_t const*> events_;
    c::clap_input_events_t list_{};
};

// An output event list that keeps the parameter events pushed to it.
class OutputList {
public:
    OutputList();
    c::clap_output_events_t const* list() const noexcept { return &list_; }
    std::vector<c::clap_event_param_value_t> values;
    int others = 0;

private:
    c::clap_output_events_t list_{};
};

// A transport record with a tempo, or without one.
c::clap_event_transport_t transport(std::optional<double> bpm);

// One instance, created and initialised through the factory. Everything is
// checked with gtest assertions where a host would check an answer.
class Plugin {
public:
    explicit Plugin(std::string const& name, bool with_host_extensions = true);
    explicit Plugin(std::shared_ptr<Library> library, bool with_host_extensions = true);
    ~Plugin();
    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;

    c::clap_plugin_t const* raw() const noexcept { return plugin_; }
    Library& library() noexcept { return *library_; }
    HostRecord& seen() noexcept { return host_.seen; }
    void destroy();  // also done by the destructor

    c::clap_plugin_params_t const* params() const noexcept { return params_; }
    c::clap_plugin_state_t const* state() const noexcept { return state_; }
    c::clap_plugin_audio_ports_t const* ports() const noexcept { return ports_; }
    c::clap_plugin_latency_t const* latency() const noexcept { return latency_; }

    bool activate(double rate = 44100.0, std::uint32_t min_frames = 1, std::uint32_t max_frames = 8192);
    void deactivate();

    // Parameters by table position and by identifier.
    std::uint32_t count();
    c::clap_param_info_t info(std::uint32_t index);
    c::clap_id id_of(std::string const& name);  // fails the test for an unknown name
    double value(c::clap_id id);
    std::string text(c::clap_id id, double value);
    std::optional<double> parse(c::clap_id id, std::string const& text);
    // A value through flush, as a host sets one while not processing.
    void set(c::clap_id id, double value, OutputList* out = nullptr);
    // Every parameter's value, in table order.
    std::vector<double> values();

    // One process call: every channel pointer of every port, events, transport.
    template <class T>
    c::clap_process_status process(T** inputs, T** outputs, std::uint32_t frames, EventList const* events = nullptr,
                                   c::clap_event_transport_t const* transport = nullptr, OutputList* out = nullptr);

    // The state through streams that move at most `step` bytes per call.
    std::optional<std::vector<std::uint8_t>> save(std::size_t step = SIZE_MAX);
    bool load(std::vector<std::uint8_t> const& bytes, std::size_t step = SIZE_MAX);

private:
    std::shared_ptr<Library> library_;
    Host host_;
    c::clap_plugin_t const* plugin_ = nullptr;
    c::clap_plugin_params_t const* params_ = nullptr;
    c::clap_plugin_state_t const* state_ = nullptr;
    c::clap_plugin_audio_ports_t const* ports_ = nullptr;
    c::clap_plugin_latency_t const* latency_ = nullptr;
};

// An input stream over bytes that hands out at most `step` bytes per read.
struct ByteReader {
    std::vector<std::uint8_t> const* bytes;
    std::size_t step;
    std::size_t pos = 0;
    std::int64_t fail_at = -1;  // a read from this position answers -1
    c::clap_istream_t stream();
};

// An output stream that takes at most `step` bytes per write.
struct ByteWriter {
    std::vector<std::uint8_t> bytes;
    std::size_t step;
    std::int64_t answer_instead = 1;  // 1: take bytes; 0 or -1: answer that and take nothing
    c::clap_ostream_t stream();
};

}  // namespace zem::clap_test
