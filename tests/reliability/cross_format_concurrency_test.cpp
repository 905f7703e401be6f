// The processing-thread hand-over through the LV2 and CLAP glue: a host's
// main thread saves, loads and asks for texts while its audio thread runs,
// each only where the format lets a host do so at the same time:
//
//  - LV2: save() has a threading class of its own and may run during run()
//    (lv2/state/state.h: "it may be called concurrently with an Audio
//    function"); restore() is in the Instantiation class and never does, so
//    no test restores beside run().
//  - CLAP: process() is an [audio-thread] call; the state's save and load and
//    the params' get_value, value_to_text and text_to_value are
//    [main-thread] calls, which a host makes while its audio thread
//    processes. params.flush() must not run beside process(): it is used
//    only on instances nobody processes.
//
// What must hold: nothing torn (every value a save or get_value reports is
// one a single-threaded host could have seen: a whole value, of a whole
// setting or a whole load), nothing lost (once the audio thread stops, the
// values are those of the last thing the host did), and finite output.
// Bounded by counts, not time: a sanitizer build only runs slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../clap/clap_rig.hpp"
#include "../lv2/lv2_host.hpp"

namespace {

namespace ct = zem::clap_test;
namespace lt = zem::test::lv2;
namespace c = zem::clap;

std::vector<std::string> plugins() { return ct::all_plugins(); }

// Every parameter's plain value as the CLAP build reads a bank chunk: the
// suite's state is the same chunk in every format, so a bank saved through
// LV2 loads into the CLAP build (with the program as its trailer).
std::vector<double> values_of_bank(std::string const& name, std::vector<std::uint8_t> bank, std::int32_t program) {
    for (int b = 0; b < 4; ++b) bank.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(program) >> (8 * b)) & 0xFF));
    ct::Plugin reader(name);
    EXPECT_TRUE(reader.load(bank)) << name << ": a bank saved through LV2 does not load into the CLAP build";
    return reader.values();
}

template <class T>
bool finite(std::vector<std::vector<T>> const& channels, std::uint32_t frames) {
    for (auto const& ch : channels)
        for (std::uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(ch[i])) return false;
    return true;
}

class CrossFormatConcurrency : public ::testing::TestWithParam<std::string> {};

// ---- LV2: save() during run() ----

// Two settings of every control port: the defaults, and one where each port
// stands elsewhere (a toggle flipped, anything else a third of its range up).
std::vector<float> other_setting(lt::Plugin& p) {
    std::vector<float> v;
    for (std::size_t k = 0; k < p.num_controls(); ++k) {
        lt::PortInfo const& info = p.control_info(k);
        if (info.toggled)
            v.push_back(info.default_value > 0.5f ? 0.0f : 1.0f);
        else
            v.push_back(info.minimum + (info.maximum - info.minimum) * 0.37f);
    }
    return v;
}

std::vector<float> default_setting(lt::Plugin& p) {
    std::vector<float> v;
    for (std::size_t k = 0; k < p.num_controls(); ++k) v.push_back(p.control_info(k).default_value);
    return v;
}

void set_all(lt::Plugin& p, std::vector<float> const& v) {
    for (std::size_t k = 0; k < v.size(); ++k) p.set_control(k, v[k]);
}

TEST_P(CrossFormatConcurrency, Lv2SaveDuringRun) {
    std::string const name = GetParam();
    constexpr double rate = 48000.0;
    constexpr int min_saves = 300;
    constexpr int max_saves = 1000000;
    constexpr long min_blocks = 500;  // run beside the saves, not before or after them
    constexpr long max_blocks = 200000;

    // What a save may hold for each parameter: the run() that applies a
    // setting takes the changed ports in order, so a save beside it may see
    // any prefix of that order applied (each parameter whole). Replayed on
    // one thread, one port at a time, in both directions.
    std::vector<std::set<double>> allowed;
    std::vector<double> settled[2];
    {
        lt::Plugin replay(name, rate);
        ASSERT_TRUE(replay.instantiated());
        std::vector<float> const setting[2] = {default_setting(replay), other_setting(replay)};
        replay.activate();
        for (int from = 0; from < 2; ++from) {
            set_all(replay, setting[from]);
            replay.run(0);
            for (std::size_t n = 0; n <= setting[0].size(); ++n) {
                if (n > 0) replay.set_control(n - 1, setting[1 - from][n - 1]);
                replay.run(0);
                lt::State s;
                ASSERT_EQ(replay.save(s), LV2_STATE_SUCCESS);
                std::vector<double> const v = values_of_bank(name, replay.bank(s), 0);
                if (allowed.empty()) allowed.resize(v.size());
                for (std::size_t k = 0; k < v.size(); ++k) allowed[k].insert(v[k]);
                if (n == setting[0].size()) settled[1 - from] = v;
            }
        }
    }

    ASSERT_NE(settled[0], settled[1]) << name << ": the two settings save the same values";

    lt::Plugin plugin(name, rate);
    ASSERT_TRUE(plugin.instantiated());
    std::vector<float> const setting[2] = {default_setting(plugin), other_setting(plugin)};
    plugin.activate();
    std::size_t const outs = static_cast<std::size_t>(plugin.num_audio_outputs());
    std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(outs, std::vector<float>(512));
    std::vector<float*> in_ptr{in[0].data(), in[1].data()}, out_ptr;
    for (auto& ch : out) out_ptr.push_back(ch.data());

    std::atomic<bool> stop{false};
    std::atomic<int> last_setting{0};
    std::atomic<long> blocks{0};
    long bad_block = -1;
    std::thread audio([&] {
        std::mt19937 rng(0x5EED0101u);
        while (!stop.load(std::memory_order_acquire) && blocks < max_blocks) {
            int const which = static_cast<int>(blocks % 2);
            set_all(plugin, setting[which]);
            std::uint32_t const frames = 1 + rng() % 512;
            for (std::uint32_t i = 0; i < frames; ++i) {
                in[0][i] = static_cast<float>(std::sin(0.01 * static_cast<double>(blocks.load() * 512 + i)));
                in[1][i] = -in[0][i];
            }
            plugin.run(in_ptr.data(), out_ptr.data(), frames);
            if (bad_block < 0 && !finite(out, frames)) bad_block = blocks;
            last_setting.store(which, std::memory_order_relaxed);
            ++blocks;
        }
    });

    while (blocks.load() == 0) std::this_thread::yield();
    // Saves of the same instant are the same bytes: each distinct bank is kept.
    std::set<std::vector<std::uint8_t>> banks;
    long const first_block = blocks.load();
    int saves = 0;
    int failed = 0;
    int other_program = 0;
    for (; saves < max_saves && (saves < min_saves || blocks.load() - first_block < min_blocks); ++saves) {
        lt::State s;
        if (plugin.save(s) != LV2_STATE_SUCCESS) {
            ++failed;
            continue;
        }
        if (plugin.program(s) != std::optional<std::int32_t>(0)) ++other_program;
        banks.insert(plugin.bank(s));
        std::this_thread::yield();  // on a machine with one free core the audio thread runs in between
    }
    long const beside = blocks.load() - first_block;
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(bad_block, -1) << name << ": non-finite output in block " << bad_block << " of " << blocks.load();
    EXPECT_EQ(failed, 0) << name << ": saves that failed";
    EXPECT_EQ(other_program, 0) << name << ": saves naming another program than the one selected";

    // Nothing torn: every save restores elsewhere and holds whole values.
    for (std::vector<std::uint8_t> const& bank : banks) {
        std::vector<double> const v = values_of_bank(name, bank, 0);
        ASSERT_EQ(v.size(), allowed.size());
        for (std::size_t p = 0; p < v.size(); ++p)
            EXPECT_TRUE(allowed[p].count(v[p])) << name << ": a save holds " << v[p] << " for parameter " << p
                                                << ", which no single-threaded host could have seen";
        lt::Plugin other(name, rate);
        EXPECT_EQ(other.restore(plugin.make_state(bank, 0)), LV2_STATE_SUCCESS) << name;
    }
    // Nothing lost: a save after the last run() holds the last setting.
    lt::State last;
    ASSERT_EQ(plugin.save(last), LV2_STATE_SUCCESS);
    EXPECT_EQ(values_of_bank(name, plugin.bank(last), 0), settled[last_setting.load()]) << name;
    RecordProperty("blocks_beside_saves", std::to_string(beside));
    RecordProperty("saves", std::to_string(saves));
    RecordProperty("distinct_saves", std::to_string(banks.size()));
}

// ---- CLAP: state loads and texts beside process() ----

// A processing instance and the audio thread that runs it until told to stop,
// with the parameter events a callback makes for each block. Output events
// are counted, and so is every one pushed from another thread than the audio
// thread or outside a process() call: the host's output list belongs to the
// call it came with.
class AudioThread {
public:
    using Events = std::function<void(std::vector<c::clap_event_param_value_t>&, std::mt19937&, std::uint32_t frames)>;

    AudioThread(ct::Plugin& plugin, Events events, std::uint32_t longest_block = max_frames)
        : plugin_(plugin), events_(std::move(events)), longest_(longest_block) {
        outs_ = 2 * plugin.ports()->count(plugin.raw(), false);
        thread_ = std::thread([this] { loop(); });
    }
    ~AudioThread() { stop(); }

    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }
    long blocks() const { return blocks_.load(); }
    // Whatever the main thread does next runs beside processing.
    void wait_started() const {
        while (blocks_.load() == 0) std::this_thread::yield();
    }
    long bad_block() const { return bad_block_; }
    bool refused() const { return refused_; }
    long moves() const { return moves_.load(); }
    long stray_moves() const { return stray_moves_.load(); }

private:
    static constexpr long max_blocks = 200000;
    static constexpr std::uint32_t max_frames = 512;

    struct Input {
        std::vector<c::clap_event_param_value_t> const* events;
        c::clap_input_events_t list{this,
                                    [](c::clap_input_events_t const* l) {
                                        return static_cast<std::uint32_t>(static_cast<Input const*>(l->ctx)->events->size());
                                    },
                                    [](c::clap_input_events_t const* l, std::uint32_t i) -> c::clap_event_header_t const* {
                                        auto const& e = *static_cast<Input const*>(l->ctx)->events;
                                        return i < e.size() ? &e[i].header : nullptr;
                                    }};
    };

    void loop() {
        audio_id_ = std::this_thread::get_id();
        std::mt19937 rng(0x5EED0202u);
        std::vector<std::vector<float>> in(2, std::vector<float>(max_frames)), out(outs_, std::vector<float>(max_frames));
        std::vector<float*> in_ptr{in[0].data(), in[1].data()}, out_ptr;
        for (auto& ch : out) out_ptr.push_back(ch.data());
        std::vector<c::clap_audio_buffer_t> out_ports(outs_ / 2);
        for (std::size_t p = 0; p < out_ports.size(); ++p) {
            out_ports[p].channel_count = 2;
            out_ports[p].data32 = out_ptr.data() + 2 * p;
        }
        c::clap_audio_buffer_t in_port{};
        in_port.channel_count = 2;
        in_port.data32 = in_ptr.data();
        std::vector<c::clap_event_param_value_t> events;
        Input input{&events};
        c::clap_output_events_t output{this, [](c::clap_output_events_t const* l, c::clap_event_header_t const*) {
                                           auto* self = static_cast<AudioThread*>(l->ctx);
                                           self->moves_.fetch_add(1);
                                           if (std::this_thread::get_id() != self->audio_id_ ||
                                               !self->in_process_.load(std::memory_order_relaxed))
                                               self->stray_moves_.fetch_add(1);
                                           return true;
                                       }};
        while (!stop_.load(std::memory_order_acquire) && blocks_ < max_blocks) {
            std::uint32_t const frames = 1 + static_cast<std::uint32_t>(rng() % longest_);
            for (std::uint32_t i = 0; i < frames; ++i) {
                in[0][i] = static_cast<float>(std::sin(0.013 * static_cast<double>(blocks_.load() * max_frames + i)));
                in[1][i] = 0.5f * in[0][i];
            }
            events.clear();
            if (events_) events_(events, rng, frames);
            c::clap_process_t proc{};
            proc.steady_time = -1;
            proc.frames_count = frames;
            proc.audio_inputs = &in_port;
            proc.audio_inputs_count = 1;
            proc.audio_outputs = out_ports.data();
            proc.audio_outputs_count = static_cast<std::uint32_t>(out_ports.size());
            proc.in_events = &input.list;
            proc.out_events = &output;
            in_process_.store(true, std::memory_order_relaxed);
            if (plugin_.raw()->process(plugin_.raw(), &proc) != c::process_continue) refused_ = true;
            in_process_.store(false, std::memory_order_relaxed);
            if (bad_block_ < 0 && !finite(out, frames)) bad_block_ = blocks_.load();
            ++blocks_;
        }
    }

    ct::Plugin& plugin_;
    Events events_;
    std::uint32_t longest_;
    std::size_t outs_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> in_process_{false};
    std::thread::id audio_id_;
    std::atomic<long> moves_{0};
    std::atomic<long> stray_moves_{0};
    std::atomic<long> blocks_{0};
    long bad_block_ = -1;
    bool refused_ = false;
    std::thread thread_;
};

// Each parameter a fraction `f` of its range up (stepped ones rounded).
std::vector<double> setting_at(ct::Plugin& p, double f) {
    std::vector<double> v;
    for (std::uint32_t k = 0; k < p.count(); ++k) {
        c::clap_param_info_t const i = p.info(k);
        double x = i.min_value + f * (i.max_value - i.min_value);
        if (i.flags & c::param_is_stepped) x = std::round(x);
        v.push_back(x);
    }
    return v;
}

TEST_P(CrossFormatConcurrency, ClapStateLoadWhileProcessing) {
    std::string const name = GetParam();
    constexpr int min_loads = 150;
    constexpr int max_loads = 200000;
    constexpr long min_blocks = 500;

    // Two states, and the values each gives on one thread.
    std::vector<std::uint8_t> state[2];
    std::vector<double> expected[2];
    for (int s = 0; s < 2; ++s) {
        ct::Plugin maker(name);
        std::vector<double> const v = setting_at(maker, s == 0 ? 0.2 : 0.85);
        for (std::uint32_t k = 0; k < maker.count(); ++k) maker.set(maker.info(k).id, v[k]);
        auto saved = maker.save();
        ASSERT_TRUE(saved);
        state[s] = *saved;
        ct::Plugin reader(name);
        ASSERT_TRUE(reader.load(state[s]));
        expected[s] = reader.values();
    }
    ASSERT_NE(expected[0], expected[1]) << name;

    ct::Plugin plugin(name);
    ASSERT_TRUE(plugin.activate(48000.0, 1, 512));
    AudioThread audio(plugin, nullptr);
    audio.wait_started();
    long const first_block = audio.blocks();
    int torn = 0;
    int last = 0;
    for (int n = 0; n < max_loads && (n < min_loads || audio.blocks() - first_block < min_blocks); ++n) {
        last = n % 2;
        // One byte per read now and then: the load takes longer, beside more blocks.
        ASSERT_TRUE(plugin.load(state[last], n % 7 == 0 ? 1 : SIZE_MAX)) << name << ", load " << n;
        // Nothing but the loads changes values here: each one reads back whole.
        if (plugin.values() != expected[last]) ++torn;
        std::this_thread::yield();
    }
    audio.stop();
    EXPECT_EQ(torn, 0) << name << ": values read back after a load were not those of the state loaded";
    EXPECT_EQ(audio.bad_block(), -1) << name << ": non-finite output in block " << audio.bad_block();
    EXPECT_FALSE(audio.refused()) << name;
    // Nothing lost: the last load stands, in the values and in a save.
    EXPECT_EQ(plugin.values(), expected[last]) << name;
    auto const saved = plugin.save();
    ASSERT_TRUE(saved);
    ct::Plugin reader(name);
    ASSERT_TRUE(reader.load(*saved));
    EXPECT_EQ(reader.values(), expected[last]) << name;
    RecordProperty("blocks", std::to_string(audio.blocks()));
}

TEST_P(CrossFormatConcurrency, ClapParameterEventsBesideTextRequests) {
    std::string const name = GetParam();
    constexpr int min_requests = 3000;
    constexpr int max_requests = 2000000;
    constexpr long min_blocks = 500;

    ct::Plugin plugin(name);
    std::uint32_t const count = plugin.count();
    std::vector<c::clap_param_info_t> info;
    for (std::uint32_t k = 0; k < count; ++k) info.push_back(plugin.info(k));
    ASSERT_TRUE(plugin.activate(48000.0, 1, 512));

    // Every event the audio thread sends, in order, to replay on one thread.
    std::vector<c::clap_event_param_value_t> sent;
    AudioThread audio(plugin, [&](std::vector<c::clap_event_param_value_t>& events, std::mt19937& rng,
                                  std::uint32_t frames) {
        std::uint32_t const n = rng() % 4;
        std::uint32_t at = 0;
        for (std::uint32_t e = 0; e < n; ++e) {
            c::clap_param_info_t const& i = info[rng() % count];
            double const f = static_cast<double>(rng() % 1001) / 1000.0;
            at += static_cast<std::uint32_t>(rng() % (frames - at + 1));
            events.push_back(ct::param_event(i.id, i.min_value + f * (i.max_value - i.min_value), at));
            sent.push_back(events.back());
        }
    });

    // Texts are the display of the value asked about, whatever the parameters
    // hold: an instance nobody processes gives the ones to expect.
    ct::Plugin idle(name);
    audio.wait_started();
    long const first_block = audio.blocks();
    std::mt19937 rng(0x5EED0303u);
    int failures = 0;
    std::string first_failure;
    for (int r = 0; r < max_requests && (r < min_requests || audio.blocks() - first_block < min_blocks); ++r) {
        c::clap_param_info_t const& i = info[rng() % count];
        double const v = i.min_value + static_cast<double>(rng() % 1001) / 1000.0 * (i.max_value - i.min_value);
        std::string const shown = plugin.text(i.id, v);
        std::optional<double> const read = plugin.parse(i.id, shown);
        bool ok = shown == idle.text(i.id, v) && read == idle.parse(i.id, shown);
        double const now = plugin.value(i.id);
        ok = ok && now >= i.min_value && now <= i.max_value;
        if (!ok && failures++ == 0) first_failure = std::string(i.name) + " at " + std::to_string(v) + " shows '" + shown + "'";
        std::this_thread::yield();
    }
    audio.stop();
    EXPECT_EQ(failures, 0) << name << ": " << first_failure;
    EXPECT_EQ(audio.bad_block(), -1) << name << ": non-finite output in block " << audio.bad_block();

    // Nothing lost: the same events on one thread leave the same values.
    ct::Plugin replay(name);
    for (auto const& e : sent) replay.set(e.param_id, e.value);
    EXPECT_EQ(plugin.values(), replay.values()) << name << " after " << sent.size() << " events";
    RecordProperty("events", std::to_string(sent.size()));
}

// Loads and the audio thread's parameter events at once. A load recalls every
// value on the main thread, and a control that follows another (a linked
// delay) moves there too; the host hears of a load through its rescan, and of
// the plug-in's own moves only in the output list of the process() call that
// caused them, on the audio thread.
TEST_P(CrossFormatConcurrency, ClapStateLoadBesideParameterEvents) {
    std::string const name = GetParam();
    constexpr int min_loads = 200;
    constexpr int max_loads = 200000;
    constexpr long min_blocks = 2000;

    std::vector<std::uint8_t> state[2];
    for (int s = 0; s < 2; ++s) {
        ct::Plugin maker(name);
        // The upper setting turns every switch on, a delay link among them.
        std::vector<double> const v = setting_at(maker, s == 0 ? 0.3 : 0.9);
        for (std::uint32_t k = 0; k < maker.count(); ++k) maker.set(maker.info(k).id, v[k]);
        auto saved = maker.save();
        ASSERT_TRUE(saved);
        state[s] = *saved;
    }

    ct::Plugin plugin(name);
    std::uint32_t const count = plugin.count();
    std::vector<c::clap_param_info_t> info;
    for (std::uint32_t k = 0; k < count; ++k) info.push_back(plugin.info(k));
    ASSERT_TRUE(plugin.activate(48000.0, 1, 512));
    // Many events in short blocks: the audio thread is applying one most of the time.
    AudioThread audio(
        plugin,
        [&](std::vector<c::clap_event_param_value_t>& events, std::mt19937& rng, std::uint32_t frames) {
            for (std::uint32_t e = 0; e < 64; ++e) {
                c::clap_param_info_t const& i = info[rng() % count];
                double const f = static_cast<double>(rng() % 1001) / 1000.0;
                events.push_back(ct::param_event(i.id, i.min_value + f * (i.max_value - i.min_value), e * frames / 64));
            }
        },
        8);
    audio.wait_started();
    long const first_block = audio.blocks();
    int loaded = 0;
    for (; loaded < max_loads && (loaded < min_loads || audio.blocks() - first_block < min_blocks); ++loaded)
    {
        ASSERT_TRUE(plugin.load(state[loaded % 2])) << name << ", load " << loaded;
        std::this_thread::yield();
    }
    audio.stop();

    RecordProperty("loads", std::to_string(loaded));
    RecordProperty("moves", std::to_string(audio.moves()));
    RecordProperty("stray_moves", std::to_string(audio.stray_moves()));
    EXPECT_EQ(audio.stray_moves(), 0) << name << ": " << audio.stray_moves() << " of " << audio.moves()
                                      << " output events were pushed outside the audio thread's process() call";
    EXPECT_EQ(audio.bad_block(), -1) << name << ": non-finite output in block " << audio.bad_block();
    EXPECT_FALSE(audio.refused()) << name;
    for (std::uint32_t k = 0; k < count; ++k) {
        double const v = plugin.value(info[k].id);
        EXPECT_TRUE(v >= info[k].min_value && v <= info[k].max_value) << name << ": " << info[k].name << " = " << v;
    }
    RecordProperty("blocks", std::to_string(audio.blocks()));
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, CrossFormatConcurrency, ::testing::ValuesIn(plugins()),
                         [](::testing::TestParamInfo<std::string> const& p) { return p.param; });

}  // namespace
