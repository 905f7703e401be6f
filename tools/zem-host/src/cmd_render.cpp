// `zem-host render`: an audio file through the plug-in, block by block, into another.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio_file.hpp"
#include "formats.hpp"
#include "handlers.hpp"
#include "locate.hpp"
#include "render.hpp"
#include "session.hpp"

namespace zem::cli {

namespace {

constexpr double kProgressSeconds = 10.0;  // longer renders show their progress on a terminal

// Inserts "-k" before the extension, e.g. "out/mix.wav" with k = 2 gives "out/mix-2.wav".
std::string with_suffix(std::string const& path, int k) {
    std::filesystem::path p(path);
    std::filesystem::path const name = p.stem().string() + "-" + std::to_string(k) + p.extension().string();
    return (p.parent_path() / name).string();
}

std::string seconds_text(double seconds) {
    char text[32];
    // Three decimals, e.g. 1.5 becomes "1.500 s".
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Every instance the channels need, set up alike and activated; their notes once.
std::vector<std::unique_ptr<Plugin>> open_instances(std::string const& path, int signal_channels, Setup const& setup,
                                                    ChannelPlan& plan, std::vector<std::string>& notes) {
    // The first instance is opened alone because its input and output counts decide the channel
    // plan, including how many instances are needed.
    auto first = open_plugin(path);
    plan = plan_channels(signal_channels, first->num_inputs(), first->num_outputs());
    std::vector<std::unique_ptr<Plugin>> instances;
    instances.push_back(std::move(first));
    // The remaining instances come from the same path, one per extra group the plan calls for.
    for (int i = 1; i < plan.instances; ++i) instances.push_back(open_plugin(path));
    for (auto& instance : instances) {
        std::vector<std::string> instance_notes;
        prepare(*instance, setup, instance_notes);
        // Every instance gets the same setup, so only the first instance's notes are kept, which
        // keeps the messages from repeating.
        if (&instance == &instances.front()) notes.insert(notes.end(), instance_notes.begin(), instance_notes.end());
        instance->activate();
    }
    if (plan.instances > 1) {
        notes.push_back(std::to_string(signal_channels) + " channels through a plug-in with " + std::to_string(plan.inputs) +
                        " inputs: " + std::to_string(plan.instances) + " instances side by side");
    }
    return instances;
}

}  // namespace

int render_command(Args const& args) {
    std::string const path = resolve_plugin(args.positional()[0]);
    std::string const in_path = args.positional()[1];
    std::string const out_path = args.positional()[2];

    AudioReader reader(in_path);
    // With no rate given, the setup uses the input file's own sample rate.
    Setup const setup = read_setup(args, reader.rate());
    bool const use_double = args.flag(opt::use_double);
    bool const compensate = args.flag(opt::compensate);
    bool const quiet = args.flag(opt::quiet);
    double const tail_seconds = args.number(opt::tail, 0.0, 3600.0).value_or(0.0);
    std::string format_note;
    // The output format is decided from the output path, the input's format and any bits option;
    // any remark about that choice comes back in format_note.
    int const format = choose_format(out_path, reader.format(), args.value(opt::bits), format_note);

    std::vector<std::string> notes;
    if (!format_note.empty()) notes.push_back(format_note);
    ChannelPlan plan;
    auto instances = open_instances(path, reader.channels(), setup, plan, notes);
    std::string const name = instances.front()->name();
    // The name is read before this line because the processor takes ownership of the instances.
    Processor processor(std::move(instances), plan, reader.channels(), setup.block, use_double);
    int const latency = processor.latency();
    // The latency warning appears only when compensation is off, since compensation already
    // removes those frames.
    if (latency > 0 && !compensate) {
        notes.push_back(name + " reports a latency of " + std::to_string(latency) + " frames; " + dashed(opt::compensate) +
                        " removes it");
    }
    print_notes(notes);

    int const channels = processor.output_channels();
    int const rate = static_cast<int>(std::lround(setup.rate));
    // 17 and 9 significant digits are enough to write a double and a float, respectively, back
    // exactly as text.
    int const csv_digits = use_double ? 17 : 9;
    std::vector<std::unique_ptr<AudioWriter>> writers;
    std::vector<int> first_channel;
    // Splitting applies only above two channels and writes stereo pairs, e.g. 5 channels give
    // three files, suffixed 1, 2 and 3, holding channels 0–1, 2–3 and 4.
    if (args.flag(opt::split) && channels > 2) {
        for (int c = 0, k = 1; c < channels; c += 2, ++k) {
            writers.push_back(std::make_unique<AudioWriter>(with_suffix(out_path, k), std::min(2, channels - c), rate, format, csv_digits));
            first_channel.push_back(c);
        }
    } else {
        writers.push_back(std::make_unique<AudioWriter>(out_path, channels, rate, format, csv_digits));
        first_channel.push_back(0);
    }
    std::vector<double> part;
    // A single writer takes the interleaved block unchanged. With several writers, each writer's
    // channels are copied into its own interleaved buffer; with 5 channels, writer 3 takes
    // out[f*5+4] for each frame f.
    auto const write = [&](double const* out, std::int64_t frames) {
        if (writers.size() == 1) {
            writers[0]->write(out, frames);
            return;
        }
        for (std::size_t w = 0; w < writers.size(); ++w) {
            int const width = std::min(2, channels - first_channel[w]);
            // The buffer is shared across writers and calls, and resized to frames × width before
            // each copy.
            part.resize(static_cast<std::size_t>(frames * width));
            for (std::int64_t f = 0; f < frames; ++f) {
                for (int c = 0; c < width; ++c) part[static_cast<std::size_t>(f * width + c)] = out[f * channels + first_channel[w] + c];
            }
            writers[w]->write(part.data(), frames);
        }
    };
    RunOptions run;
    run.compensate = compensate;
    // Tail seconds become whole frames, e.g. 0.5 s at 48000 Hz gives 24000 frames.
    run.tail = static_cast<std::int64_t>(std::llround(tail_seconds * setup.rate));
    // Only a person watching a terminal wants the progress, and only where there is time
    // to watch: a short file is done before the line could be read.
    double const seconds = static_cast<double>(reader.frames() + run.tail) / setup.rate;
    run.progress = !quiet && isatty(STDERR_FILENO) != 0 && seconds > kProgressSeconds;
    run.progress_label = "zem-host: rendering " + in_path;
    // The frame count returned here, not the input length, is what each file is reported to hold.
    std::int64_t const frames = run_processor(
        processor, reader.frames(), [&](double* in, std::int64_t n) { return reader.read(in, n); }, write, run);

    std::int64_t clipped = 0;
    // Every writer is closed before its clip count is added, and the total covers all split files.
    for (auto& w : writers) {
        w->close();
        clipped += w->clipped();
    }
    if (clipped > 0) {
        print_notes({std::to_string(clipped) + " samples beyond full scale were clipped in the output; " + dashed(opt::bits) + " float keeps them"});
    }
    if (!quiet) {
        for (auto const& w : writers) {
            // Split files all report the same frame count and duration, since they come from the
            // same processed blocks.
            std::printf("wrote %s: %s, %d Hz, %lld frames (%s)\n", w->path().c_str(),
                        is_csv_path(w->path()) ? "CSV" : describe_format(format).c_str(), rate, static_cast<long long>(frames),
                        seconds_text(static_cast<double>(frames) / setup.rate).c_str());
        }
    }
    return 0;
}

}  // namespace zem::cli
