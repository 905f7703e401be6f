// Hosts that break the format's rules get a clean answer (false, an error
// status, nothing changed), never a crash: calls out of order, null pointers
// where the format allows none, events that name nothing or carry nonsense.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reference.hpp"

namespace zem::clap_test {
namespace {

struct Stereo {
    std::vector<std::vector<float>> in{2, std::vector<float>(64, 0.25f)};
    std::vector<std::vector<float>> out{6, std::vector<float>(64, -1.0f)};
    float* in_ptr[2] = {in[0].data(), in[1].data()};
    float* out_ptr[6] = {out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data(), out[5].data()};
};

class Hostile : public ::testing::TestWithParam<std::string> {};

TEST_P(Hostile, CallsOutOfOrder) {
    Plugin p{GetParam()};
    Stereo a;
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64), clap::process_error) << "before activate";
    EXPECT_EQ(a.out[0][0], -1.0f) << "and the outputs untouched";
    EXPECT_FALSE(p.raw()->start_processing(p.raw()));
    p.raw()->reset(p.raw());
    EXPECT_FALSE(p.raw()->init(p.raw())) << "init twice";
    EXPECT_FALSE(p.raw()->activate(p.raw(), 0.0, 1, 64));
    EXPECT_FALSE(p.raw()->activate(p.raw(), std::numeric_limits<double>::quiet_NaN(), 1, 64));
    EXPECT_FALSE(p.raw()->activate(p.raw(), 1e12, 1, 64));
    ASSERT_TRUE(p.activate());
    EXPECT_FALSE(p.raw()->activate(p.raw(), 48000.0, 1, 64)) << "activate twice";
    EXPECT_FALSE(p.seen().log.empty()) << "the host hears why";
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64), clap::process_continue) << "still active";
    p.raw()->deactivate(p.raw());
    p.raw()->deactivate(p.raw());
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64), clap::process_error) << "after deactivate";
    ASSERT_TRUE(p.activate());
    p.destroy();  // while active
}

// The format allows host calls from init on: creating an instance (whose core
// already reports a linked value and a latency) calls nothing.
TEST_P(Hostile, CreationCallsNoHost) {
    Library lib{clap_path(GetParam())};
    auto const* f = lib.factory();
    Host host;
    clap::clap_plugin_t const* p = f->create_plugin(f, host.record(), lib.descriptor()->id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host.seen.calls, 0);
    ASSERT_TRUE(p->init(p));
    p->destroy(p);
}

TEST_P(Hostile, NullPointers) {
    Library lib{clap_path(GetParam())};
    auto const* f = lib.factory();
    EXPECT_EQ(lib.entry()->get_factory(nullptr), nullptr);
    EXPECT_EQ(f->create_plugin(f, nullptr, lib.descriptor()->id), nullptr);
    Host host;
    EXPECT_EQ(f->create_plugin(f, host.record(), nullptr), nullptr);
    EXPECT_EQ(f->get_plugin_descriptor(nullptr, 0), nullptr);
    clap::clap_host_t old_host = *host.record();
    old_host.clap_version.major = 0;
    EXPECT_EQ(f->create_plugin(f, &old_host, lib.descriptor()->id), nullptr);

    Plugin p{GetParam()};
    auto const* r = p.raw();
    EXPECT_EQ(r->get_extension(r, nullptr), nullptr);
    EXPECT_EQ(r->get_extension(r, "clap.gui"), nullptr);
    EXPECT_EQ(r->get_extension(nullptr, clap::ext_params), nullptr);
    EXPECT_FALSE(r->init(nullptr));
    EXPECT_FALSE(r->activate(nullptr, 44100.0, 1, 64));
    r->deactivate(nullptr);
    r->reset(nullptr);
    r->destroy(nullptr);
    EXPECT_EQ(r->process(nullptr, nullptr), clap::process_error);
    auto const* params = p.params();
    clap::clap_id const id = p.info(0).id;
    char text[8];
    double v = 0;
    EXPECT_FALSE(params->get_info(r, 0, nullptr));
    EXPECT_FALSE(params->get_value(r, id, nullptr));
    EXPECT_FALSE(params->value_to_text(r, id, 0.0, nullptr, 8));
    EXPECT_FALSE(params->value_to_text(r, id, 0.0, text, 0));
    EXPECT_FALSE(params->text_to_value(r, id, nullptr, &v));
    EXPECT_FALSE(params->text_to_value(r, id, "1", nullptr));
    EXPECT_EQ(params->count(nullptr), 0u);
    params->flush(r, nullptr, nullptr);
    EXPECT_FALSE(p.ports()->get(r, 0, false, nullptr));
    EXPECT_EQ(p.latency()->get(nullptr), 0u);
    // A short buffer gets a cut, terminated text.
    char tiny[3] = {'x', 'x', 'x'};
    EXPECT_TRUE(params->value_to_text(r, id, p.info(0).max_value, tiny, sizeof tiny));
    EXPECT_EQ(tiny[2], '\0');

    ASSERT_TRUE(p.activate());
    Stereo a;
    clap::clap_audio_buffer_t in{};
    in.channel_count = 2;
    in.data32 = a.in_ptr;
    clap::clap_audio_buffer_t outs[3]{};
    for (int port = 0; port < 3; ++port) {
        outs[port].channel_count = 2;
        outs[port].data32 = a.out_ptr + 2 * port;
    }
    std::uint32_t const ports = p.ports()->count(r, false);
    clap::clap_process_t proc{};
    proc.frames_count = 64;
    proc.audio_inputs = &in;
    proc.audio_inputs_count = 1;
    proc.audio_outputs = outs;
    proc.audio_outputs_count = ports;
    // No event lists at all: the block still runs.
    EXPECT_EQ(r->process(r, &proc), clap::process_continue);
    auto broken = [&](auto&& change) {
        clap::clap_process_t copy = proc;
        clap::clap_audio_buffer_t in_copy = in;
        clap::clap_audio_buffer_t outs_copy[3] = {outs[0], outs[1], outs[2]};
        copy.audio_inputs = &in_copy;
        copy.audio_outputs = outs_copy;
        change(copy, in_copy, outs_copy);
        return r->process(r, &copy);
    };
    using P = clap::clap_process_t&;
    using B = clap::clap_audio_buffer_t&;
    EXPECT_EQ(broken([](P c, B, auto) { c.audio_inputs = nullptr; }), clap::process_error);
    EXPECT_EQ(broken([](P c, B, auto) { c.audio_outputs_count = 0; }), clap::process_error);
    EXPECT_EQ(broken([](P, B i, auto) { i.channel_count = 1; }), clap::process_error);
    EXPECT_EQ(broken([](P, B i, auto) { i.data32 = nullptr; }), clap::process_error);
    float* missing[2] = {a.in_ptr[0], nullptr};
    EXPECT_EQ(broken([&](P, B i, auto) { i.data32 = missing; }), clap::process_error);
    EXPECT_EQ(broken([](P, B, clap::clap_audio_buffer_t* o) { o[0].data32 = nullptr; }), clap::process_error);
}

// Events for parameters that do not exist, values that are no number, records
// too short for their type or of another space, times past the block: passed
// over or applied at the block's end, never read past their size.
TEST_P(Hostile, NonsenseEvents) {
    Plugin p{GetParam()};
    ASSERT_TRUE(p.activate());
    clap::clap_param_info_t const first = p.info(0);
    double const before = p.value(first.id);
    Stereo a;

    auto unknown = param_event(999, 0.5);
    auto invalid = param_event(clap::invalid_id, 0.5);
    auto nan = param_event(first.id, std::numeric_limits<double>::quiet_NaN());
    auto other_space = param_event(first.id, first.max_value);
    other_space.header.space_id = 7;
    // A header claiming the type but too short to hold its value.
    clap::clap_event_header_t short_record{sizeof(clap::clap_event_header_t), 0, clap::core_event_space_id,
                                           clap::event_param_value, 0};
    clap::clap_event_header_t note{sizeof(clap::clap_event_header_t), 3, clap::core_event_space_id,
                                   clap::event_note_on, 0};
    EventList in;
    for (auto const* e : {&unknown.header, &invalid.header, &nan.header, &other_space.header, &short_record, &note})
        in.add(e);
    in.add(nullptr);
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64, &in), clap::process_continue);
    EXPECT_EQ(p.value(first.id), before);

    // Late and out of order: applied where the block stands, the last one wins.
    auto late = param_event(first.id, first.max_value, 5000);
    auto early = param_event(first.id, first.min_value, 2);
    auto inf = param_event(first.id, std::numeric_limits<double>::infinity(), 0);
    EventList disorder;
    disorder.add(&late.header);
    disorder.add(&early.header);
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64, &disorder), clap::process_continue);
    EXPECT_EQ(p.value(first.id), first.min_value);
    EventList beyond;
    beyond.add(&inf.header);
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64, &beyond), clap::process_continue);
    // A continuous value clamps; no whole number stands for an infinity.
    EXPECT_EQ(p.value(first.id), (first.flags & clap::param_is_stepped) ? first.min_value : first.max_value);
    // Events without audio: a block of no frames still takes them.
    auto zero_frames = param_event(first.id, first.min_value, 9);
    EventList only;
    only.add(&zero_frames.header);
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 0, &only), clap::process_continue);
    EXPECT_EQ(p.value(first.id), first.min_value);
    for (auto const& c : a.out)
        for (float x : c) EXPECT_TRUE(std::isfinite(x));
}

// A host that offers no extensions at all still gets a working plug-in.
TEST_P(Hostile, SparseHost) {
    Plugin p{GetParam(), false};
    auto const state = p.save();
    ASSERT_TRUE(state);
    EXPECT_TRUE(p.load(*state));
    EXPECT_FALSE(p.load({1, 2, 3}));
    ASSERT_TRUE(p.activate());
    EXPECT_FALSE(p.raw()->activate(p.raw(), 44100.0, 1, 64));
    Stereo a;
    EXPECT_EQ(p.process(a.in_ptr, a.out_ptr, 64), clap::process_continue);
}

INSTANTIATE_TEST_SUITE_P(Suite, Hostile, ::testing::ValuesIn(all_plugins()),
                         [](auto const& case_info) { return case_info.param; });

}  // namespace
}  // namespace zem::clap_test
