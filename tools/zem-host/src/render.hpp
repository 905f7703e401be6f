// Running audio through plug-in instances: channel routing and the block loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin.hpp"
#include "zem/host/host.hpp"

namespace zem::cli {

// How the channels of a signal reach the plug-in's inputs. A signal with as many channels
// as the plug-in has inputs goes straight in; a mono signal feeds every input; fewer
// channels leave the rest silent; more channels run through one instance per group of
// inputs (a 4-channel file through a stereo plug-in: two instances). The output has the
// plug-in's outputs for each instance, in instance order.
struct ChannelPlan {
    int instances = 1;
    int inputs = 0;   // per instance
    int outputs = 0;  // per instance
    // sources[i][j]: the signal channel feeding input j of instance i, or -1 for silence.
    std::vector<std::vector<int>> sources;

    int output_channels() const noexcept { return instances * outputs; }
};
ChannelPlan plan_channels(int signal_channels, int plugin_inputs, int plugin_outputs);

// Blocks of interleaved doubles in, blocks of interleaved doubles out, through one or more
// prepared (and activated) instances. No allocation per block.
class Processor {
public:
    Processor(std::vector<std::unique_ptr<Plugin>> instances, ChannelPlan plan, int signal_channels,
              int block, bool use_double);

    int block() const noexcept { return block_; }
    int signal_channels() const noexcept { return signal_channels_; }
    int output_channels() const noexcept { return plan_.output_channels(); }
    // The largest latency any instance reports now.
    int latency();

    // `frames` (at most block()) frames; `in` may be null for silence.
    void process(double const* in, double* out, int frames);

private:
    template <class T>
    void run(double const* in, double* out, int frames, std::vector<host::Buffers<T>>& ins,
             std::vector<host::Buffers<T>>& outs);

    std::vector<std::unique_ptr<Plugin>> instances_;
    ChannelPlan plan_;
    int signal_channels_;
    int block_;
    bool use_double_;
    double position_ = 0.0;  // frames processed, for the time record
    std::vector<host::Buffers<float>> in_f_, out_f_;
    std::vector<host::Buffers<double>> in_d_, out_d_;
};

// What a whole run needs besides the processor.
struct RunOptions {
    bool compensate = false;     // drop the reported latency from the start of the output
    std::int64_t tail = 0;       // frames of silence fed after the input, kept in the output
    bool progress = false;       // redraw a percentage on stderr (a terminal) as the run goes
    std::string progress_label;  // "zem-host: rendering in.wav"
};

// Feeds `input_frames` frames from `read` (which fills interleaved signal channels and
// returns how many it gave) and then silence, and hands the output to `write`.
// Returns the number of output frames.
std::int64_t run_processor(Processor& processor, std::int64_t input_frames,
                           std::function<std::int64_t(double*, std::int64_t)> const& read,
                           std::function<void(double const*, std::int64_t)> const& write, RunOptions const& options);

}  // namespace zem::cli
