#include "session.hpp"

#include <cstdio>
#include <filesystem>

#include "crash.hpp"
#include "params.hpp"
#include "preset.hpp"

namespace zem::cli {

void add_setup_options(std::vector<OptionSpec>& specs) {
    for (char const* name : {"rate", "block", "tempo", "preset", "program", "set"}) specs.push_back({name, true});
}

Setup read_setup(Args const& args, double default_rate) {
    Setup s;
    s.rate = args.number("rate", 1000.0, 768000.0).value_or(default_rate);
    s.block = static_cast<int>(args.integer("block", 1, 1 << 20).value_or(512));
    if (auto const t = args.value("tempo")) {
        if (lower(*t) == "none") {
            s.tempo.reset();
        } else {
            s.tempo = args.number("tempo", 1.0, 999.0);
        }
    }
    s.preset = args.value("preset");
    if (auto const p = args.integer("program", 0, 1 << 30)) s.program = static_cast<int>(*p);
    s.assignments = args.values("set");
    return s;
}

std::unique_ptr<host::Instance> open_instance(std::string const& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw Failure("no such file: " + path);
    std::shared_ptr<host::Library> library;
    {
        CrashScope scope("loading the plug-in library");
        try {
            library = host::Library::open(path);
        } catch (host::Error const& e) {
            throw Failure(std::string(e.what()) + " (is it a VST 2.4 plug-in library for this machine?)");
        }
    }
    CrashScope scope("creating a plug-in instance");
    try {
        return std::make_unique<host::Instance>(library);
    } catch (host::Error const& e) {
        throw Failure(std::string(e.what()) + ": not a usable VST 2.4 plug-in");
    }
}

void prepare(host::Instance& instance, Setup const& setup, std::vector<std::string>& notes) {
    CrashScope scope("setting the plug-in up");
    instance.host().set_sample_rate(setup.rate);
    instance.host().set_tempo(setup.tempo);
    instance.set_sample_rate(static_cast<float>(setup.rate));
    instance.set_block_size(setup.block);
    if (setup.preset) {
        PresetFile const file = read_preset_file(*setup.preset);
        apply_preset(instance, file);
        auto const problems = verify_preset(instance, file);
        if (!problems.empty()) {
            throw Failure(*setup.preset + ": the plug-in did not take the preset as written: " + join(problems, "; "));
        }
    }
    if (setup.program) {
        int const count = instance.num_programs();
        if (*setup.program >= count) {
            throw UsageError("--program " + std::to_string(*setup.program) + ": the plug-in has " +
                             std::to_string(count) + " programs (0 to " + std::to_string(count - 1) + ")");
        }
        instance.set_program(*setup.program);
    }
    apply_assignments(instance, setup.assignments, notes);
}

void print_notes(std::vector<std::string> const& notes) {
    for (auto const& n : notes) std::fprintf(stderr, "zem-host: note: %s\n", n.c_str());
}

void advance_time(host::Instance& instance, double frames, double rate) {
    auto& host = instance.host();
    if (!host.has_time_info()) return;
    auto& t = host.time_info();
    t.samplePos = frames;
    t.ppqPos = frames / rate * t.tempo / 60.0;
}

}  // namespace zem::cli
