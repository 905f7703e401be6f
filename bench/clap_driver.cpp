/*
 * Loads a plug-in's CLAP build and sets it up in the order a host does: library, entry, factory,
 * instance, extensions, state, activation, processing. The constructor also builds everything
 * process() later reuses: two process records, one per precision, that share the transport, the
 * event lists and the output sink. connect_audio must run before the first process() call, because
 * it fills the buffers those records point to. send_parameter then switches both records from the
 * empty event list to the one-event list, and set_value only changes the value that event carries.
 */
#include "clap_driver.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zem::bench {

namespace c = zem::clap;

namespace {

// A host without extensions: nothing on the process path asks for one.
void const* no_extension(c::clap_host_t const*, char const*) { return nullptr; }
// Used for every host request the plug-in may make; each request is ignored.
void no_request(c::clap_host_t const*) {}

// The empty input list: its size is 0 and its get returns null for any index.
std::uint32_t none(c::clap_input_events_t const*) { return 0; }
c::clap_event_header_t const* nothing(c::clap_input_events_t const*, std::uint32_t) { return nullptr; }
std::uint32_t one(c::clap_input_events_t const*) { return 1; }
// The one-event list keeps the event in ctx, so index 0 yields event_ and any other index yields
// null.
c::clap_event_header_t const* the_event(c::clap_input_events_t const* list, std::uint32_t index) {
    return index == 0 ? static_cast<c::clap_event_header_t const*>(list->ctx) : nullptr;
}
// Accepts every output event and discards it.
bool take(c::clap_output_events_t const*, c::clap_event_header_t const*) { return true; }

// The state stream's source: the bytes, and how many of them have already been handed out.
struct Reader {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

}  // namespace

ClapDriver::ClapDriver(std::string const& path, double rate, int max_block, std::vector<std::uint8_t> const& bank) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error("dlopen " + path + ": " + dlerror());
    entry_ = static_cast<c::clap_plugin_entry_t const*>(dlsym(library_, "clap_entry"));
    if (!entry_ || !entry_->init || !entry_->init(path.c_str())) {
        dlclose(library_);
        throw std::runtime_error(path + ": no clap_entry, or its init failed");
    }
    // The constructor throws before the destructor could run, so this undoes by hand what has been
    // set up so far; plugin_ is still null before create_plugin, so destroy is skipped then.
    auto fail = [&](char const* what) {
        if (plugin_) plugin_->destroy(plugin_);
        entry_->deinit();
        dlclose(library_);
        throw std::runtime_error(path + ": " + what);
    };
    auto const* factory = static_cast<c::clap_plugin_factory_t const*>(entry_->get_factory(c::plugin_factory_id));
    if (!factory || factory->get_plugin_count(factory) < 1) fail("no plug-in factory");
    host_.clap_version = c::version;
    host_.name = "zem_bench";
    host_.vendor = "Kelderwick Engineering";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = &no_extension;
    host_.request_restart = &no_request;
    host_.request_process = &no_request;
    host_.request_callback = &no_request;
    // Always instantiates the factory's first descriptor.
    plugin_ = factory->create_plugin(factory, &host_, factory->get_plugin_descriptor(factory, 0)->id);
    if (!plugin_ || !plugin_->init(plugin_)) fail("create or init failed");
    params_ = static_cast<c::clap_plugin_params_t const*>(plugin_->get_extension(plugin_, c::ext_params));
    auto const* state = static_cast<c::clap_plugin_state_t const*>(plugin_->get_extension(plugin_, c::ext_state));
    auto const* ports = static_cast<c::clap_plugin_audio_ports_t const*>(plugin_->get_extension(plugin_, c::ext_audio_ports));
    if (!params_ || !state || !ports) fail("an extension is missing");

    // The settings: the VST 2.4 bank chunk, program 0.
    Reader reader{bank};
    // The stream holds the bank followed by four zero bytes.
    for (int b = 0; b < 4; ++b) reader.bytes.push_back(0);
    c::clap_istream_t stream{&reader, [](c::clap_istream_t const* s, void* buffer, std::uint64_t size) -> std::int64_t {
                                 auto* r = static_cast<Reader*>(s->ctx);
                                 // Hands out at most what remains, so at the end of the bytes a
                                 // read returns 0; for example, 10 bytes left and 64 asked gives
                                 // 10.
                                 std::size_t const n = std::min<std::size_t>(size, r->bytes.size() - r->at);
                                 std::memcpy(buffer, r->bytes.data() + r->at, n);
                                 r->at += n;
                                 return static_cast<std::int64_t>(n);
                             }};
    if (!state->load(plugin_, &stream)) fail("the state was not loaded");

    // Blocks are accepted from 1 frame up to max_block.
    if (!plugin_->activate(plugin_, rate, 1, static_cast<std::uint32_t>(max_block))) fail("activate failed");
    active_ = true;
    if (!plugin_->start_processing(plugin_)) fail("start_processing failed");

    // Each output port is stereo, so num_outputs is twice this count.
    output_ports_.resize(ports->count(plugin_, false));
    output_ports64_.resize(output_ports_.size());

    // A host that plays passes its transport with every call.
    transport_.header.size = sizeof transport_;
    transport_.header.space_id = c::core_event_space_id;
    transport_.header.type = c::event_transport;
    transport_.flags = c::transport_has_tempo | c::transport_has_beats_timeline | c::transport_has_seconds_timeline |
                       c::transport_has_time_signature | c::transport_is_playing;
    // Places the song at 2 beats and 1 second, both in CLAP's fixed-point time units.
    transport_.song_pos_beats = 2 * c::beattime_factor;
    transport_.song_pos_seconds = c::sectime_factor;
    transport_.tempo = 120.0;
    transport_.tsig_num = 4;
    transport_.tsig_denom = 4;

    no_events_ = {nullptr, &none, &nothing};
    one_event_ = {&event_, &one, &the_event};
    sink_ = {nullptr, &take};
    for (c::clap_process_t* p : {&process32_, &process64_}) {
        // -1 is CLAP's value for a steady time that is not available.
        p->steady_time = -1;
        p->transport = &transport_;
        p->audio_inputs_count = 1;
        p->audio_outputs_count = static_cast<std::uint32_t>(output_ports_.size());
        p->in_events = &no_events_;
        p->out_events = &sink_;
    }
    process32_.audio_inputs = &input32_;
    process32_.audio_outputs = output_ports_.data();
    process64_.audio_inputs = &input64_;
    process64_.audio_outputs = output_ports64_.data();
}

ClapDriver::~ClapDriver() {
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
    entry_->deinit();
    dlclose(library_);
}

void ClapDriver::connect_audio(float* const* in32, float* const* out32, double* const* in64, double* const* out64) {
    in32_.assign(in32, in32 + 2);
    in64_.assign(in64, in64 + 2);
    out32_.assign(out32, out32 + num_outputs());
    out64_.assign(out64, out64 + num_outputs());
    // A host processing one precision gives that precision's pointers only.
    input32_ = {in32_.data(), nullptr, 2, 0, 0};
    input64_ = {nullptr, in64_.data(), 2, 0, 0};
    for (std::size_t p = 0; p < output_ports_.size(); ++p) {
        // Port p takes the channel pointers at 2p and 2p+1.
        output_ports_[p] = {out32_.data() + 2 * p, nullptr, 2, 0, 0};
        output_ports64_[p] = {nullptr, out64_.data() + 2 * p, 2, 0, 0};
    }
}

c::clap_id ClapDriver::param_id(std::string const& name) {
    // Scans every parameter on each call; only an exact name match counts.
    for (std::uint32_t k = 0; k < params_->count(plugin_); ++k) {
        c::clap_param_info_t info{};
        if (params_->get_info(plugin_, k, &info) && name == info.name) return info.id;
    }
    throw std::runtime_error("no CLAP parameter named " + name);
}

double ClapDriver::text_to_value(c::clap_id id, std::string const& text) {
    double value = 0.0;
    if (!params_->text_to_value(plugin_, id, text.c_str(), &value))
        throw std::runtime_error("the CLAP build refused '" + text + "'");
    return value;
}

std::string ClapDriver::value_to_text(c::clap_id id, double value) {
    // Zeroed so the returned string is terminated within the 256 bytes.
    char text[256] = {};
    if (!params_->value_to_text(plugin_, id, value, text, sizeof text))
        throw std::runtime_error("the CLAP build shows no text for a value");
    return text;
}

void ClapDriver::send_parameter(c::clap_id id) {
    // The -1 fields are CLAP's wildcards, so the value is not limited to one note, port, channel
    // or key.
    event_ = {};
    event_.header.size = sizeof event_;
    event_.header.time = 0;
    event_.header.space_id = c::core_event_space_id;
    event_.header.type = c::event_param_value;
    event_.param_id = id;
    event_.note_id = -1;
    event_.port_index = -1;
    event_.channel = -1;
    event_.key = -1;
    // From here on every call carries this event until the driver is destroyed; nothing switches
    // back to no_events_.
    process32_.in_events = &one_event_;
    process64_.in_events = &one_event_;
}

}  // namespace zem::bench
