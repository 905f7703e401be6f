// The CLAP event path, for a plug-in the input picks: blocks of random length
// in either precision, each with a list of random events (parameter values for
// real and made-up identifiers, with values in and out of range, NaN and
// infinities; modulation, gestures, notes and transports; times past the block
// and out of order; headers of any size and space), flushes between blocks,
// resets and restarts, and between blocks what a host's main thread asks
// (values, the display of any value, any text read as a value, parameter and
// port information for any index, the latency). Audio stays finite, every
// event the plug-in sends back is a parameter value of its own, in range, at
// a frame of the block, and every text ends inside the host's buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clap_fuzz_support.hpp"

namespace {

namespace c = zem::clap;

constexpr std::uint32_t max_frames = 1024;
constexpr std::size_t max_events = 24;

// Every record kind an event may be read as, large enough for each.
union Record {
    c::clap_event_header_t header;
    c::clap_event_param_value_t value;
    c::clap_event_transport_t transport;
    unsigned char raw[128];
};

struct Events {
    std::vector<Record> records = std::vector<Record>(max_events);
    std::vector<c::clap_event_header_t const*> order = std::vector<c::clap_event_header_t const*>(max_events);
    std::uint32_t count = 0;
    c::clap_input_events_t list{this, [](c::clap_input_events_t const* l) { return static_cast<Events*>(l->ctx)->count; },
                                [](c::clap_input_events_t const* l, std::uint32_t i) -> c::clap_event_header_t const* {
                                    auto* self = static_cast<Events*>(l->ctx);
                                    return i < self->count ? self->order[i] : nullptr;
                                }};
};

struct Out {
    fuzz_clap::Instance* x;
    std::uint32_t frames = 0;
    c::clap_output_events_t list{this, [](c::clap_output_events_t const* l, c::clap_event_header_t const* e) {
                                     auto* self = static_cast<Out*>(l->ctx);
                                     if (e->type != c::event_param_value || e->size != sizeof(c::clap_event_param_value_t))
                                         std::abort();
                                     auto const* v = reinterpret_cast<c::clap_event_param_value_t const*>(e);
                                     if (e->time > self->frames) std::abort();
                                     self->check(v->param_id, v->value);
                                     return true;
                                 }};
    void check(c::clap_id id, double value) const {
        for (std::uint32_t k = 0; k < x->params->count(x->plugin); ++k) {
            c::clap_param_info_t info{};
            x->params->get_info(x->plugin, k, &info);
            if (info.id == id) {
                if (!(value >= info.min_value && value <= info.max_value)) std::abort();
                return;
            }
        }
        std::abort();
    }
};

double pick_value(FuzzedDataProvider& in, c::clap_param_info_t const& info) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return info.min_value + in.ConsumeProbability<double>() * (info.max_value - info.min_value);
    case 1: return std::round(info.min_value + in.ConsumeProbability<double>() * (info.max_value - info.min_value));
    case 2: {
        static constexpr double table[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.0, -0.0, 2147483648.0};
        return in.PickValueInArray(table);
    }
    case 3: {
        std::uint64_t const bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return in.PickValueInArray({info.min_value, info.max_value});
    }
}

void make_event(FuzzedDataProvider& in, fuzz_clap::Instance& x, Record& r, std::uint32_t frames) {
    std::memset(&r, 0, sizeof r);
    std::uint32_t const params = x.params->count(x.plugin);
    int const kind = in.ConsumeIntegralInRange(0, 5);
    r.header.time = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, frames) : in.ConsumeIntegral<std::uint32_t>();
    r.header.space_id = in.ConsumeIntegralInRange(0, 9) == 0 ? in.ConsumeIntegral<std::uint16_t>() : c::core_event_space_id;
    if (kind <= 2) {
        c::clap_param_info_t info{};
        x.params->get_info(x.plugin, in.ConsumeIntegralInRange<std::uint32_t>(0, params - 1), &info);
        r.header.type = in.ConsumeIntegralInRange(0, 7) == 0 ? c::event_param_mod : c::event_param_value;
        r.header.size = sizeof(c::clap_event_param_value_t);
        r.value.param_id = kind == 2 ? in.ConsumeIntegral<std::uint32_t>() : info.id;
        r.value.note_id = -1;
        r.value.port_index = -1;
        r.value.channel = -1;
        r.value.key = -1;
        r.value.value = pick_value(in, info);
    } else if (kind == 3) {
        r.header.type = c::event_transport;
        r.header.size = sizeof(c::clap_event_transport_t);
        r.transport.flags = in.ConsumeIntegral<std::uint32_t>();
        static constexpr double tempos[] = {120.0, 0.0, -5.0, 1e-9, 999.0, 1e9, std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity()};
        r.transport.tempo = in.ConsumeBool() ? in.PickValueInArray(tempos) : in.ConsumeFloatingPointInRange(1.0, 400.0);
    } else {
        // Anything: a type of the core space or none, a size that may be too short.
        r.header.type = in.ConsumeIntegral<std::uint16_t>();
        r.header.size = in.ConsumeIntegralInRange<std::uint32_t>(0, sizeof(Record));
        for (std::size_t b = sizeof r.header; b < sizeof r.raw; ++b) r.raw[b] = in.ConsumeIntegral<std::uint8_t>();
    }
    // A size that claims less than the record holds.
    if (in.ConsumeIntegralInRange(0, 15) == 0) r.header.size = in.ConsumeIntegralInRange<std::uint32_t>(0, r.header.size);
}

template <class T>
struct Audio {
    std::vector<std::vector<T>> data;
    std::vector<T*> ptr;
    explicit Audio(std::size_t channels) : data(channels, std::vector<T>(max_frames)) {
        for (auto& ch : data) ptr.push_back(ch.data());
    }
};

template <class T>
void block(FuzzedDataProvider& in, fuzz_clap::Instance& x, Events& events, Out& out, std::uint32_t frames,
           c::clap_event_transport_t const* transport) {
    std::uint32_t const ports = x.ports->count(x.plugin, false);
    Audio<T> input(2);
    Audio<T> output(2 * ports);
    double const amplitude = in.ConsumeProbability<double>();
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::uint32_t i = 0; i < frames; ++i)
            input.data[ch][i] = static_cast<T>(amplitude * std::sin(0.01 * static_cast<double>(i + 1) * static_cast<double>(ch + 1)));
    c::clap_audio_buffer_t in_buffer{};
    in_buffer.channel_count = 2;
    c::clap_audio_buffer_t out_buffers[3]{};
    if constexpr (sizeof(T) == 4) {
        in_buffer.data32 = input.ptr.data();
        for (std::uint32_t p = 0; p < ports; ++p) out_buffers[p].data32 = output.ptr.data() + 2 * p;
    } else {
        in_buffer.data64 = input.ptr.data();
        for (std::uint32_t p = 0; p < ports; ++p) out_buffers[p].data64 = output.ptr.data() + 2 * p;
    }
    for (std::uint32_t p = 0; p < ports; ++p) out_buffers[p].channel_count = 2;
    c::clap_process_t proc{};
    proc.frames_count = frames;
    proc.transport = transport;
    proc.audio_inputs = &in_buffer;
    proc.audio_outputs = out_buffers;
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = ports;
    proc.in_events = &events.list;
    proc.out_events = &out.list;
    out.frames = frames;
    if (x.plugin->process(x.plugin, &proc) != c::process_continue) std::abort();
    for (auto const& ch : output.data)
        for (std::uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(ch[i])) std::abort();
}

// Main-thread requests, with identifiers and indexes one past the end and made up.
void requests(FuzzedDataProvider& in, fuzz_clap::Instance& x) {
    std::uint32_t const params = x.params->count(x.plugin);
    c::clap_param_info_t info{};
    std::uint32_t const index = in.ConsumeIntegralInRange<std::uint32_t>(0, params);
    bool const listed = x.params->get_info(x.plugin, index, &info);
    if (listed != (index < params)) std::abort();
    c::clap_id const id = listed && in.ConsumeBool() ? info.id : in.ConsumeIntegral<std::uint32_t>();
    double value = 0.0;
    if (x.params->get_value(x.plugin, id, &value) && id == info.id && listed &&
        !(value >= info.min_value && value <= info.max_value))
        std::abort();
    // The host's buffer exactly as large as it says.
    std::uint32_t const capacity = in.ConsumeIntegralInRange<std::uint32_t>(0, 80);
    std::vector<char> text(capacity ? capacity : 1, 'x');
    if (x.params->value_to_text(x.plugin, id, pick_value(in, info), text.data(), capacity) &&
        std::memchr(text.data(), '\0', capacity) == nullptr)
        std::abort();
    std::string const typed = in.ConsumeRandomLengthString(48);
    double read = 0.0;
    x.params->text_to_value(x.plugin, id, typed.c_str(), &read);
    c::clap_audio_port_info_t port{};
    x.ports->get(x.plugin, in.ConsumeIntegralInRange<std::uint32_t>(0, 3), in.ConsumeBool(), &port);
    if (auto const* latency = static_cast<c::clap_plugin_latency_t const*>(x.plugin->get_extension(x.plugin, c::ext_latency)))
        latency->get(x.plugin);
}

// The rate to activate at: mostly low ones, where rings are short and every
// reset that clears one is cheap, now and then the top of the range (a ring
// plug-in's largest ring, which costs a hundred low-rate inputs).
double pick_rate(FuzzedDataProvider& in) {
    static constexpr double usual[] = {1000.0, 2000.0, 4000.0, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0};
    static constexpr double rare[] = {96000.0, 192000.0, 384000.0, 768000.0};
    if (in.ConsumeIntegralInRange(0, 31) == 0) return in.PickValueInArray(rare);
    return in.PickValueInArray(usual);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz_clap::Instance x(in.ConsumeIntegral<std::uint8_t>());
    if (!x.plugin->activate(x.plugin, pick_rate(in), 1, max_frames)) std::abort();
    Events events;
    Out out{&x};
    c::clap_event_transport_t transport{};
    transport.header.size = sizeof transport;
    transport.header.type = c::event_transport;
    for (int round = 0; round < 32 && in.remaining_bytes() > 0; ++round) {
        std::uint32_t const frames = in.ConsumeIntegralInRange<std::uint32_t>(0, max_frames);
        events.count = in.ConsumeIntegralInRange<std::uint32_t>(0, max_events);
        for (std::uint32_t e = 0; e < events.count; ++e) {
            make_event(in, x, events.records[e], frames);
            events.order[e] = &events.records[e].header;
        }
        transport.flags = in.ConsumeIntegral<std::uint32_t>();
        transport.tempo = in.ConsumeFloatingPointInRange(-10.0, 1000.0);
        c::clap_event_transport_t const* time = in.ConsumeBool() ? &transport : nullptr;
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0: x.params->flush(x.plugin, &events.list, &out.list); break;
        case 1: x.plugin->reset(x.plugin); break;
        case 2:
            x.plugin->deactivate(x.plugin);
            if (!x.plugin->activate(x.plugin, pick_rate(in), 1, max_frames)) std::abort();
            break;
        case 3: block<double>(in, x, events, out, frames, time); break;
        case 4: requests(in, x); break;
        default: block<float>(in, x, events, out, frames, time); break;
        }
    }
    return 0;
}
