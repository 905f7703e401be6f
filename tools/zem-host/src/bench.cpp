/*
 * Times one plug-in's process calls on generated noise and reports the cost per frame, speed
 * against real time, the spread of call times, the fixed overhead per call and resident memory.
 * Results can be formatted as an aligned table or as CSV. bench_plugin records VmRSS and resets
 * the peak mark before it opens the plug-in, so the later VmHWM reading covers the plug-in's load,
 * preparation and run. measure, templated on the sample type, runs a warm-up, then the timed run
 * at the block size. For blocks larger than one it adds a single-frame run, used to split the call
 * cost into fixed overhead and per-frame work.
 */
#include "bench.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crash.hpp"
#include "formats.hpp"

namespace zem::cli {

namespace {

using clock = std::chrono::steady_clock;

// kB field of /proc/self/status ("VmRSS", "VmHWM"), in MiB; 0 when unreadable.
double status_mib(char const* field) {
    // Memory figures read /proc; where it is missing or unreadable they come out as 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // A prefix test. The number after the colon is taken in kB, so "VmRSS:  20480 kB" gives
        // 20.0.
        if (line.rfind(prefix, 0) == 0) {
            std::istringstream in(line.substr(prefix.size()));
            double kib = 0.0;
            in >> kib;
            return kib / 1024.0;
        }
    }
    return 0.0;
}

// Restarts the peak-memory mark (Linux: "5" to clear_refs), so each plug-in gets its own peak.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// One noise buffer per input, and at least one even for a plug-in with no inputs. One block-sized
// output buffer per output, also at least one. The pointer arrays are what process receives.
template <class T>
struct Signal {
    std::vector<std::vector<T>> channels;
    std::vector<std::vector<T>> outputs;
    std::vector<T*> in_pointers;
    std::vector<T*> out_pointers;
    std::size_t length = 0;

    Signal(int inputs, int outputs_count, int block, std::size_t frames) : length(frames) {
        std::uint64_t state = 0x2545F4914F6CDD1Dull;
        for (int c = 0; c < std::max(inputs, 1); ++c) {
            // Each noise buffer is one block longer than frames, so a block read at any offset
            // below frames stays inside it.
            std::vector<T> samples(frames + static_cast<std::size_t>(block));
            for (auto& x : samples) {
                // A xorshift generator with a fixed seed, so every run feeds the plug-in the same
                // noise.
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The top 53 bits times 2^-52 lie in [0, 2). Subtracting 1 gives [-1, 1), and the
                // 0.25 factor gives [-0.25, 0.25), about -12 dBFS at peak.
                x = static_cast<T>((static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0) * 0.25);
            }
            channels.push_back(std::move(samples));
        }
        // The outputs are never advanced: the plug-in writes over the same block on every call.
        for (int c = 0; c < std::max(outputs_count, 1); ++c) outputs.emplace_back(static_cast<std::size_t>(block));
        in_pointers.resize(channels.size());
        out_pointers.resize(outputs.size());
        for (std::size_t c = 0; c < outputs.size(); ++c) out_pointers[c] = outputs[c].data();
    }
    // Input pointers at `offset` into the noise: each call sees fresh samples, without copying.
    T** inputs_at(std::size_t offset) {
        for (std::size_t c = 0; c < channels.size(); ++c) in_pointers[c] = channels[c].data() + offset;
        return in_pointers.data();
    }
};

template <class T>
void measure(Plugin& plugin, BenchOptions const& options, BenchResult& r) {
    int const block = options.setup.block;
    double const rate = options.setup.rate;
    // One second of noise, for example 48000 frames at 48 kHz.
    std::size_t const noise_frames = static_cast<std::size_t>(rate);
    Signal<T> signal(plugin.num_inputs(), plugin.num_outputs(), block, noise_frames);
    std::size_t offset = 0;
    // Returns pointers at the current offset, then advances the offset modulo noise_frames.
    // Because of the extra block per buffer, a read at the largest offset still fits: at 48000 Hz
    // with block 512, offset 47616 reads up to 48128, below 48512.
    auto const next = [&](int frames) {
        T** in = signal.inputs_at(offset);
        offset = (offset + static_cast<std::size_t>(frames)) % noise_frames;
        return in;
    };

    // Warm-up: caches, lazily sized state, the first denormals.
    for (int i = 0; i < std::max(1, static_cast<int>(0.2 * rate) / block); ++i) {
        plugin.process(next(block), signal.out_pointers.data(), block);
    }

    std::vector<double> calls;
    // Keeps at most 2^20 call times, reserved up front so push_back never reallocates inside the
    // loop. Later calls still count toward frames and total time, but not toward the median or the
    // worst call.
    calls.reserve(1 << 20);
    auto const begin = clock::now();
    auto const end_at = begin + std::chrono::duration<double>(options.seconds);
    std::int64_t frames = 0;
    clock::time_point now = begin;
    while (now < end_at) {
        T** in = next(block);
        // Only the process call falls between t0 and now. next() and the bookkeeping count in the
        // total time but not in per-call times.
        auto const t0 = clock::now();
        plugin.process(in, signal.out_pointers.data(), block);
        now = clock::now();
        if (calls.size() < calls.capacity()) calls.push_back(std::chrono::duration<double, std::micro>(now - t0).count());
        frames += block;
    }
    double const total_ns = std::chrono::duration<double, std::nano>(now - begin).count();
    r.ns_per_frame = total_ns / static_cast<double>(frames);
    // 1e9/rate is the nanoseconds of audio in one frame. At 48000 Hz that is 20833 ns, so 100 ns
    // per frame gives a realtime factor of about 208.
    r.realtime = 1e9 / rate / r.ns_per_frame;
    std::sort(calls.begin(), calls.end());
    // With an even number of calls this takes the upper of the two middle values.
    r.median_call_us = calls[calls.size() / 2];
    r.worst_call_us = calls.back();

    if (block > 1) {
        // Batches of single-frame calls, timed together so the clock's own cost stays out.
        constexpr int kBatch = 1024;
        std::int64_t single_calls = 0;
        double single_ns = 0.0;
        // The single-frame run lasts a quarter of the main time and at least 50 ms. The clock is
        // checked only between batches.
        auto const single_end = clock::now() + std::chrono::duration<double>(std::max(0.05, options.seconds / 4));
        while (clock::now() < single_end) {
            auto const t0 = clock::now();
            for (int i = 0; i < kBatch; ++i) plugin.process(next(1), signal.out_pointers.data(), 1);
            single_ns += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
            single_calls += kBatch;
        }
        // Cost of a call of b frames: overhead + b * per_frame, from b = 1 and b = block.
        double const t1 = single_ns / static_cast<double>(single_calls);
        double const tn = r.ns_per_frame * block;
        double const per_frame = (tn - t1) / (block - 1);
        r.call_overhead_ns = std::max(0.0, t1 - per_frame);
    }
}

}  // namespace

BenchResult bench_plugin(std::string const& path, BenchOptions const& options) {
    BenchResult r;
    r.path = path;
    r.block = options.setup.block;
    // The format's shared part is loaded before the VmRSS baseline is taken, so its memory counts
    // in the baseline and not in added_mib.
    if (auto const* format = claiming_format(path); format != nullptr && format->load_shared != nullptr) {
        format->load_shared();
    }
    double const before = status_mib("VmRSS");
    reset_peak();
    {
        auto plugin = open_plugin(path);
        r.name = plugin->name();
        if (r.name.empty()) r.name = std::filesystem::path(path).stem().string();
        std::vector<std::string> notes;
        prepare(*plugin, options.setup, notes);
        print_notes(notes);
        plugin->activate();
        CrashScope scope("timing the plug-in");
        Precision const precision = options.use_double ? Precision::float64 : Precision::float32;
        // The precision is checked before any timing, so an unsupported mode fails with the
        // plug-in's name and the reason.
        if (auto const reason = plugin->cannot_process(precision)) throw Failure(r.name + " " + *reason);
        if (options.use_double) {
            measure<double>(*plugin, options, r);
        } else {
            measure<float>(*plugin, options, r);
        }
        plugin->deactivate();
    }
    r.peak_mib = status_mib("VmHWM");
    // Clamped at 0 when the peak is below the baseline.
    r.added_mib = std::max(0.0, r.peak_mib - before);
    return r;
}

// In CSV mode, names are written as they stand, without quoting. Every row is cut at 255
// characters by snprintf.
std::string bench_table(std::vector<BenchResult> const& results, bool csv) {
    std::ostringstream out;
    char line[256];
    if (csv) {
        out << "plugin,block,ns_per_frame,realtime,call_overhead_ns,median_call_us,worst_call_us,peak_mib,added_mib\n";
        for (auto const& r : results) {
            std::snprintf(line, sizeof line, "%s,%d,%.3f,%.1f,%.1f,%.3f,%.3f,%.2f,%.2f\n", r.name.c_str(), r.block,
                          r.ns_per_frame, r.realtime, r.call_overhead_ns, r.median_call_us, r.worst_call_us, r.peak_mib,
                          r.added_mib);
            out << line;
        }
        return out.str();
    }
    std::snprintf(line, sizeof line, "%-20s %6s %10s %10s %14s %12s %12s %14s\n", "plug-in", "block", "ns/frame",
                  "realtime", "call overhead", "median call", "worst call", "peak memory");
    out << line;
    for (auto const& r : results) {
        char overhead[32] = "-";
        // An unmeasured overhead (-1) shows as "-".
        if (r.call_overhead_ns >= 0) std::snprintf(overhead, sizeof overhead, "%.0f ns", r.call_overhead_ns);
        char memory[48];
        std::snprintf(memory, sizeof memory, "+%.1f MiB", r.added_mib);
        std::snprintf(line, sizeof line, "%-20s %6d %10.2f %9.0fx %14s %9.2f us %9.2f us %14s\n", r.name.c_str(),
                      r.block, r.ns_per_frame, r.realtime, overhead, r.median_call_us, r.worst_call_us, memory);
        out << line;
    }
    return out.str();
}

}  // namespace zem::cli
