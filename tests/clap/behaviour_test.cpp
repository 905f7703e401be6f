// What the format adds around the DSP: the linked delays reported to the host
// as output events, Stereokit's latency and the restart it asks for, Echolane's
// tempo from the transport, and a processing path that allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zem/test/allocations.hpp"
#include "reference.hpp"

namespace zem::clap_test {
namespace {

template <class T>
struct Audio {
    std::vector<std::vector<T>> in;
    std::vector<std::vector<T>> out;
    std::vector<T*> in_ptr;
    std::vector<T*> out_ptr;
    Audio(std::size_t outputs, std::size_t frames)
        : in(2, std::vector<T>(frames)), out(outputs, std::vector<T>(frames)) {
        for (auto& c : in) in_ptr.push_back(c.data());
        for (auto& c : out) out_ptr.push_back(c.data());
    }
};

// The plug-in moves the right delay with the left one: the host hears of it in
// the same block, at the frame of the event that moved it.
TEST(LinkedDelay, TheMoveIsAnOutputEvent) {
    struct Case {
        char const* plugin;
        char const* link;
        char const* left;
        char const* right;
        double value;
    };
    for (Case const c : {Case{"Stereokit", nullptr, "Delay L", "Delay R", -12.5},
                         Case{"Echolane", "Delay Link", "Delay Factor L", "Delay Factor R", 2.25}}) {
        SCOPED_TRACE(c.plugin);
        Plugin p{c.plugin};
        ASSERT_TRUE(p.activate());
        if (c.link) p.set(p.id_of(c.link), 1.0);
        Audio<float> a(2, 64);
        auto const e = param_event(p.id_of(c.left), c.value, 37);
        EventList in;
        in.add(&e.header);
        OutputList out;
        ASSERT_EQ(p.process(a.in_ptr.data(), a.out_ptr.data(), 64, &in, nullptr, &out), clap::process_continue);
        ASSERT_EQ(out.values.size(), 1u);
        EXPECT_EQ(out.values[0].param_id, p.id_of(c.right));
        EXPECT_EQ(out.values[0].value, c.value);
        EXPECT_EQ(out.values[0].header.time, 37u);
        EXPECT_EQ(out.values[0].header.space_id, clap::core_event_space_id);
        EXPECT_EQ(p.value(p.id_of(c.right)), c.value);
        // Through flush, as when the host is not processing.
        OutputList flushed;
        p.set(p.id_of(c.left), 0.5, &flushed);
        ASSERT_EQ(flushed.values.size(), 1u);
        EXPECT_EQ(flushed.values[0].value, 0.5);
        // A host that gives no output list loses the report, not the link.
        p.set(p.id_of(c.left), 0.75, nullptr);
        EXPECT_EQ(p.value(p.id_of(c.right)), 0.75);
    }
}

// A negative delay is latency: reported through the extension, and a change
// while active asks the host for a restart once, one while inactive does not.
TEST(Latency, StereokitReportsItAndAsksForARestart) {
    Plugin p{"Stereokit"};
    ASSERT_TRUE(p.activate(48000.0));
    EXPECT_EQ(p.latency()->get(p.raw()), 0u);
    Audio<float> a(2, 32);
    auto const e = param_event(p.id_of("Delay L"), -10.0, 0);
    EventList in;
    in.add(&e.header);
    ASSERT_EQ(p.process(a.in_ptr.data(), a.out_ptr.data(), 32, &in), clap::process_continue);
    EXPECT_EQ(p.latency()->get(p.raw()), 480u);
    EXPECT_EQ(p.seen().restart_requests, 1);
    auto const again = param_event(p.id_of("Delay L"), -5.0, 0);
    EventList in2;
    in2.add(&again.header);
    p.process(a.in_ptr.data(), a.out_ptr.data(), 32, &in2);
    EXPECT_EQ(p.seen().restart_requests, 1) << "one request until the host restarts";

    // The host restarts: it reads the latency after activation.
    p.deactivate();
    ASSERT_TRUE(p.activate(48000.0));
    EXPECT_EQ(p.latency()->get(p.raw()), 240u);
    p.deactivate();
    p.set(p.id_of("Delay L"), -20.0);
    EXPECT_EQ(p.seen().restart_requests, 1);
    ASSERT_TRUE(p.activate(44100.0));
    EXPECT_EQ(p.latency()->get(p.raw()), 882u);
    // Both sides 20 ms ahead: the latency makes up for it, and nothing is delayed further.
    std::fill(a.in[0].begin(), a.in[0].end(), 0.0f);
    a.in[0][0] = 1.0f;
    std::vector<float> left;
    for (int block = 0; block < 40; ++block) {
        p.process(a.in_ptr.data(), a.out_ptr.data(), 32);
        left.insert(left.end(), a.out[0].begin(), a.out[0].end());
        a.in[0][0] = 0.0f;
    }
    auto const peak = std::max_element(left.begin(), left.end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    EXPECT_EQ(peak - left.begin(), 0);
}

// Echolane's eighth-note base follows the transport's tempo; without a
// transport (or without a tempo in it) it falls back to 100 ms.
TEST(Tempo, EcholaneFollowsTheTransport) {
    struct Case {
        std::optional<double> bpm;
        bool in_list;  // the transport as an event in the list rather than the process record
        long frame;
    };
    for (Case const c : {Case{120.0, false, 11025}, Case{90.0, false, 14700}, Case{std::nullopt, false, 4410},
                         Case{120.0, true, 11025}}) {
        SCOPED_TRACE(c.bpm ? *c.bpm : 0.0);
        Plugin p{"Echolane"};
        ASSERT_TRUE(p.activate(44100.0));
        p.set(p.id_of("Delay Base"), 1.0);
        p.set(p.id_of("Dry"), -36.0);
        Audio<double> a(2, 512);
        clap::clap_event_transport_t const t = transport(c.bpm);
        std::vector<double> left;
        // The impulse comes once the delay has glided from where it started to its time.
        long const impulse = 30 * 512;
        for (int block = 0; block < 80; ++block) {
            a.in[0][0] = block * 512 == impulse ? 1.0 : 0.0;
            EventList in;
            if (c.in_list) in.add(&t.header);
            p.process(a.in_ptr.data(), a.out_ptr.data(), 512, &in, c.bpm && !c.in_list ? &t : nullptr);
            left.insert(left.end(), a.out[0].begin(), a.out[0].end());
        }
        auto const peak = std::max_element(left.begin(), left.end(), [](double x, double y) { return std::fabs(x) < std::fabs(y); });
        // An eighth note at the tempo (the delay line reads between frames: within one).
        EXPECT_NEAR(static_cast<double>(peak - left.begin() - impulse), static_cast<double>(c.frame), 1.0);
        EXPECT_GT(std::fabs(*peak), 0.5);
    }
}

// The audio thread's path, events and the plug-in's own output events
// included, allocates nothing once running.
TEST(Realtime, ProcessingWithEventsAllocatesNothing) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "the sanitizer's runtime owns malloc";
    for (auto const& name : all_plugins()) {
        SCOPED_TRACE(name);
        Plugin p{name};
        ASSERT_TRUE(p.activate());
        std::size_t const outputs = p.ports()->count(p.raw(), false) * 2;
        Audio<float> a(outputs, 256);
        Audio<double> d(outputs, 256);
        std::vector<clap::clap_event_param_value_t> events;
        for (std::uint32_t k = 0; k < p.count(); ++k) {
            clap::clap_param_info_t const i = p.info(k);
            events.push_back(param_event(i.id, i.min_value + 0.4 * (i.max_value - i.min_value), 10 * k));
        }
        EventList in;
        for (auto const& e : events) in.add(&e.header);
        clap::clap_event_transport_t const t = transport(133.0);
        OutputList out;
        out.values.reserve(64);
        p.process(a.in_ptr.data(), a.out_ptr.data(), 256, &in, &t, &out);  // warm up
        std::uint64_t counted = 0;
        {
            zem::test::CountAllocations scope;
            for (int round = 0; round < 4; ++round) {
                p.process(a.in_ptr.data(), a.out_ptr.data(), 256, &in, &t, &out);
                p.process(d.in_ptr.data(), d.out_ptr.data(), 256, &in, &t, &out);
            }
            counted = scope.count();
        }
        EXPECT_EQ(counted, 0u);
    }
}

}  // namespace
}  // namespace zem::clap_test
