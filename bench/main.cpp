// zem_bench: every built plug-in of the suite and the installed peers, through
// their exported records, in one run; prints Google Benchmark's lines and then
// the tables for docs/performance.md.
//
// Own flags (the rest are Google Benchmark's):
//   --vst_dir=DIR     where <EffectName>.so are (default: this build's vst/)
//   --peers=0         leave the other vendors' plug-ins out
//   --instances=0     leave out the many-instances runs
//   --lv2_dir=DIR     where <EffectName>.lv2/ are (default: this build's lv2/)
//   --clap_dir=DIR    where <EffectName>.clap are (default: this build's clap/)
//   --glue=0          leave out the format glue runs (LV2 and CLAP against VST 2.4)
//   --glue_block=N    the glue runs at block N instead of 64: a difference that
//                     grows with the block is the plug-in's loop, not the glue
//   --tables_only     print only the tables
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "cases.hpp"
#include "harness.hpp"
#include "lv2_driver.hpp"
#include "machine.hpp"
#include "zem/host/built_plugins.hpp"
#include "zem/dsp/delay_line.hpp"
#include "zem/simd.hpp"

#if !defined(ZEM_VST_DIR) || !defined(ZEM_LV2_DIR) || !defined(ZEM_CLAP_DIR)
#error "ZEM_VST_DIR, ZEM_LV2_DIR and ZEM_CLAP_DIR must name the folders the plug-ins are built into"
#endif

namespace zb = zem::bench;

namespace {

constexpr int kBlocks[] = {32, 64, 512};
constexpr int kPrimeFrames = 12000;  // 0.25 s: rings fill, filters settle, grains start
constexpr unsigned int kDefaultMxcsr = 0x1F80;  // the processor's state at thread start
// What an LV2 or CLAP build may cost per call at block 64 beyond the VST 2.4 build.
constexpr double kGlueBound = 5.0;

enum class Kind { ours, peer, instances, ring, glue };

// What a format glue run sends with each call: nothing new, a change of one
// parameter, or (LV2) a time:Position.
enum class Calls { steady, change, position };
constexpr char const* calls_key(Calls c) {
    return c == Calls::steady ? "steady" : c == Calls::change ? "change" : "position";
}
constexpr char const* format_key(zb::Format f) {
    return f == zb::Format::vst ? "vst" : f == zb::Format::lv2 ? "lv2" : "clap";
}
constexpr zb::Format kFormats[] = {zb::Format::vst, zb::Format::lv2, zb::Format::clap};

// What one registered benchmark measures.
struct Entry {
    Kind kind;
    std::size_t index;  // into the case list or the peer list
    bool is_double;
    int block;
    double rate = zb::kRate;  // instances: the rate, and how many run round-robin
    int count = 1;
    zb::Format format = zb::Format::vst;  // glue: the build, and what each call sends
    Calls calls = Calls::steady;
};

// Many instances of one plug-in, as a project holds them: each with its own
// buffers, processed one after the other at block 64, single precision.
constexpr int kInstanceCounts[] = {1, 8, 32, 128};
constexpr double kInstanceRates[] = {48000.0, 96000.0, 192000.0};
constexpr int kInstanceBlock = 64;

// The cases the many-instances runs use: every plug-in's default, and the other
// settings of the plug-ins with long rings.
bool runs_as_many(zb::Case const& c) {
    return c.setting.starts_with("default") || c.plugin == "Echolane" || c.plugin == "Tonewarp";
}

struct Result {
    double ns_per_call = NAN;
    bool error = false;
    bool from_aggregate = false;
    std::string message;
};

std::vector<Entry> g_entries;
std::map<std::string, std::size_t> g_by_name;
std::map<std::size_t, Result> g_results;  // by entry
std::vector<zb::Case> g_cases;            // the cases of the plug-ins that are built
std::vector<std::string> g_applied;       // per case: the settings as the plug-in shows them
std::vector<std::string> g_peer_applied;
std::vector<int> g_peer_instances;
std::string g_vst_dir = ZEM_VST_DIR;
std::string g_lv2_dir = ZEM_LV2_DIR;
std::string g_clap_dir = ZEM_CLAP_DIR;
int g_glue_block = zb::kGlueBlock;

std::string plugin_path(std::string const& name) { return g_vst_dir + "/" + name + ".so"; }

std::vector<std::string> built_plugins() {
    std::vector<std::string> names;
    for (std::string_view name : zem::host::built_plugins)
        if (std::filesystem::exists(plugin_path(std::string(name)))) names.emplace_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The timing loop of every case: the same priming, calls and clobber for
// every plug-in, peer and format.
template <class T>
void time_rig(benchmark::State& state, zb::Rig& rig, int block, bool changing) {
    // Loading a library of ours sets flush-to-zero on the loading thread. Measure
    // as on a host thread that never touched the mode: every floating-point
    // scope then has to switch it, the costly case.
    _mm_setcsr(kDefaultMxcsr);
    rig.prime<T>(kPrimeFrames, block);
    if (changing) {
        for (auto _ : state) {
            rig.process_changing<T>(block);
            benchmark::ClobberMemory();
        }
    } else {
        for (auto _ : state) {
            rig.process<T>(block);
            benchmark::ClobberMemory();
        }
    }
    state.counters["frame"] =
        benchmark::Counter(block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class T>
void run_rig(benchmark::State& state, std::string const& path, std::vector<zb::Setting> const& settings,
             int block, std::string* applied, int* instances) {
    std::optional<zb::Rig> rig;
    try {
        rig.emplace(path, settings, block);
    } catch (std::exception const& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (std::is_same_v<T, double> && !rig->has_double()) {
        state.SkipWithError("no double-precision processing");
        return;
    }
    if (applied) *applied = rig->applied();
    if (instances) *instances = rig->instances();
    time_rig<T>(state, *rig, block, false);
}

// One of our plug-ins through one of its builds at block 64.
template <class T>
void run_glue(benchmark::State& state, Entry const& e) {
    zb::Case const& c = g_cases[e.index];
    std::optional<zb::Rig> rig;
    try {
        rig.emplace(e.format, zb::Builds{g_vst_dir, g_lv2_dir, g_clap_dir}, c.plugin, c.settings, e.block);
        if (e.calls == Calls::change) {
            auto const change = zb::change_for(c.plugin);
            if (!change) throw zem::host::Error(c.plugin + " has no change parameter");
            rig->change_every_call(*change);
        }
        if (e.calls == Calls::position && !rig->send_positions())
            throw zem::host::Error(c.plugin + ": no time port");
    } catch (std::exception const& ex) {
        state.SkipWithError(ex.what());
        return;
    }
    if (std::is_same_v<T, double> && !rig->has_double()) {
        state.SkipWithError("no double-precision processing");
        return;
    }
    time_rig<T>(state, *rig, e.block, e.calls == Calls::change);
}

// A glue case: <plug-in>/s<setting>/<precision>/<format>/<calls>.
std::string glue_name(Entry const& e) {
    zb::Case const& c = g_cases[e.index];
    int n = 0;
    for (std::size_t k = 0; k < e.index; ++k) n += g_cases[k].plugin == c.plugin;
    return c.plugin + "/s" + std::to_string(n) + (e.is_double ? "/double/" : "/float/") + format_key(e.format) + "/" +
           calls_key(e.calls);
}

std::string entry_name(Entry const& e) {
    std::string base;
    if (e.kind == Kind::ours) {
        zb::Case const& c = g_cases[e.index];
        // The setting's position among the plug-in's cases keeps names short and stable.
        int n = 0;
        for (std::size_t k = 0; k < e.index; ++k) n += g_cases[k].plugin == c.plugin;
        base = c.plugin + "/s" + std::to_string(n);
    } else if (e.kind == Kind::glue) {
        return "glue/" + glue_name(e);
    } else if (e.kind == Kind::ring) {
        return "ring/" + std::to_string(static_cast<int>(e.rate)) + "/" + std::to_string(e.count);
    } else if (e.kind == Kind::instances) {
        zb::Case const& c = g_cases[e.index];
        int n = 0;
        for (std::size_t k = 0; k < e.index; ++k) n += g_cases[k].plugin == c.plugin;
        return "instances/" + c.plugin + "/s" + std::to_string(n) + "/" + std::to_string(static_cast<int>(e.rate)) +
               "/" + std::to_string(e.count);
    } else {
        base = "peer/" + zb::peers()[e.index].path.substr(zb::peers()[e.index].path.rfind('/') + 1);
        base = base.substr(0, base.size() - 3);
    }
    return base + (e.is_double ? "/double/" : "/float/") + std::to_string(e.block);
}

// The memory side of a delay plug-in alone, as a floor for the many-instances
// rows: each "instance" is a ring of 4 s (as Echolane's, on the same huge-page
// storage, with the same prefetching), its own buffers, and per frame one write
// and one interpolated read 100 ms back; nothing else.
struct BareRing {
    zem::dsp::DelayLine ring;
    std::vector<float> in_l, in_r, out_l, out_r;
    zem::dsp::DelayLine::Block::FixedTap tap{};

    explicit BareRing(double rate)
        : in_l(kInstanceBlock, 0.25f), in_r(kInstanceBlock, -0.25f), out_l(kInstanceBlock), out_r(kInstanceBlock) {
        ring.resize_and_clear(zem::dsp::DelayLine::length_for(static_cast<std::uint64_t>(4.0 * rate) + 1));
        tap = zem::dsp::DelayLine::Block::fixed_tap(zem::simd::pack(0.1 * rate));
    }

    void process() noexcept {
        float* const in[2] = {in_l.data(), in_r.data()};
        float* const out[2] = {out_l.data(), out_r.data()};
        auto b = ring.block();
        zem::simd::for_each_frame(in, out, kInstanceBlock, [&](zem::simd::pack x) ZEM_ALWAYS_INLINE {
            zem::simd::pack const y = b.read(tap);
            b.push(x + y * zem::simd::pack(0.5));
            return y;
        });
        b.prefetch_writes(kInstanceBlock);
        b.prefetch_reads(kInstanceBlock, tap.left);
        ring.end_block(b);
    }
};

void run_bare_rings(benchmark::State& state, Entry const& e) {
    std::vector<std::unique_ptr<BareRing>> rings;
    for (int k = 0; k < e.count; ++k) rings.push_back(std::make_unique<BareRing>(e.rate));
    for (int done = 0; done < static_cast<int>(e.rate / 4); done += kInstanceBlock)
        for (auto& r : rings) r->process();
    for (auto _ : state) {
        for (auto& r : rings) r->process();
        benchmark::ClobberMemory();
    }
}

// N instances round-robin. The set is kept from one call to the next for the
// same entry (Google Benchmark calls a benchmark several times): 128 instances
// with 16 MiB rings take a while to build and fill.
void run_instances(benchmark::State& state, Entry const& e) {
    static std::vector<std::unique_ptr<zb::Rig>> rigs;
    static std::string built_for;
    zb::Case const& c = g_cases[e.index];
    std::string const key = entry_name(e);
    if (built_for != key) {
        rigs.clear();
        built_for.clear();
        try {
            for (int k = 0; k < e.count; ++k)
                rigs.push_back(std::make_unique<zb::Rig>(plugin_path(c.plugin), c.settings, kInstanceBlock, e.rate));
        } catch (std::exception const& ex) {
            rigs.clear();
            state.SkipWithError(ex.what());
            return;
        }
        _mm_setcsr(kDefaultMxcsr);
        // A quarter of a second through every instance, in the order they run.
        for (int done = 0; done < static_cast<int>(e.rate / 4); done += kInstanceBlock)
            for (auto& r : rigs) r->process<float>(kInstanceBlock);
        built_for = key;
    }
    _mm_setcsr(kDefaultMxcsr);
    for (auto _ : state) {
        for (auto& r : rigs) r->process<float>(kInstanceBlock);
        benchmark::ClobberMemory();
    }
}

void register_all(bool with_peers, bool with_instances, bool with_glue) {
    // Our plug-ins: the table's cases, or the default alone for one it lacks.
    for (std::string const& name : built_plugins()) {
        bool found = false;
        for (zb::Case const& c : zb::our_cases())
            if (c.plugin == name) {
                g_cases.push_back(c);
                found = true;
            }
        if (!found) g_cases.push_back({name, "default", {}, {}});
    }
    g_applied.resize(g_cases.size());
    g_peer_applied.resize(zb::peers().size());
    g_peer_instances.resize(zb::peers().size(), 0);

    auto add = [](Entry e) {
        std::size_t const id = g_entries.size();
        g_entries.push_back(e);
        std::string const name = entry_name(e);
        g_by_name[name] = id;
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [id](benchmark::State& state) {
            Entry const& en = g_entries[id];
            if (en.kind == Kind::ring) {
                run_bare_rings(state, en);
            } else if (en.kind == Kind::glue) {
                if (en.is_double)
                    run_glue<double>(state, en);
                else
                    run_glue<float>(state, en);
            } else if (en.kind == Kind::instances) {
                run_instances(state, en);
            } else if (en.kind == Kind::ours) {
                zb::Case const& c = g_cases[en.index];
                if (en.is_double)
                    run_rig<double>(state, plugin_path(c.plugin), c.settings, en.block, &g_applied[en.index],
                                    nullptr);
                else
                    run_rig<float>(state, plugin_path(c.plugin), c.settings, en.block, &g_applied[en.index],
                                   nullptr);
            } else {
                zb::Peer const& p = zb::peers()[en.index];
                run_rig<float>(state, p.path, p.settings, en.block, &g_peer_applied[en.index],
                               &g_peer_instances[en.index]);
            }
        });
        // Other processes on the machine only ever add time: with repetitions,
        // the fastest is the best estimate of the plug-in's own cost.
        b->ComputeStatistics("min", [](std::vector<double> const& v) { return *std::min_element(v.begin(), v.end()); });
    };
    for (std::size_t i = 0; i < g_cases.size(); ++i)
        for (bool d : {false, true})
            for (int b : kBlocks) add({Kind::ours, i, d, b});
    if (with_peers)
        for (std::size_t i = 0; i < zb::peers().size(); ++i)
            if (std::filesystem::exists(zb::peers()[i].path))
                for (int b : kBlocks) add({Kind::peer, i, false, b});
    // The formats of one case one after the other, so that what else the
    // machine does at the time weighs on all three alike.
    if (with_glue)
        for (std::size_t i = 0; i < g_cases.size(); ++i) {
            bool const changes = zb::change_for(g_cases[i].plugin).has_value();
            for (bool d : {false, true})
                for (Calls calls : {Calls::steady, Calls::change, Calls::position}) {
                    if (calls == Calls::change && !changes) continue;
                    if (calls == Calls::position && (d || !zb::Lv2Driver::has_time_port(g_lv2_dir, g_cases[i].plugin)))
                        continue;
                    for (zb::Format f : kFormats) {
                        if (d && f == zb::Format::lv2) continue;
                        if (calls == Calls::position && f != zb::Format::lv2) continue;
                        Entry e{Kind::glue, i, d, g_glue_block};
                        e.format = f;
                        e.calls = calls;
                        add(e);
                    }
                }
        }
    if (with_instances)
        for (double rate : kInstanceRates)
            for (int n : kInstanceCounts) add({Kind::ring, 0, false, kInstanceBlock, rate, n});
    if (with_instances)
        for (std::size_t i = 0; i < g_cases.size(); ++i)
            if (runs_as_many(g_cases[i]))
                for (double rate : kInstanceRates)
                    for (int n : kInstanceCounts) add({Kind::instances, i, false, kInstanceBlock, rate, n});
}

// Keeps Google Benchmark's console lines (unless told not to) and collects the
// time per call of each benchmark: the fastest repetition when repetitions ran.
class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(bool quiet) : quiet_(quiet) {}

    bool ReportContext(Context const& context) override {
        return quiet_ ? true : ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(std::vector<Run> const& runs) override {
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            std::string name = run.run_name.str();
            auto const it = g_by_name.find(name);
            if (it == g_by_name.end()) continue;
            Result& r = g_results[it->second];
            if (run.error_occurred) {
                r.error = true;
                r.message = run.error_message;
                continue;
            }
            // The calling thread's CPU time, not the wall clock: on a shared machine
            // the wall clock also counts the time other processes ran. In the run's
            // unit; the multiplier is that unit per second.
            double const ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "min") continue;
                r.ns_per_call = ns;
                r.from_aggregate = true;
            } else if (!r.from_aggregate) {
                r.ns_per_call = ns;
            }
        }
    }

private:
    bool quiet_;
};

std::optional<double> lookup(Kind kind, std::size_t index, bool is_double, int block, double rate = zb::kRate,
                             int count = 1, zb::Format format = zb::Format::vst, Calls calls = Calls::steady) {
    for (std::size_t id = 0; id < g_entries.size(); ++id) {
        Entry const& e = g_entries[id];
        if (e.kind == kind && e.index == index && e.is_double == is_double && e.block == block && e.rate == rate &&
            e.count == count && e.format == format && e.calls == calls) {
            auto const it = g_results.find(id);
            if (it == g_results.end() || it->second.error || std::isnan(it->second.ns_per_call)) return std::nullopt;
            return it->second.ns_per_call;
        }
    }
    return std::nullopt;
}

std::string fmt(std::optional<double> v, int digits = 2) {
    if (!v) return "–";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, *v);
    return buf;
}

// Worst and 99th-percentile call of a run of calls at block 64 (float): what a
// host feels as a spike. Each call is timed on its own with the steady clock;
// the cost of reading the clock is measured and taken off.
struct Spikes {
    double median = NAN, p99 = NAN, p999 = NAN, worst = NAN;
};

Spikes measure_spikes(std::string const& path, std::vector<zb::Setting> const& settings) {
    using clock = std::chrono::steady_clock;
    constexpr int kCalls = 20000;
    constexpr int kBlock = 64;
    Spikes s;
    try {
        zb::Rig rig(path, settings, kBlock);
        _mm_setcsr(kDefaultMxcsr);
        rig.prime<float>(kPrimeFrames, kBlock);
        std::vector<double> empty(1000), calls(kCalls);
        for (double& e : empty) {
            auto const t0 = clock::now();
            e = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        }
        std::sort(empty.begin(), empty.end());
        double const clock_cost = empty[empty.size() / 2];
        for (double& c : calls) {
            auto const t0 = clock::now();
            rig.process<float>(kBlock);
            c = std::chrono::duration<double, std::nano>(clock::now() - t0).count() - clock_cost;
        }
        std::sort(calls.begin(), calls.end());
        s.median = calls[calls.size() / 2];
        s.p99 = calls[calls.size() * 99 / 100];
        s.p999 = calls[calls.size() * 999 / 1000];
        s.worst = calls.back();
    } catch (std::exception const&) {
    }
    return s;
}

void print_instances_table() {
    std::printf("\n## Many instances, round-robin at block %d, float: ns per stereo frame per instance\n\n",
                kInstanceBlock);
    std::printf("| Plug-in | Setting | rate | memory per instance | N = 1 | N = 8 | N = 32 | N = 128 | 128 / 1 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (double rate : kInstanceRates) {
        std::string cells;
        std::optional<double> one, most;
        for (int n : kInstanceCounts) {
            auto const call = lookup(Kind::ring, 0, false, kInstanceBlock, rate, n);
            std::optional<double> frame;
            if (call) frame = *call / (kInstanceBlock * n);
            if (n == 1) one = frame;
            if (n == 128) most = frame;
            cells += " " + fmt(frame) + " |";
        }
        if (cells.find_first_not_of(" –|") == std::string::npos) continue;
        auto const bytes = static_cast<double>(zem::dsp::DelayLine::length_for(static_cast<std::uint64_t>(4.0 * rate) + 1)) * 16.0;
        std::printf("| (a ring alone) | one write, one read 100 ms back | %g kHz | %s MiB |%s %s |\n", rate / 1000.0,
                    fmt(bytes / (1 << 20), 1).c_str(), cells.c_str(),
                    one && most ? (fmt(*most / *one) + "x").c_str() : "–");
    }
    for (std::size_t i = 0; i < g_cases.size(); ++i) {
        if (!runs_as_many(g_cases[i])) continue;
        for (double rate : kInstanceRates) {
            std::string cells;
            std::optional<double> one, most;
            for (int n : kInstanceCounts) {
                auto const call = lookup(Kind::instances, i, false, kInstanceBlock, rate, n);
                std::optional<double> frame;
                if (call) frame = *call / (kInstanceBlock * n);
                if (n == 1) one = frame;
                if (n == 128) most = frame;
                cells += " " + fmt(frame) + " |";
            }
            if (cells.find_first_not_of(" –|") == std::string::npos) continue;
            std::int64_t const bytes = zb::instance_memory_bytes(plugin_path(g_cases[i].plugin), rate);
            std::string const heap =
                bytes < 0 ? "–"
                : bytes >= (1 << 20) ? fmt(static_cast<double>(bytes) / (1 << 20), 1) + " MiB"
                                     : fmt(static_cast<double>(bytes) / 1024.0, 1) + " KiB";
            std::printf("| %s | %s | %g kHz | %s |%s %s |\n", g_cases[i].plugin.c_str(), g_cases[i].setting.c_str(),
                        rate / 1000.0, heap.c_str(), cells.c_str(),
                        one && most ? (fmt(*most / *one) + "x").c_str() : "–");
        }
    }
}

// Whether any benchmark of this kind ran (a filter may have left them all out).
bool ran(Kind kind) {
    for (auto const& [id, r] : g_results)
        if (g_entries[id].kind == kind && !r.error) return true;
    return false;
}

// The LV2 and CLAP builds against the VST 2.4 build, call for call at block 64:
// one table per plug-in, the difference with the bound it is held to.
void print_glue_tables() {
    if (!ran(Kind::glue)) return;
    std::printf("\n## Format glue at block %d: ns per call (difference from the VST 2.4 build; bound +%g ns)\n",
                g_glue_block, kGlueBound);
    int over = 0, compared = 0;
    auto diff = [&](std::optional<double> v, std::optional<double> ref) {
        if (!v || !ref) return std::string("–");
        double const d = *v - *ref;
        ++compared;
        if (d > kGlueBound) ++over;
        return (d >= 0 ? "+" : "") + fmt(d, 1) + (d > kGlueBound ? " **over**" : "");
    };
    std::string plugin;
    for (std::size_t i = 0; i < g_cases.size(); ++i) {
        zb::Case const& c = g_cases[i];
        for (bool d : {false, true})
            for (Calls calls : {Calls::steady, Calls::change, Calls::position}) {
                auto at = [&](zb::Format f) {
                    return lookup(Kind::glue, i, d, g_glue_block, zb::kRate, 1, f, calls);
                };
                // A position goes to the LV2 build alone; the others have no time port to fill.
                auto const vst = calls == Calls::position
                                     ? lookup(Kind::glue, i, d, g_glue_block, zb::kRate, 1, zb::Format::vst, Calls::steady)
                                     : at(zb::Format::vst);
                auto const lv2 = at(zb::Format::lv2);
                auto const clap = calls == Calls::position ? std::nullopt : at(zb::Format::clap);
                if (!lv2 && !clap) continue;
                if (c.plugin != plugin) {
                    plugin = c.plugin;
                    std::printf("\n### %s\n\n", plugin.c_str());
                    std::printf("| Setting | Precision | Calls | VST 2.4 | LV2 | LV2 − VST 2.4 | CLAP | CLAP − VST 2.4 |\n");
                    std::printf("|---|---|---|---|---|---|---|---|\n");
                }
                char const* what = calls == Calls::steady ? "steady"
                                   : calls == Calls::change ? "a parameter change per call"
                                                            : "a time:Position per call (LV2)";
                std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", c.setting.c_str(), d ? "double" : "float", what,
                            fmt(vst, 1).c_str(), fmt(lv2, 1).c_str(), diff(lv2, vst).c_str(), fmt(clap, 1).c_str(),
                            diff(clap, vst).c_str());
            }
    }
    std::printf("\n%d of %d differences over the bound.\n", over, compared);
}

void print_tables(zb::Machine const& m, bool with_peers) {
    std::printf("\n## Machine\n\n");
    std::printf("| cycle | issue width | vector ops per cycle | addpd per cycle | addpd | mulpd | divpd | sqrtpd | divpd issue | sqrtpd issue | div r32 | MXCSR scope |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| %.3f ns (%.2f GHz) | %.1f | %.1f | %.1f | %.2f ns | %.2f ns | %.2f ns | %.2f ns | %.2f ns | %.2f ns | %.2f ns | %.2f ns |\n",
                m.cycle_ns, 1.0 / m.cycle_ns, m.issue_width, m.cycle_ns / m.vector_issue_ns,
                m.cycle_ns / m.add_issue_ns, m.add_ns, m.mul_ns, m.div_ns, m.sqrt_ns, m.div_issue_ns,
                m.sqrt_issue_ns, m.idiv_ns, m.mxcsr_ns);

    // A filter that leaves out our plug-ins' runs (only the glue, say) leaves
    // out their tables, and the spikes and memory measured for them.
    bool const with_ours = ran(Kind::ours);
    if (with_ours) {
        std::printf("\n## Our plug-ins at %g Hz: ns per stereo frame (per call in brackets)\n\n", zb::kRate);
        std::printf("| Plug-in | Setting | Precision | block 32 | block 64 | block 512 | roofline | bound | 512 / roofline | ports | 512 / max(roofline, ports) |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (std::size_t i = 0; i < g_cases.size(); ++i) {
            zb::Case const& c = g_cases[i];
            bool const has_roof = c.roofline.uops > 0;
            double const roof = has_roof ? c.roofline.estimate_ns(m) : NAN;
            for (bool d : {false, true}) {
                std::string cells;
                std::optional<double> at512;
                for (int b : kBlocks) {
                    auto const call = lookup(Kind::ours, i, d, b);
                    std::optional<double> frame;
                    if (call) frame = *call / b;
                    if (b == 512) at512 = frame;
                    cells += " " + fmt(frame) + " (" + fmt(call, 0) + ") |";
                }
                double const ports = has_roof && c.roofline.vector_ops > 0 ? c.roofline.ports_ns(m, d) : NAN;
                double const limit = std::isnan(ports) ? roof : std::max(roof, ports);
                std::printf("| %s | %s | %s |%s %s | %s | %s | %s | %s |\n", c.plugin.c_str(), c.setting.c_str(),
                            d ? "double" : "float", cells.c_str(), has_roof ? fmt(roof).c_str() : "–",
                            has_roof ? c.roofline.bound(m) : "–",
                            has_roof && at512 ? (fmt(*at512 / roof) + "x").c_str() : "–",
                            std::isnan(ports) ? "–" : fmt(ports).c_str(),
                            has_roof && at512 ? (fmt(*at512 / limit) + "x").c_str() : "–");
            }
        }

        std::printf("\n## Roofline terms (ns per frame)\n\n| Plug-in | Setting | chain | issue | divider | vector ops, of them additions | ports float / double | what |\n|---|---|---|---|---|---|---|---|\n");
        for (zb::Case const& c : g_cases) {
            if (c.roofline.uops <= 0) continue;
            std::printf("| %s | %s | %s | %s | %s | %g, %g | %s / %s | %s |\n", c.plugin.c_str(), c.setting.c_str(),
                        fmt(c.roofline.chain_ns(m)).c_str(), fmt(c.roofline.issue_ns(m)).c_str(),
                        fmt(c.roofline.divider_ns(m)).c_str(), c.roofline.vector_ops, c.roofline.adds,
                        fmt(c.roofline.ports_ns(m, false)).c_str(), fmt(c.roofline.ports_ns(m, true)).c_str(),
                        c.roofline.note.c_str());
        }
    }

    if (with_ours) std::printf("\n## Settings as the plug-ins show them\n\n");
    for (std::size_t i = 0; i < g_cases.size(); ++i)
        if (!g_applied[i].empty())
            std::printf("- %s, %s: %s\n", g_cases[i].plugin.c_str(), g_cases[i].setting.c_str(), g_applied[i].c_str());

    if (with_peers) {
        std::printf("\n## Peers at %g Hz, float: ns per stereo frame (per stereo call in brackets)\n\n", zb::kRate);
        std::printf("| Peer | Package | instances | block 32 | block 64 | block 512 | ours at block 64 | ours / peer at 64 |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (std::size_t p = 0; p < zb::peers().size(); ++p) {
            zb::Peer const& peer = zb::peers()[p];
            if (!std::filesystem::exists(peer.path)) {
                std::printf("| %s | %s | not installed | – | – | – | – | – |\n", peer.name.c_str(), peer.package.c_str());
                continue;
            }
            std::string cells;
            for (int b : kBlocks) {
                auto const call = lookup(Kind::peer, p, false, b);
                std::optional<double> frame;
                if (call) frame = *call / b;
                cells += " " + fmt(frame) + " (" + fmt(call, 0) + ") |";
            }
            std::optional<double> ours, theirs;
            for (std::size_t i = 0; i < g_cases.size(); ++i)
                if (g_cases[i].plugin == peer.ours && g_cases[i].setting == peer.our_setting)
                    if (auto v = lookup(Kind::ours, i, false, 64)) ours = *v / 64;
            if (auto v = lookup(Kind::peer, p, false, 64)) theirs = *v / 64;
            std::printf("| %s | %s | %d |%s %s %s | %s |\n", peer.name.c_str(), peer.package.c_str(),
                        g_peer_instances[p], cells.c_str(), peer.ours.c_str(), fmt(ours).c_str(),
                        ours && theirs ? fmt(*ours / *theirs).c_str() : "–");
        }
        std::printf("\n## Peer settings\n\n");
        for (std::size_t p = 0; p < zb::peers().size(); ++p) {
            zb::Peer const& peer = zb::peers()[p];
            std::printf("- %s against %s (%s): %s. Applied: %s\n", peer.name.c_str(), peer.ours.c_str(),
                        peer.our_setting.c_str(), peer.comparable.c_str(),
                        g_peer_applied[p].empty() ? "defaults" : g_peer_applied[p].c_str());
        }
    }

    if (with_ours) {
        std::printf("\n## Calls at block 64, float: median, 99th and 99.9th percentile and worst of 20000 calls (ns)\n\n");
        std::printf("| Plug-in | Setting | median | p99 | p99.9 | worst |\n|---|---|---|---|---|---|\n");
        for (zb::Case const& c : g_cases) {
            Spikes const s = measure_spikes(plugin_path(c.plugin), c.settings);
            std::printf("| %s | %s | %s | %s | %s | %s |\n", c.plugin.c_str(), c.setting.c_str(), fmt(s.median, 0).c_str(),
                        fmt(s.p99, 0).c_str(), fmt(s.p999, 0).c_str(), fmt(s.worst, 0).c_str());
        }
        if (with_peers)
            for (zb::Peer const& p : zb::peers()) {
                if (!std::filesystem::exists(p.path)) continue;
                Spikes const s = measure_spikes(p.path, p.settings);
                std::printf("| %s (peer) | comparable | %s | %s | %s | %s |\n", p.name.c_str(), fmt(s.median, 0).c_str(),
                            fmt(s.p99, 0).c_str(), fmt(s.p999, 0).c_str(), fmt(s.worst, 0).c_str());
            }
    }

    bool any_error = false;
    for (auto const& [id, r] : g_results)
        if (r.error) {
            if (!any_error) std::printf("\n## Cases that could not run\n\n");
            any_error = true;
            std::printf("- %s: %s\n", entry_name(g_entries[id]).c_str(), r.message.c_str());
        }

    if (!with_ours) return;
    std::printf("\n## Memory per instance (KiB): created, rate set, resumed, one block processed (heap, or resident where larger)\n\n");
    std::printf("| Plug-in | 44.1 kHz | 48 kHz | 96 kHz | 192 kHz |\n|---|---|---|---|---|\n");
    auto memory_row = [](std::string const& label, std::string const& path) {
        std::string cells;
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
            std::int64_t const bytes = zb::instance_memory_bytes(path, rate);
            cells += " " + (bytes < 0 ? std::string("–") : fmt(static_cast<double>(bytes) / 1024.0, 1)) + " |";
        }
        std::printf("| %s |%s\n", label.c_str(), cells.c_str());
    };
    for (std::string const& name : built_plugins()) memory_row(name, plugin_path(name));
    if (with_peers)
        for (zb::Peer const& p : zb::peers())
            if (std::filesystem::exists(p.path)) memory_row(p.name + " (peer, one instance)", p.path);
}

}  // namespace

int main(int argc, char** argv) {
    bool with_peers = true;
    bool with_instances = true;
    bool with_glue = true;
    bool tables_only = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--vst_dir=", 10) == 0)
            g_vst_dir = argv[i] + 10;
        else if (i > 0 && std::strcmp(argv[i], "--peers=0") == 0)
            with_peers = false;
        else if (i > 0 && std::strcmp(argv[i], "--instances=0") == 0)
            with_instances = false;
        else if (i > 0 && std::strncmp(argv[i], "--lv2_dir=", 10) == 0)
            g_lv2_dir = argv[i] + 10;
        else if (i > 0 && std::strncmp(argv[i], "--clap_dir=", 11) == 0)
            g_clap_dir = argv[i] + 11;
        else if (i > 0 && std::strcmp(argv[i], "--glue=0") == 0)
            with_glue = false;
        else if (i > 0 && std::strncmp(argv[i], "--glue_block=", 13) == 0)
            g_glue_block = std::max(1, std::atoi(argv[i] + 13));
        else if (i > 0 && std::strcmp(argv[i], "--tables_only") == 0)
            tables_only = true;
        else
            rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

    zb::Machine const machine = zb::measure_machine();
    register_all(with_peers, with_instances, with_glue);
    TableReporter reporter(tables_only);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_tables(machine, with_peers);
    if (with_glue) print_glue_tables();
    if (with_instances) print_instances_table();
    return 0;
}
