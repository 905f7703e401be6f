// A host with an editor, as hosts with a user interface run a plug-in: one thread
// runs processReplacing on blocks of 8192 frames back to back while a second
// thread, the host's user interface, moves parameters during the blocks and then
// sets every parameter to a final value; the processing thread stops. The host then
// suspends, resumes, processes half a second of silence and then a probe signal. A
// fresh instance given only the final settings does the same, and the two must
// render the probe alike to the bit wherever it depends on the settings alone.
//
// Where in a block a write lands decides what it does, and left to the scheduler a
// write lands between blocks as often as not (on a busy machine nearly always). So
// the editor chooses the frame: before a block, the page of the left input holding
// it is made unreadable; when the plug-in reads it, the processing thread stops in
// the fault handler until the editor has written, as if the system had preempted
// it there. Every round is thus the same on every run.
//
// Whether it does is found per round, on one thread: an instance given the same
// history (the same parameter writes, each landing between the blocks around the
// moment it was made) and the same final settings must render the probe as the
// fresh one does, and so must a second one that also runs 1001 frames more before
// the reset (a phase that lines up once by chance does not count). Where they do
// not, the plug-in keeps something across a resume by design and the threaded
// instance is not compared. What each keeps, and so which of the 20 rounds are
// compared (the tally is printed):
//   Slopecut, Bandfork  resume clears every filter state: all rounds.
//   Stereokit           no resume hook, but half a second of silence outlasts its
//                       200 ms ring: all rounds.
//   Echolane            resume clears ring, filters and glide but not the LFO's
//                       phase: rounds whose final Mod Depth is at the bottom of its
//                       travel (about half).
//   Choralis            each instance draws its own LFO rate and the 9 ms ring is
//                       not cleared: rounds whose final Depth is 0 or Wet is off.
//   Tonewarp            no resume hook: the ring (reads up to 3.2 s back), the grain
//                       in progress and the "Random" span generator carry over, so
//                       only rounds ending at unison, where the output is the input
//                       undelayed (every other round is made to end there).
//   Bitgrind            the hold clock survives a resume: rounds whose final
//                       Decimate holds one frame (the top of its travel).
//   Softedge            the DC tracker survives a resume on purpose and is still
//                       far from settled half a second later: no round.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rig.hpp"
#include "zem/test/rig.hpp"

namespace {

using namespace reliability;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 8192;
constexpr int kRounds = 20;
// The editor writes kMovesPerBlock times during each of the first
// kBlocksWhileMoving blocks, then the final settings during the next block;
// processing goes on for kBlocksAfterFinal blocks more.
constexpr long kBlocksWhileMoving = 4;
constexpr int kMovesPerBlock = 3;
constexpr long kBlocksAfterFinal = 2;
constexpr long kSignalBlocks = 16;  // the history's input repeats after this many blocks
constexpr int kSilence = 22050;     // half a second
constexpr int kProbe = 16384;
// Frames a second serial instance processes after the history, so that a phase
// (an oscillator's, a hold clock's) that happens to line up once does not count
// as settings alone.
constexpr int kLater = 1001;

// Final values a plug-in's rounds must include, every other round: for Tonewarp a
// return to unison, where a tap left behind by a change during a block is heard.
struct FinalText {
    char const* plugin;
    char const* parameter;
    char const* text;
};
constexpr FinalText kFinalTexts[] = {{"Tonewarp", "Detune", "0"}};

// ---------------------------------------------------------------------------
// Traps: unreadable input pages that stop the processing thread where the editor
// wants to write.

constexpr int kMaxTraps = 8;

std::atomic<char*> g_traps[kMaxTraps];  // armed pages; null when free
std::atomic<int> g_reached{0};           // traps the processing thread stopped at in this block
std::atomic<int> g_let_go{0};            // traps the editor has released in this block
long g_page_size = 0;
struct sigaction g_previous_action;

void on_fault(int, siginfo_t* info, void*) {
    auto* const address = static_cast<char*>(info->si_addr);
    for (auto& slot : g_traps) {
        char* const page = slot.load(std::memory_order_acquire);
        if (page == nullptr || address < page || address >= page + g_page_size) continue;
        int const n = g_reached.fetch_add(1, std::memory_order_acq_rel) + 1;
        while (g_let_go.load(std::memory_order_acquire) < n) sched_yield();
        mprotect(page, static_cast<std::size_t>(g_page_size), PROT_READ | PROT_WRITE);
        slot.store(nullptr, std::memory_order_release);
        return;  // the read runs again, and now succeeds
    }
    // Not a trap: the disposition from before takes the fault when it recurs.
    sigaction(SIGSEGV, &g_previous_action, nullptr);
}

class TrapHandler {
public:
    TrapHandler() {
        g_page_size = sysconf(_SC_PAGESIZE);
        struct sigaction action {};
        action.sa_sigaction = &on_fault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previous_action);
    }
    ~TrapHandler() { sigaction(SIGSEGV, &g_previous_action, nullptr); }
    TrapHandler(TrapHandler const&) = delete;
    TrapHandler& operator=(TrapHandler const&) = delete;
};

// The history's input for the processing thread, in pages of its own.
class TrappedInputs {
public:
    explicit TrappedInputs(int channels)
        : bytes_(static_cast<std::size_t>(kBlock) * sizeof(float)),
          silence_(static_cast<std::size_t>(kBlock), 0.0f),
          pointers_(static_cast<std::size_t>(channels)) {
        for (void*& region : regions_) {
            region = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) throw std::runtime_error("mmap failed");
        }
    }
    ~TrappedInputs() {
        disarm();
        for (void* region : regions_) munmap(region, bytes_);
    }
    TrappedInputs(TrappedInputs const&) = delete;
    TrappedInputs& operator=(TrappedInputs const&) = delete;

    int pages() const { return static_cast<int>(bytes_ / static_cast<std::size_t>(g_page_size)); }

    // Block b of the history signal, with these pages of the left input (ascending)
    // made unreadable.
    float** block(long b, std::vector<int> const& trapped_pages) {
        for (int c = 0; c < 2; ++c)
            std::memcpy(regions_[c], history_signal(c).data() + (b % kSignalBlocks) * kBlock, bytes_);
        for (std::size_t k = 0; k < trapped_pages.size(); ++k) {
            char* const page = static_cast<char*>(regions_[0]) + static_cast<long>(trapped_pages[k]) * g_page_size;
            mprotect(page, static_cast<std::size_t>(g_page_size), PROT_NONE);
            g_traps[k].store(page, std::memory_order_release);
        }
        for (std::size_t c = 0; c < pointers_.size(); ++c)
            pointers_[c] = c < 2 ? static_cast<float*>(regions_[c]) : silence_.data();
        return pointers_.data();
    }

    // Makes readable again any page the plug-in did not reach; returns how many.
    int disarm() {
        int missed = 0;
        for (auto& slot : g_traps) {
            char* const page = slot.exchange(nullptr, std::memory_order_acq_rel);
            if (page == nullptr) continue;
            mprotect(page, static_cast<std::size_t>(g_page_size), PROT_READ | PROT_WRITE);
            ++missed;
        }
        return missed;
    }

    static std::vector<float> const& history_signal(int channel) {
        static std::vector<std::vector<float>> const signal = [] {
            std::vector<std::vector<float>> s(2, std::vector<float>(static_cast<std::size_t>(kSignalBlocks * kBlock)));
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < s[static_cast<std::size_t>(c)].size(); ++i)
                    s[static_cast<std::size_t>(c)][i] = static_cast<float>(test_sample(c, static_cast<std::int64_t>(i)));
            return s;
        }();
        return signal[static_cast<std::size_t>(channel)];
    }

private:
    std::size_t bytes_;
    void* regions_[2] = {nullptr, nullptr};
    std::vector<float> silence_;
    std::vector<float*> pointers_;
};

// ---------------------------------------------------------------------------
// One round.

// One parameter write of the editor, stamped with the number of blocks the
// processing thread had finished when it was made.
struct Move {
    long block;
    int index;
    float value;
};

struct History {
    std::vector<Move> moves;
    long blocks = 0;  // processed before the processing thread stopped
    int missed = 0;   // writes the plug-in never stopped for: they landed after the block
};

std::unique_ptr<Instance> started(std::string const& name) {
    auto plugin = std::make_unique<Instance>(plugin_path(name));
    plugin->set_sample_rate(kRate);
    plugin->set_block_size(kBlock);
    plugin->resume();
    return plugin;
}

int channels_of(Instance& plugin) { return std::max({2, plugin.num_inputs(), plugin.num_outputs()}); }

// The host's reset, half a second of silence to let every tail die away, and the
// probe: what the plug-in renders for the probe.
Rendering<float> after_resume(Instance& plugin) {
    static std::vector<std::vector<double>> const input = [] {
        std::vector<std::vector<double>> in(2, std::vector<double>(kSilence + kProbe, 0.0));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kProbe; ++i)
                in[static_cast<std::size_t>(c)][static_cast<std::size_t>(kSilence + i)] = test_sample(c, i);
        return in;
    }();
    plugin.suspend();
    plugin.resume();
    Rendering<float> out = zem::test::render<float>(plugin, input, Plan{{kBlock}, false});
    for (auto& channel : out) channel.erase(channel.begin(), channel.begin() + kSilence);
    return out;
}

// The processing thread runs the blocks while this thread, the editor, writes. Like
// a host's audio thread waiting for its device, the processing thread begins a block
// only once the editor has chosen where in it to write.
History threaded(Instance& plugin, Setting const& final_setting, std::mt19937& rng) {
    zem::vst::AEffect* const e = plugin.effect();
    int const params = plugin.num_params();
    int const channels = channels_of(plugin);
    long const total = kBlocksWhileMoving + 1 + kBlocksAfterFinal;
    TrapHandler handler;
    TrappedInputs in(channels);
    Buffers<float> out(channels, kBlock);
    std::vector<int> plan;            // pages to trap in the next block
    std::atomic<long> released{0};   // blocks the processing thread may begin
    std::atomic<long> done{0};       // blocks finished
    std::atomic<int> missed{0};
    std::thread audio([&] {
        for (long b = 0; b < total; ++b) {
            while (released.load(std::memory_order_acquire) <= b) std::this_thread::yield();
            e->processReplacing(e, in.block(b, plan), out.pointers(), kBlock);
            missed.fetch_add(in.disarm(), std::memory_order_relaxed);
            done.store(b + 1, std::memory_order_release);
        }
    });

    History h;
    auto write = [&](int index, float value) {
        h.moves.push_back({done.load(std::memory_order_acquire), index, value});
        e->setParameter(e, index, value);
    };
    for (long b = 0; b < total; ++b) {
        // What to write in this block, each group at one trapped page.
        std::vector<std::vector<std::pair<int, float>>> groups;
        if (b < kBlocksWhileMoving) {
            for (int m = 0; m < kMovesPerBlock; ++m)
                groups.push_back({{static_cast<int>(rng() % static_cast<unsigned>(params)), random_normalized(rng)}});
        } else if (b == kBlocksWhileMoving) {
            groups.emplace_back();
            for (int k = 0; k < params; ++k) groups.back().emplace_back(k, final_setting[static_cast<std::size_t>(k)]);
        }
        std::vector<int> pages(static_cast<std::size_t>(in.pages()));
        for (std::size_t k = 0; k < pages.size(); ++k) pages[k] = static_cast<int>(k);
        std::shuffle(pages.begin(), pages.end(), rng);
        pages.resize(groups.size());
        std::sort(pages.begin(), pages.end());
        plan = pages;
        g_reached.store(0, std::memory_order_relaxed);
        g_let_go.store(0, std::memory_order_relaxed);
        released.store(b + 1, std::memory_order_release);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            while (g_reached.load(std::memory_order_acquire) <= static_cast<int>(g) &&
                   done.load(std::memory_order_acquire) <= b)
                std::this_thread::yield();
            for (auto const& [index, value] : groups[g]) write(index, value);
            g_let_go.store(static_cast<int>(g) + 1, std::memory_order_release);
        }
        while (done.load(std::memory_order_acquire) <= b) std::this_thread::yield();
    }
    audio.join();
    h.blocks = total;
    h.missed = missed.load();
    return h;
}

// The same history on one thread: each write lands between blocks, before the block
// during which the editor made it.
void replay(Instance& plugin, History const& h) {
    int const channels = channels_of(plugin);
    std::vector<float> silence(static_cast<std::size_t>(kBlock), 0.0f);
    std::vector<float*> inputs(static_cast<std::size_t>(channels), silence.data());
    Buffers<float> out(channels, kBlock);
    std::size_t next = 0;
    for (long b = 0; b < h.blocks; ++b) {
        for (; next < h.moves.size() && h.moves[next].block <= b; ++next)
            plugin.set_parameter(h.moves[next].index, h.moves[next].value);
        for (int c = 0; c < 2; ++c)
            inputs[static_cast<std::size_t>(c)] =
                const_cast<float*>(TrappedInputs::history_signal(c).data()) + (b % kSignalBlocks) * kBlock;
        plugin.process(inputs.data(), out.pointers(), kBlock);
    }
    for (; next < h.moves.size(); ++next) plugin.set_parameter(h.moves[next].index, h.moves[next].value);
}

// Where two renderings first differ, for the failure message.
std::string first_difference(Rendering<float> const& a, Rendering<float> const& b) {
    for (std::size_t c = 0; c < a.size() && c < b.size(); ++c)
        for (std::size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
            if (!(a[c][i] == b[c][i])) {
                std::ostringstream out;
                out.precision(9);
                out << "output " << c << " frame " << i << ": " << a[c][i] << " against " << b[c][i];
                return out.str();
            }
    return "lengths differ";
}

class EditorThread : public ::testing::TestWithParam<std::string> {};

TEST_P(EditorThread, FinalSettingsAloneDecideTheSoundAfterAResume) {
    std::string const& name = GetParam();
    zem::test::Rig reader(name);  // turns the final texts into normalized values
    int const params = reader->num_params();
    std::vector<std::pair<int, float>> forced;
    for (FinalText const& f : kFinalTexts)
        if (name == f.plugin) {
            int const index = reader.index(f.parameter);
            forced.emplace_back(index, reader.normalized_for(index, f.text));
        }

    int compared = 0;
    int missed = 0;
    std::ostringstream disagreements;
    int disagreeing = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::mt19937 rng(0x5EED0300u + static_cast<unsigned>(round));
        Setting final_setting = random_setting(params, rng);
        if (round % 2 == 0)
            for (auto const& [index, n] : forced) final_setting[static_cast<std::size_t>(index)] = n;

        auto live = started(name);
        History const history = threaded(*live, final_setting, rng);
        missed += history.missed;
        Rendering<float> const heard = after_resume(*live);

        auto serial = started(name);
        replay(*serial, history);
        Rendering<float> const serial_heard = after_resume(*serial);
        auto later = started(name);
        replay(*later, history);
        (void)render<float>(*later, kLater, Plan{{kLater}, false});
        Rendering<float> const later_heard = after_resume(*later);

        auto fresh_instance = started(name);
        apply_setting(*fresh_instance, final_setting);
        Rendering<float> const expected = after_resume(*fresh_instance);

        for (auto const& channel : heard)
            ASSERT_TRUE(all_finite(channel)) << name << " round " << round << ": non-finite output";
        if (serial_heard != expected || later_heard != expected) continue;  // keeps something across the reset
        ++compared;
        if (heard != expected) {
            ++disagreeing;
            disagreements << "  round " << round << " (" << history.moves.size() << " writes over "
                          << history.blocks << " blocks), final " << describe(final_setting) << ": "
                          << first_difference(heard, expected) << "\n";
        }
    }
    std::printf("%s: %d of %d rounds depend on the final settings alone; %d of them disagree\n", name.c_str(),
                compared, kRounds, disagreeing);
    // Every plug-in reads its whole left input: a write the block never stopped for
    // means the traps do not work here.
    EXPECT_EQ(missed, 0) << "writes that landed after their block instead of inside it";
    RecordProperty("rounds_compared", compared);
    EXPECT_EQ(disagreeing, 0) << name << ": " << disagreeing << " of " << compared
                              << " compared rounds sound different from a fresh instance given the final "
                                 "settings alone:\n"
                              << disagreements.str();
}

INSTANTIATE_TEST_SUITE_P(Suite, EditorThread, ::testing::ValuesIn(all_plugins()), test_name);

}  // namespace
