// The core's contract with a plug-in class, tested on a small probe class: when
// and on which thread each hook runs, in what order, and with which values.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zem/plugin.hpp"
#include "zem/switches.hpp"

namespace probe {
class Plugin;
}

// Parameter identifiers 7, 3 and 5 sit at table positions 0, 1 and 2, so every check below can
// tell a position apart from an identifier.
template <>
struct zem::plugin_traits<probe::Plugin> {
    // Identifiers differ from positions, as in Slopecut and Echolane.
    enum Params : std::int32_t { level = 7, mode = 3, follow = 5 };
    static constexpr std::size_t num_params = 3;
    static constexpr std::size_t num_programs = 2;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 0x5052424Fu;
    static constexpr zem::Category category = zem::Category::utility;
    static constexpr char const description[] = "A probe";
};

namespace probe {

// What a hook saw, in the order the hooks ran.
struct Call {
    std::string what;
    std::thread::id thread;
    double level;
};

// Records every hook into calls together with the thread and the level at that moment, so tests
// can read order, thread and value from a single list.
class Plugin : public zem::Plugin<Plugin> {
public:
    using Params = zem::plugin_traits<Plugin>::Params;

    inline static std::string const name{"Probe"};
    inline static std::string const vendor{zem::vendor_name};

    explicit Plugin(zem::HostLink* host)
        : zem::Plugin<Plugin>({{Params::level, "Level", &level_param},
                               {Params::mode, "Mode", &mode_param},
                               {Params::follow, "Follow", &follow_param}},
                              host) {
        // Room for 4096 records before the vector has to grow; the threaded test records one entry
        // for each of its 2000 writes.
        calls.reserve(4096);
        // Runs each set hook once in table order, then each value-changed hook once, as the
        // creation test lists them.
        initialize();
    }

    // "Follow" on: Level is held at its top, as a linked control would be.
    void on_param_set(Params id) {
        record("set " + std::to_string(id));
        // Runs on the thread that sets the value. Turning Follow on moves Level to its maximum at
        // once, and changed_by_plugin tells the host about the move.
        if (id == Params::follow && follow_param.value) {
            level_param.value = level_param.max;
            changed_by_plugin(Params::level);
        }
    }
    // Runs on the processing thread at the next block, once per changed parameter.
    void on_param_value_changed(Params id) { record("hook " + std::to_string(id)); }
    void set_samplerate(unsigned int rate) { record("rate " + std::to_string(rate)); }
    void on_resume() noexcept { record("resume"); }

    template <class T>
    void process(T**, T**, unsigned long) noexcept {
        blocks.fetch_add(1, std::memory_order_relaxed);
        // Every block overwrites the thread id, so after the threaded test it names the audio
        // thread.
        processing_thread = std::this_thread::get_id();
    }

    std::vector<Call> calls;
    std::atomic<long> blocks{0};
    std::thread::id processing_thread;

    void set_latency_for_test(std::int32_t frames) { set_latency(frames); }
    std::optional<double> tempo_for_test() { return host_tempo(); }

private:
    // Level runs from −10 to 10 dB around 0. Normalized 0.25 gives −5 and 0.75 gives 5.
    zem::ParameterFloatLinear level_param{"dB", -10.0, 10.0, 0.0, 1};
    zem::ParameterEnum mode_param{"A", "B", "C"};
    zem::ParameterSwitch follow_param{false};

    // The editor's and the audio thread's records meet here: a lock, in the test only.
    std::mutex lock;
    // The editor thread records set hooks while the audio thread records value hooks, so every
    // push holds the lock.
    void record(std::string what) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({std::move(what), std::this_thread::get_id(), level_param.value});
    }
};

}  // namespace probe

namespace {

constexpr int level = 0, mode = 1, follow = 2;  // table positions

struct RecordingHost : zem::HostLink {
    std::vector<std::pair<std::size_t, float>> moved;
    std::vector<std::int32_t> latencies;
    std::optional<double> bpm;
    void parameter_moved(std::size_t index, float n) noexcept override { moved.emplace_back(index, n); }
    void latency_changed(std::int32_t frames) noexcept override { latencies.push_back(frames); }
    std::optional<double> tempo() noexcept override { return bpm; }
};

class Handover : public ::testing::Test {
protected:
    RecordingHost host;
    probe::Plugin plugin{&host};
    // Four frames per channel, and the same arrays serve as input and output.
    float l[4]{}, r[4]{};
    float* io[2]{l, r};

    void block() { plugin.process_block(io, io, 4); }
    std::vector<std::string> calls_since(std::size_t first) const {
        std::vector<std::string> out;
        for (std::size_t i = first; i < plugin.calls.size(); ++i) out.push_back(plugin.calls[i].what);
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST_F(Handover, CreationRunsEveryHookOnceInTableOrder) {
    EXPECT_EQ(calls_since(0), (Calls{"set 7", "set 3", "set 5", "hook 7", "hook 3", "hook 5"}));
}

TEST_F(Handover, AChangeTakesEffectAtTheNextBlockNotBefore) {
    std::size_t const mark = plugin.calls.size();
    plugin.set_normalized(level, 1.0f);
    // The set hook runs during the call itself, while the value hook waits for the next block.
    EXPECT_EQ(calls_since(mark), (Calls{"set 7"})) << "only the immediate part runs at once";
    EXPECT_EQ(plugin.get_normalized(level), 1.0f) << "the host reads the new value at once";
    block();
    EXPECT_EQ(calls_since(mark), (Calls{"set 7", "hook 7"}));
    EXPECT_EQ(plugin.calls.back().level, 10.0);
    block();
    EXPECT_EQ(plugin.calls.size(), mark + 2) << "nothing runs again without a change";
}

TEST_F(Handover, ManyChangesBetweenBlocksRunEachHookOnceInTableOrderWithTheLatestValue) {
    std::size_t const mark = plugin.calls.size();
    plugin.set_normalized(mode, 1.0f);
    plugin.set_normalized(level, 0.25f);
    plugin.set_normalized(mode, 0.5f);
    plugin.set_normalized(level, 0.75f);
    block();
    // Each write runs its own set hook, but the block runs each value hook only once. The hooks
    // run in table order (Level before Mode), and the level seen is 0.75, which maps to 5 dB.
    EXPECT_EQ(calls_since(mark), (Calls{"set 3", "set 7", "set 3", "set 7", "hook 7", "hook 3"}));
    EXPECT_EQ(plugin.calls.back().level, 5.0);
}

TEST_F(Handover, AnUnchangedValueRunsNoHookButTextEntryAlwaysDoes) {
    std::size_t const mark = plugin.calls.size();
    // Writing the value the parameter already has runs neither kind of hook.
    plugin.set_normalized(level, 0.5f);  // the default, 0 dB
    block();
    EXPECT_TRUE(calls_since(mark).empty());
    // Text entry runs both hooks even though the value stays 0 dB.
    EXPECT_TRUE(plugin.enter_text(level, "0"));
    block();
    EXPECT_EQ(calls_since(mark), (Calls{"set 7", "hook 7"}));
}

TEST_F(Handover, PlainValuesAreStoredAsTextEntryWouldStoreThem) {
    // set_plain returns whether the stored value changed.
    EXPECT_TRUE(plugin.set_plain(level, 2.5));
    EXPECT_EQ(plugin.parameter(level).get_plain(), 2.5);
    EXPECT_FALSE(plugin.set_plain(level, 2.5)) << "no change, no hook";
    EXPECT_TRUE(plugin.set_plain(level, 99.0));
    EXPECT_EQ(plugin.parameter(level).get_plain(), 10.0) << "clamped to the range";
    EXPECT_TRUE(plugin.set_plain(mode, 1.9));
    EXPECT_EQ(plugin.parameter(mode).get_plain(), 1.0) << "the whole part, as the text 1.9 enters";
    EXPECT_TRUE(plugin.set_plain(follow, 1.0));
    EXPECT_EQ(plugin.parameter(follow).get_plain(), 1.0);
}

TEST_F(Handover, ALinkedControlMovesAtOnceAndTheHostIsTold) {
    plugin.set_normalized(level, 0.0f);
    host.moved.clear();
    plugin.set_normalized(follow, 1.0f);
    // The linked move is visible at once, before any block runs.
    EXPECT_EQ(plugin.get_normalized(level), 1.0f);
    ASSERT_EQ(host.moved.size(), 1u);
    EXPECT_EQ(host.moved[0], std::make_pair(std::size_t{level}, 1.0f));
    std::size_t const mark = plugin.calls.size();
    block();
    EXPECT_EQ(calls_since(mark), (Calls{"hook 7", "hook 5"}));
}

TEST_F(Handover, ProgramChangeAndChunkLoadResetAfterTheHooksOnTheNextBlock) {
    plugin.set_normalized(level, 1.0f);
    // This captures slot 0 with Level at 10 dB, so the later load can bring it back.
    std::string const bank = plugin.save_state(true);
    block();
    std::size_t mark = plugin.calls.size();
    plugin.select_program(1);
    // Selecting a program runs the set hooks at once; the value hooks and resume follow at the
    // next block.
    EXPECT_EQ(calls_since(mark), (Calls{"set 7", "set 3", "set 5"}));
    block();
    EXPECT_EQ(calls_since(mark), (Calls{"set 7", "set 3", "set 5", "hook 7", "hook 3", "hook 5", "resume"}));
    EXPECT_EQ(plugin.calls.back().level, 0.0) << "slot 1 holds the defaults";

    plugin.select_program(0);
    block();
    mark = plugin.calls.size();
    plugin.load_state(true, bank.data(), bank.size());
    block();
    EXPECT_EQ(calls_since(mark), (Calls{"set 7", "set 3", "set 5", "hook 7", "hook 3", "hook 5", "resume"}));
    EXPECT_EQ(plugin.calls.back().level, 10.0);
}

TEST_F(Handover, RateAndResumeApplyWaitingChangesFirstOnTheirOwnThread) {
    plugin.set_normalized(mode, 1.0f);
    std::size_t const mark = plugin.calls.size();
    // The waiting Mode change is applied before the rate hook, on the thread making the call. The
    // rate reaches the hook as a whole number.
    EXPECT_TRUE(plugin.set_sample_rate(48000.0));
    EXPECT_EQ(calls_since(mark), (Calls{"hook 3", "rate 48000"}));
    plugin.set_normalized(mode, 0.0f);
    plugin.resume();
    EXPECT_EQ(calls_since(mark), (Calls{"hook 3", "rate 48000", "set 3", "hook 3", "resume"}));
    // 768001 is refused here while 768000 is accepted in the dispatcher tests, so 768000 is the
    // top of the accepted range.
    for (double bad : {0.0, 999.0, 768001.0, -48000.0}) EXPECT_FALSE(plugin.set_sample_rate(bad)) << bad;
}

TEST_F(Handover, LatencyIsReportedOnlyWhenItChanges) {
    // The second write of 32 is not reported, because the value did not change.
    plugin.set_latency_for_test(32);
    plugin.set_latency_for_test(32);
    plugin.set_latency_for_test(0);
    EXPECT_EQ(host.latencies, (std::vector<std::int32_t>{32, 0}));
    EXPECT_EQ(plugin.latency(), 0);
}

TEST_F(Handover, TempoComesFromTheHostOrIsAbsent) {
    EXPECT_FALSE(plugin.tempo_for_test());
    host.bpm = 93.5;
    EXPECT_EQ(plugin.tempo_for_test(), 93.5);
    // A plug-in made without a host has no tempo source.
    probe::Plugin alone{nullptr};
    EXPECT_FALSE(alone.tempo_for_test()) << "no host, no time information";
}

// A host's editor thread writes while the audio thread processes: every change
// hook runs on the audio thread, and the last values written are the ones the
// hooks end with.
TEST_F(Handover, HooksRunOnlyOnTheProcessingThreadAndEndWithTheLatestValues) {
    block();
    std::size_t const mark = plugin.calls.size();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) block();
        // One last block after the stop flag, so the final write is applied even if the loop ended
        // before reading it.
        block();
    });
    std::thread::id const editor = std::this_thread::get_id();
    for (int i = 0; i < 2000; ++i) plugin.set_normalized(level, static_cast<float>(i % 101) / 100.0f);
    // The last value written: normalized 0.25 is −5 dB, the level the last hook must see.
    plugin.set_normalized(level, 0.25f);
    done = true;
    audio.join();
    ASSERT_GT(plugin.calls.size(), mark);
    for (std::size_t i = mark; i < plugin.calls.size(); ++i) {
        probe::Call const& c = plugin.calls[i];
        // Only the value hooks must run on the audio thread; set hooks run on the editor thread
        // that wrote the value.
        if (c.what.rfind("hook", 0) == 0)
            EXPECT_EQ(c.thread, plugin.processing_thread) << i;
        else
            EXPECT_EQ(c.thread, editor) << i;
    }
    EXPECT_EQ(plugin.calls.back().what, "hook 7");
    EXPECT_EQ(plugin.calls.back().level, -5.0);
}

// ---- Block-constant switches.

template <bool A, int B>
std::string tag() {
    // A and B are compile-time values, so each pair of values reaches its own template
    // instantiation.
    return std::to_string(A) + "/" + std::to_string(B);
}

TEST(WithConstants, EveryCombinationReachesItsOwnInstantiation) {
    struct Case {
        bool on;
        int choice;
        std::string expected;
    };
    for (Case const& c : {Case{true, 2, "1/2"}, Case{false, 5, "0/5"}, Case{true, 9, "1/9"},
                          Case{false, 7, "0/2"}}) {  // 7 is not a choice: the first one
        std::string got;
        zem::with_constants([&](auto a, auto b) { got = tag<a, b>(); }, zem::flag{c.on},
                            zem::one_of<2, 5, 9>{c.choice});
        EXPECT_EQ(got, c.expected) << c.on << " " << c.choice;
    }
}

}  // namespace
