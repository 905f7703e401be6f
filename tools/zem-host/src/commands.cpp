#include "commands.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "args.hpp"
#include "audio_file.hpp"
#include "bench.hpp"
#include "crash.hpp"
#include "locate.hpp"
#include "params.hpp"
#include "preset.hpp"
#include "render.hpp"
#include "response.hpp"
#include "session.hpp"
#include "signal.hpp"

namespace zem::cli {

namespace {

std::string hex(std::uint32_t x) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", x);
    return text;
}

std::string category_name(std::intptr_t category) {
    static char const* const names[] = {"unknown",     "effect",  "instrument", "analysis", "mastering", "spatializer",
                                        "room effect", "surround", "restoration", "offline",  "shell",     "generator"};
    if (category >= 0 && category < static_cast<std::intptr_t>(std::size(names))) return names[category];
    return "other (" + std::to_string(category) + ")";
}

std::string flag_names(std::int32_t flags) {
    struct Flag {
        std::int32_t bit;
        char const* name;
    };
    static Flag const known[] = {{1 << 0, "editor"},          {1 << 4, "replacing"},        {1 << 5, "chunks"},
                                 {1 << 8, "instrument"},      {1 << 9, "no-sound-in-stop"}, {1 << 12, "double"}};
    std::string out;
    std::int32_t rest = flags;
    for (auto const& f : known) {
        if (flags & f.bit) {
            out += std::string(out.empty() ? "" : " ") + f.name;
            rest &= ~f.bit;
        }
    }
    if (rest != 0) out += std::string(out.empty() ? "" : " ") + "other " + hex(static_cast<std::uint32_t>(rest));
    return out.empty() ? "none" : out;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// ---------------------------------------------------------------------------------------------

int cmd_info(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs;
    add_setup_options(specs);
    Args const args(words, specs);
    args.expect_positional(1, "zem-host info PLUGIN [--set NAME=VALUE ...] [--program N] [--preset FILE] [--rate HZ]");
    std::string const path = resolve_plugin(args.positional()[0]);
    Setup const setup = read_setup(args, 48000.0);
    auto instance = open_instance(path);
    std::vector<std::string> notes;
    prepare(*instance, setup, notes);
    print_notes(notes);
    CrashScope scope("asking the plug-in about itself");
    instance->resume();

    auto& in = *instance;
    auto const id = static_cast<std::uint32_t>(in.unique_id());
    std::string id_letters;
    for (int shift : {24, 16, 8, 0}) id_letters.push_back(static_cast<char>(id >> shift));
    bool const printable = std::all_of(id_letters.begin(), id_letters.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    std::printf("name:        %s\n", in.effect_name().c_str());
    std::printf("product:     %s\n", in.product_string().c_str());
    std::printf("vendor:      %s\n", in.vendor_string().c_str());
    std::printf("file:        %s\n", path.c_str());
    std::printf("unique ID:   %s (%d%s)\n", hex(id).c_str(), in.unique_id(),
                printable ? (", '" + id_letters + "'").c_str() : "");
    std::printf("version:     %d (vendor version %ld)\n", in.effect()->version,
                static_cast<long>(in.dispatch(vst::effGetVendorVersion)));
    std::printf("VST version: %ld\n", static_cast<long>(in.dispatch(vst::effGetVstVersion)));
    std::printf("category:    %s\n", category_name(in.dispatch(vst::effGetPlugCategory)).c_str());
    std::printf("inputs:      %d\n", in.num_inputs());
    std::printf("outputs:     %d\n", in.num_outputs());
    std::printf("flags:       %s (%s)\n", hex(static_cast<std::uint32_t>(in.flags())).c_str(), flag_names(in.flags()).c_str());
    std::printf("latency:     %d frames\n", in.initial_delay());
    std::printf("sample rate: %g Hz (as set for this listing)\n", setup.rate);

    int const params = in.num_params();
    std::printf("\nparameters: %d\n", params);
    if (params > 0) std::printf("  %5s  %-24s %-14s %-8s %s\n", "index", "name", "value", "unit", "normalised");
    for (int i = 0; i < params; ++i) {
        std::printf("  %5d  %-24s %-14s %-8s %.6f\n", i, in.param_name(i).c_str(), in.param_display(i).c_str(),
                    in.param_label(i).c_str(), static_cast<double>(in.get_parameter(i)));
    }
    int const programs = in.num_programs();
    std::printf("\nprograms: %d (current %d)\n", programs, in.get_program());
    for (int i = 0; i < programs; ++i) {
        std::string name = in.program_name_indexed(i);
        if (name.empty() && i == in.get_program()) name = in.program_name();
        std::printf("  %5d  %s\n", i, name.c_str());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

std::string with_suffix(std::string const& path, int k) {
    std::filesystem::path p(path);
    std::filesystem::path const name = p.stem().string() + "-" + std::to_string(k) + p.extension().string();
    return (p.parent_path() / name).string();
}

int cmd_render(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"double"}, {"compensate"}, {"tail", true}, {"bits", true}, {"split"}, {"quiet"}};
    add_setup_options(specs);
    Args const args(words, specs);
    args.expect_positional(3, "zem-host render PLUGIN IN OUT [options]");
    std::string const path = resolve_plugin(args.positional()[0]);
    std::string const in_path = args.positional()[1];
    std::string const out_path = args.positional()[2];

    AudioReader reader(in_path);
    Setup const setup = read_setup(args, reader.rate());
    bool const use_double = args.flag("double");
    double const tail_seconds = args.number("tail", 0.0, 3600.0).value_or(0.0);
    std::string format_note;
    int const format = choose_format(out_path, reader.format(), args.value("bits"), format_note);

    std::vector<std::string> notes;
    if (!format_note.empty()) notes.push_back(format_note);
    auto first = open_instance(path);
    ChannelPlan plan = plan_channels(reader.channels(), first->num_inputs(), first->num_outputs());
    std::vector<std::unique_ptr<host::Instance>> instances;
    instances.push_back(std::move(first));
    for (int i = 1; i < plan.instances; ++i) instances.push_back(open_instance(path));
    for (auto& instance : instances) {
        std::vector<std::string> instance_notes;
        prepare(*instance, setup, instance_notes);
        // Every instance gets the same setup: its notes once are enough.
        if (&instance == &instances.front()) notes.insert(notes.end(), instance_notes.begin(), instance_notes.end());
        instance->resume();
    }
    if (plan.instances > 1) {
        notes.push_back(std::to_string(reader.channels()) + " channels through a plug-in with " + std::to_string(plan.inputs) +
                        " inputs: " + std::to_string(plan.instances) + " instances side by side");
    }
    std::string const name = instances.front()->effect_name();
    Processor processor(std::move(instances), plan, reader.channels(), setup.block, use_double, setup.rate);
    int const latency = processor.latency();
    if (latency > 0 && !args.flag("compensate")) {
        notes.push_back(name + " reports a latency of " + std::to_string(latency) + " frames; --compensate removes it");
    }
    print_notes(notes);

    int const channels = processor.output_channels();
    int const rate = static_cast<int>(std::lround(setup.rate));
    int const csv_digits = use_double ? 17 : 9;
    std::vector<std::unique_ptr<AudioWriter>> writers;
    std::vector<int> first_channel;
    if (args.flag("split") && channels > 2) {
        for (int c = 0, k = 1; c < channels; c += 2, ++k) {
            writers.push_back(std::make_unique<AudioWriter>(with_suffix(out_path, k), std::min(2, channels - c), rate, format, csv_digits));
            first_channel.push_back(c);
        }
    } else {
        writers.push_back(std::make_unique<AudioWriter>(out_path, channels, rate, format, csv_digits));
        first_channel.push_back(0);
    }
    std::vector<double> part;
    auto const write = [&](double const* out, std::int64_t frames) {
        if (writers.size() == 1) {
            writers[0]->write(out, frames);
            return;
        }
        for (std::size_t w = 0; w < writers.size(); ++w) {
            int const width = std::min(2, channels - first_channel[w]);
            part.resize(static_cast<std::size_t>(frames * width));
            for (std::int64_t f = 0; f < frames; ++f) {
                for (int c = 0; c < width; ++c) part[static_cast<std::size_t>(f * width + c)] = out[f * channels + first_channel[w] + c];
            }
            writers[w]->write(part.data(), frames);
        }
    };
    RunOptions run;
    run.compensate = args.flag("compensate");
    run.tail = static_cast<std::int64_t>(std::llround(tail_seconds * setup.rate));
    run.progress = !args.flag("quiet");
    run.progress_label = "zem-host: rendering " + in_path;
    std::int64_t const frames = run_processor(
        processor, reader.frames(), [&](double* in, std::int64_t n) { return reader.read(in, n); }, write, run);

    std::int64_t clipped = 0;
    for (auto& w : writers) {
        w->close();
        clipped += w->clipped();
    }
    if (clipped > 0) {
        print_notes({std::to_string(clipped) + " samples beyond full scale were clipped in the output; --bits float keeps them"});
    }
    if (!args.flag("quiet")) {
        for (auto const& w : writers) {
            std::printf("wrote %s: %s, %d Hz, %lld frames (%s)\n", w->path().c_str(),
                        is_csv_path(w->path()) ? "CSV" : describe_format(format).c_str(), rate, static_cast<long long>(frames),
                        seconds_text(static_cast<double>(frames) / setup.rate).c_str());
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

int cmd_preset(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"kind", true}};
    add_setup_options(specs);
    Args const args(words, specs);
    std::string const usage_text = "zem-host preset save|load|show PLUGIN FILE";
    args.expect_positional(3, usage_text);
    std::string const action = args.positional()[0];
    std::string const path = resolve_plugin(args.positional()[1]);
    std::string const file = args.positional()[2];
    if (action != "save" && action != "load" && action != "show") {
        throw UsageError("unknown preset action " + quoted(action) + "; usage: " + usage_text);
    }
    if (action != "save" && (args.value("kind") || !args.values("set").empty() || args.value("preset") || args.value("program"))) {
        throw UsageError("preset " + action + " takes only PLUGIN and FILE");
    }

    Setup const setup = read_setup(args, 48000.0);
    auto instance = open_instance(path);
    std::vector<std::string> notes;
    if (action == "save") {
        prepare(*instance, setup, notes);
        print_notes(notes);
        Container const container = container_for_path(file);
        ChunkKind kind = ChunkKind::bank;
        if (auto const k = args.value("kind")) {
            if (*k == "program") {
                kind = ChunkKind::program;
            } else if (*k != "bank") {
                throw UsageError("--kind takes bank or program, not " + quoted(*k));
            }
            if (container != Container::raw) {
                throw UsageError("--kind is for raw chunk files; .fxp always holds a program and .fxb a bank");
            }
        }
        PresetFile const preset = capture_preset(*instance, container, kind);
        write_preset_file(file, preset);
        std::printf("wrote %s: %s of %s, %zu bytes\n", file.c_str(),
                    preset.kind == ChunkKind::program ? "program" : "bank", instance->effect_name().c_str(),
                    encode_preset(preset).size());
        return 0;
    }
    PresetFile const preset = read_preset_file(file);
    if (action == "show") {
        std::fputs(describe_preset(*instance, preset).c_str(), stdout);
        return 0;
    }
    // load: into a fresh instance, then show what the plug-in holds now.
    instance->set_sample_rate(static_cast<float>(setup.rate));
    apply_preset(*instance, preset);
    auto const problems = verify_preset(*instance, preset);
    if (!problems.empty()) {
        throw Failure(file + ": the plug-in did not take the preset as written: " + join(problems, "; "));
    }
    auto& in = *instance;
    std::printf("loaded %s into %s: program %d %s\n", file.c_str(), in.effect_name().c_str(), in.get_program(),
                quoted(in.program_name()).c_str());
    for (int i = 0; i < in.num_params(); ++i) {
        std::printf("  %5d  %-24s %s %s\n", i, in.param_name(i).c_str(), in.param_display(i).c_str(), in.param_label(i).c_str());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

int cmd_bench(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"seconds", true}, {"double"}, {"csv"}};
    add_setup_options(specs);
    Args const args(words, specs);
    if (args.positional().empty()) throw UsageError("missing arguments; usage: zem-host bench PLUGIN... [options]");
    BenchOptions options;
    options.setup = read_setup(args, 48000.0);
    options.seconds = args.number("seconds", 0.01, 3600.0).value_or(1.0);
    options.use_double = args.flag("double");
    if (args.positional().size() > 1 && !options.setup.assignments.empty()) {
        throw UsageError("--set applies to one plug-in; bench one at a time to set parameters");
    }
    std::vector<std::string> paths;
    for (auto const& given : args.positional()) paths.push_back(resolve_plugin(given));
    std::vector<BenchResult> results;
    bool const csv = args.flag("csv");
    if (!csv) std::fputs(bench_table({}, false).c_str(), stdout);
    for (auto const& p : paths) {
        results.push_back(bench_plugin(p, options));
        if (!csv) {
            std::string const table = bench_table({results.back()}, false);
            std::fputs(table.substr(table.find('\n') + 1).c_str(), stdout);  // the row alone, as soon as it is known
            std::fflush(stdout);
        }
    }
    if (csv) std::fputs(bench_table(results, true).c_str(), stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------

int cmd_response(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"length", true}, {"points", true}, {"from", true},    {"to", true},     {"level", true},
                                  {"input", true},  {"sum"},          {"compensate"},    {"impulse"},      {"output", true}, {"preroll", true}};
    add_setup_options(specs);
    Args const args(words, specs);
    args.expect_positional(1, "zem-host response PLUGIN [options]");
    std::string const path = resolve_plugin(args.positional()[0]);
    ResponseOptions options;
    options.setup = read_setup(args, 48000.0);
    options.length = args.integer("length", 1, 1L << 26).value_or(0);
    options.preroll = std::llround(args.number("preroll", 0.0, 60.0).value_or(0.0) * options.setup.rate);
    options.points = static_cast<int>(args.integer("points", 2, 100000).value_or(200));
    options.from = args.number("from", 0.001, 1e6).value_or(10.0);
    options.to = args.number("to", 0.001, options.setup.rate / 2).value_or(0.0);
    if (options.to > 0.0 && options.to <= options.from) throw UsageError("--to must lie above --from");
    options.level_db = args.number("level", -200.0, 40.0).value_or(0.0);
    if (auto const k = args.integer("input", 1, 1024)) options.input = static_cast<int>(*k) - 1;
    options.sum = args.flag("sum");
    options.compensate = args.flag("compensate");
    options.impulse = args.flag("impulse");

    std::vector<std::string> notes;
    ImpulseResponse const ir = measure_impulse_response(path, options, notes);
    print_notes(notes);
    if (auto const output = args.value("output")) {
        std::ofstream file(*output);
        if (!file) throw Failure("cannot write " + *output);
        write_response(ir, options, file);
        file.close();
        if (!file) throw Failure("cannot write " + *output);
    } else {
        std::ostringstream text;
        write_response(ir, options, text);
        std::fputs(text.str().c_str(), stdout);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

int cmd_signal(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"seconds", true}, {"rate", true},  {"channels", true}, {"freq", true},
                                  {"to", true},      {"level", true}, {"bits", true},     {"seed", true}};
    Args const args(words, specs);
    args.expect_positional(2, "zem-host signal KIND OUT [options]; KIND is one of " + join(signal_kinds(), ", "));
    SignalSpec s;
    s.kind = args.positional()[0];
    std::string const out = args.positional()[1];
    s.seconds = args.number("seconds", 0.0, 3600.0).value_or(2.0);
    s.rate = args.number("rate", 1000.0, 768000.0).value_or(48000.0);
    s.channels = static_cast<int>(args.integer("channels", 1, 64).value_or(2));
    s.frequency = args.number("freq", 0.001, s.rate / 2).value_or(1000.0);
    s.to = args.number("to", 0.001, s.rate / 2).value_or(std::min(20000.0, s.rate * 0.45));
    s.level_db = args.number("level", -200.0, 0.0).value_or(-6.0);
    s.seed = static_cast<std::uint32_t>(args.integer("seed", 0, 0xFFFFFFFFL).value_or(1));
    std::vector<double> const samples = make_signal(s);
    std::string note;
    int const format = choose_format(out, SF_FORMAT_WAV | SF_FORMAT_FLOAT, args.value("bits"), note);
    if (!note.empty()) print_notes({note});
    AudioWriter writer(out, s.channels, static_cast<int>(std::lround(s.rate)), format);
    std::int64_t const frames = static_cast<std::int64_t>(samples.size()) / s.channels;
    writer.write(samples.data(), frames);
    writer.close();
    std::printf("wrote %s: %s, %d channels, %g Hz, %lld frames\n", out.c_str(),
                is_csv_path(out) ? "CSV" : describe_format(format).c_str(), s.channels, s.rate, static_cast<long long>(frames));
    return 0;
}

// ---------------------------------------------------------------------------------------------

int cmd_list(std::vector<std::string> const& words) {
    std::vector<OptionSpec> specs{{"paths"}};
    Args const args(words, specs);
    args.expect_positional(0, "zem-host list [--paths]");
    for (auto const& plugin : find_plugins()) {
        if (args.flag("paths")) {
            std::printf("%s\n", plugin.path.c_str());
        } else {
            std::printf("%-24s %s\n", plugin.name.c_str(), plugin.path.c_str());
        }
    }
    if (!args.flag("paths")) {
        std::fprintf(stderr, "searched: %s\n", join(search_folders(), ", ").c_str());
    }
    return 0;
}

}  // namespace

std::string usage() {
    return R"(zem-host: a command-line host for VST 2.4 plug-ins

usage:
  zem-host info PLUGIN [SETUP]
  zem-host render PLUGIN IN OUT [SETUP] [--double] [--compensate] [--tail S] [--bits B] [--split] [--quiet]
  zem-host preset save PLUGIN FILE [SETUP] [--kind bank|program]
  zem-host preset load PLUGIN FILE
  zem-host preset show PLUGIN FILE
  zem-host bench PLUGIN... [SETUP] [--seconds S] [--double] [--csv]
  zem-host response PLUGIN [SETUP] [--sum] [--impulse] [--compensate] [--level DB] [--input K]
                   [--length FRAMES] [--preroll S] [--points N] [--from HZ] [--to HZ] [--output FILE]
  zem-host signal KIND OUT [--seconds S] [--rate HZ] [--channels N] [--freq HZ] [--to HZ] [--level DB]
                 [--bits B] [--seed N]
  zem-host list [--paths]

SETUP, in the order applied:
  --rate HZ           sample rate told to the plug-in (render: the input's; otherwise 48000)
  --block N           frames per processing call (512)
  --tempo BPM|none    tempo the host reports (120)
  --preset FILE       load a preset (.fxp, .fxb, or a raw chunk)
  --program N         select program N
  --set NAME=VALUE    set a parameter in its own unit or by item text; repeatable

PLUGIN is a path to a .so, or a name found in the plug-in folders (see 'zem-host list').
Exit codes: 0 done, 1 failure (file, plug-in), 2 usage (options, parameter names or values),
70 the plug-in crashed. See docs/zem-host.md for everything else.
)";
}

int run(std::vector<std::string> const& words) {
    if (words.empty()) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    std::string const command = words[0];
    std::vector<std::string> const rest(words.begin() + 1, words.end());
    try {
        if (command == "help" || command == "--help" || command == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (command == "--version") {
            std::printf("zem-host %s\n", ZEM_HOST_VERSION);
            return 0;
        }
        if (command == "info") return cmd_info(rest);
        if (command == "render") return cmd_render(rest);
        if (command == "preset") return cmd_preset(rest);
        if (command == "bench") return cmd_bench(rest);
        if (command == "response") return cmd_response(rest);
        if (command == "signal") return cmd_signal(rest);
        if (command == "list") return cmd_list(rest);
        throw UsageError("unknown command " + quoted(command) + "; see 'zem-host help'");
    } catch (UsageError const& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zem-host: error: %s\n", e.what());
        return 2;
    } catch (Failure const& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zem-host: error: %s\n", e.what());
        return 1;
    } catch (host::Error const& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zem-host: error: %s\n", e.what());
        return 1;
    } catch (std::exception const& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zem-host: error: %s\n", e.what());
        return 1;
    }
}

}  // namespace zem::cli
