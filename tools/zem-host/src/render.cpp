/*
 * Routes interleaved audio through one or more plug-in instances in blocks. plan_channels decides
 * how many instances are needed and which signal channel feeds each input. Processor owns the
 * instances together with one pair of input and output buffers per instance, in float or double,
 * and it de-interleaves each block into those buffers. It runs the block through every instance
 * and interleaves the outputs side by side. run_processor drives a whole render: it reads the
 * input, pads it with silence for the tail and the latency, and drops the first latency frames
 * when asked. It passes only the kept frames to `write`, and can redraw a percentage on stderr as
 * it goes.
 */
#include "render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "crash.hpp"
#include "session.hpp"

namespace zem::cli {

ChannelPlan plan_channels(int signal_channels, int plugin_inputs, int plugin_outputs) {
    ChannelPlan plan;
    plan.inputs = plugin_inputs;
    plan.outputs = plugin_outputs;
    // Groups of inputs are counted rounding up. A 4-channel signal through a stereo plug-in gives
    // 2 instances, and a 3-channel signal also gives 2, with the second instance's right input
    // silent. A mono signal, or a plug-in without inputs, stays at one instance.
    if (plugin_inputs > 0 && signal_channels > plugin_inputs) {
        plan.instances = (signal_channels + plugin_inputs - 1) / plugin_inputs;
    }
    for (int i = 0; i < plan.instances; ++i) {
        std::vector<int> sources;
        for (int j = 0; j < plugin_inputs; ++j) {
            int source = i * plugin_inputs + j;
            // A mono signal feeds channel 0 to every input of every instance.
            if (signal_channels == 1) source = 0;
            // Inputs past the last signal channel get -1, which run() turns into silence.
            sources.push_back(source < signal_channels ? source : -1);
        }
        plan.sources.push_back(std::move(sources));
    }
    return plan;
}

Processor::Processor(std::vector<std::unique_ptr<Plugin>> instances, ChannelPlan plan, int signal_channels, int block,
                     bool use_double)
    : instances_(std::move(instances)),
      plan_(std::move(plan)),
      signal_channels_(signal_channels),
      block_(block),
      use_double_(use_double) {
    // Every instance must support the chosen precision before any buffers exist. Each instance
    // gets its own input and output buffers, with at least one channel even when the plug-in
    // reports none.
    for (auto& instance : instances_) {
        require_precision(*instance, use_double_ ? Precision::float64 : Precision::float32);
        if (use_double_) {
            in_d_.emplace_back(std::max(plan_.inputs, 1), block);
            out_d_.emplace_back(std::max(plan_.outputs, 1), block);
        } else {
            in_f_.emplace_back(std::max(plan_.inputs, 1), block);
            out_f_.emplace_back(std::max(plan_.outputs, 1), block);
        }
    }
}

int Processor::latency() {
    int most = 0;
    // The largest latency wins: 0 when every instance reports 0, or when there are no instances.
    for (auto& instance : instances_) most = std::max(most, instance->latency());
    return most;
}

template <class T>
void Processor::run(double const* in, double* out, int frames, std::vector<host::Buffers<T>>& ins,
                    std::vector<host::Buffers<T>>& outs) {
    std::size_t const sc = static_cast<std::size_t>(signal_channels_);
    std::size_t const oc = static_cast<std::size_t>(output_channels());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        auto& ib = ins[i];
        auto& ob = outs[i];
        for (int j = 0; j < plan_.inputs; ++j) {
            // De-interleaves: frame f of signal channel `source` sits at in[f * signal_channels +
            // source]. A null `in` or a source of -1 fills the channel with zeros.
            int const source = plan_.sources[i][static_cast<std::size_t>(j)];
            auto& channel = ib[j];
            for (int f = 0; f < frames; ++f) {
                channel[static_cast<std::size_t>(f)] =
                    in != nullptr && source >= 0 ? static_cast<T>(in[static_cast<std::size_t>(f) * sc + static_cast<std::size_t>(source)]) : T(0);
            }
        }
        // Every instance is told the same block-start position, counted in frames since the
        // Processor was made.
        instances_[i]->set_position(position_);
        instances_[i]->process(ib.pointers(), ob.pointers(), frames);
        for (int j = 0; j < plan_.outputs; ++j) {
            auto const& channel = ob[j];
            // Outputs sit side by side in instance order. With stereo outputs, output 0 of
            // instance 1 lands in interleaved column 2.
            std::size_t const column = i * static_cast<std::size_t>(plan_.outputs) + static_cast<std::size_t>(j);
            for (int f = 0; f < frames; ++f) {
                out[static_cast<std::size_t>(f) * oc + column] = static_cast<double>(channel[static_cast<std::size_t>(f)]);
            }
        }
    }
    position_ += frames;
}

void Processor::process(double const* in, double* out, int frames) {
    CrashScope scope("processing audio");
    if (use_double_) {
        run(in, out, frames, in_d_, out_d_);
    } else {
        run(in, out, frames, in_f_, out_f_);
    }
}

std::int64_t run_processor(Processor& processor, std::int64_t input_frames,
                           std::function<std::int64_t(double*, std::int64_t)> const& read,
                           std::function<void(double const*, std::int64_t)> const& write, RunOptions const& options) {
    int const block = processor.block();
    std::size_t const sc = static_cast<std::size_t>(processor.signal_channels());
    std::size_t const oc = static_cast<std::size_t>(processor.output_channels());
    std::vector<double> in(static_cast<std::size_t>(block) * sc, 0.0);
    std::vector<double> out(static_cast<std::size_t>(block) * oc, 0.0);

    // With compensation, the first `latency` output frames are processed but never written, and
    // the same number of extra frames is fed at the end so that the kept length stays input plus
    // tail.
    std::int64_t const skip = options.compensate ? processor.latency() : 0;
    std::int64_t wanted = input_frames + options.tail;  // output frames kept
    std::int64_t total = wanted + skip;                 // frames processed
    std::int64_t fed = 0;       // input frames read so far
    std::int64_t done = 0;      // frames processed so far
    std::int64_t kept = 0;

    // The line is redrawn at most ten times a second: a terminal kept busy with progress
    // would slow the render it reports on.
    using clock = std::chrono::steady_clock;
    // Starting one second in the past lets the first percentage draw at once.
    auto last_report = clock::now() - std::chrono::seconds(1);
    int last_percent = -1;

    while (done < total) {
        int const n = static_cast<int>(std::min<std::int64_t>(block, total - done));
        // Guards against an empty or negative block, so the loop always ends.
        if (n <= 0) break;
        std::int64_t got = 0;
        // Once the announced input has been read, `got` stays 0 and the whole block is silence.
        // This silence is the tail and the latency padding.
        if (fed < input_frames) {
            std::int64_t const want = std::min<std::int64_t>(n, input_frames - fed);
            got = read(in.data(), want);
            fed += got;
            // A short read means the input ended early. The input length is cut to what was read,
            // and the output length and total processing shrink with it.
            if (got < want) {
                // The input ended before its announced length: the output ends with it.
                input_frames = fed;
                wanted = input_frames + options.tail;
                total = wanted + skip;
            }
        }
        // Clears everything after the frames just read, so a short or empty read never feeds stale
        // samples from the previous block.
        std::fill(in.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(got) * sc), in.end(), 0.0);
        processor.process(in.data(), out.data(), n);

        // Skips the part of this block that still falls inside the latency. With latency 64, block
        // 512 and 1000 input frames, 1064 frames are processed in blocks of 512, 512 and 40. The
        // kept frames are 448, then 512, then 40, which adds up to 1000.
        std::int64_t const first_kept = std::max<std::int64_t>(0, skip - done);
        if (first_kept < n) {
            std::int64_t const count = std::min<std::int64_t>(n - first_kept, wanted - kept);
            if (count > 0) {
                write(out.data() + static_cast<std::size_t>(first_kept) * oc, count);
                kept += count;
            }
        }
        done += n;

        if (options.progress) {
            int const percent = static_cast<int>(100 * done / std::max<std::int64_t>(total, 1));
            auto const now = clock::now();
            // Redraws only when the whole percentage has changed and at least 100 ms have passed,
            // or when the run has just finished.
            if (percent != last_percent && (now - last_report >= std::chrono::milliseconds(100) || done >= total)) {
                std::fprintf(stderr, "\r%s: %3d%%", options.progress_label.c_str(), percent);
                std::fflush(stderr);
                last_percent = percent;
                last_report = now;
            }
        }
    }
    if (options.progress) {
        // The line always ends at 100% and a newline, even when the last redraw was throttled.
        if (last_percent != 100) std::fprintf(stderr, "\r%s: 100%%", options.progress_label.c_str());
        std::fputc('\n', stderr);
    }
    return kept;
}

}  // namespace zem::cli
