// `zem-host preset save|load|show`: the plug-in's state as a file, and back; `preset lv2`:
// a preset file's programs as an LV2 preset bundle.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "formats.hpp"
#include "handlers.hpp"
#include "locate.hpp"
#include "lv2/lv2.hpp"
#include "preset_state.hpp"
#include "session.hpp"

namespace zem::cli {

namespace {

ChunkKind chunk_kind(Args const& args, Container container) {
    auto const k = args.value(opt::kind);
    if (!k) return ChunkKind::bank;
    ChunkKind kind = ChunkKind::bank;
    if (*k == "program") {
        kind = ChunkKind::program;
    } else if (*k != "bank") {
        throw UsageError(dashed(opt::kind) + " takes bank or program, not " + quoted(*k));
    }
    if (container != Container::raw) {
        throw UsageError(dashed(opt::kind) + " is for raw chunk files; .fxp always holds a program and .fxb a bank");
    }
    return kind;
}

// Hosts hand a program name 24 bytes, the terminating zero included.
constexpr std::size_t kShownNameLength = 23;

// --fill: program files into slots 0, 1, ..., then back to the program SETUP chose.
void fill_slots(Plugin& plugin, std::vector<std::string> const& files, Container container, ChunkKind kind) {
    if (files.empty()) return;
    if (container == Container::fxp || (container == Container::raw && kind == ChunkKind::program)) {
        throw UsageError(dashed(opt::fill) + " fills the slots of a bank: save it as .fxb (or a raw bank chunk)");
    }
    int const count = plugin.num_programs();
    if (static_cast<int>(files.size()) > count) {
        throw UsageError(std::to_string(files.size()) + " files for " + dashed(opt::fill) + ", but " + plugin.name() + " has " +
                         std::to_string(count) + (count == 1 ? " program" : " programs"));
    }
    int const current = plugin.program();
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
        if (container_for_path(files[slot]) != Container::fxp) {
            throw UsageError(dashed(opt::fill) + " takes program files (.fxp), not " + quoted(files[slot]));
        }
        plugin.set_program(static_cast<int>(slot));
        load_preset(plugin, files[slot]);
    }
    plugin.set_program(current);
}

// --name: the current program's name. Hosts read names through 24 bytes, so a longer one
// comes back cut (the suite's plug-ins keep it whole in their chunks).
void name_program(Plugin& plugin, std::string const& name, std::vector<std::string>& notes) {
    plugin.set_program_name(name);
    std::string const taken = plugin.program_name();
    if (taken != name.substr(0, std::max(taken.size(), std::min(name.size(), kShownNameLength)))) {
        throw Failure(plugin.name() + " did not take the program name " + quoted(name) +
                      (plugin.num_programs() > 1 ? "" : std::string(" (its ") + std::string(plugin.format().name) + " edition has no programs)"));
    }
    if (name.size() > kShownNameLength) {
        notes.push_back("hosts show at most " + std::to_string(kShownNameLength) + " characters of a program name: " +
                        quoted(name.substr(0, kShownNameLength)));
    }
}

int save(Plugin& plugin, Args const& args, Setup const& setup, std::string const& file) {
    std::vector<std::string> notes;
    prepare(plugin, setup, notes);
    Container const container = container_for_path(file);
    ChunkKind const kind = chunk_kind(args, container);
    fill_slots(plugin, args.values(opt::fill), container, kind);
    if (auto const name = args.value(opt::name)) name_program(plugin, *name, notes);
    print_notes(notes);
    PresetFile const preset = capture_preset(plugin, container, kind);
    write_preset_file(file, preset);
    std::printf("wrote %s: %s of %s, %zu bytes\n", file.c_str(), preset.kind == ChunkKind::program ? "program" : "bank",
                plugin.name().c_str(), encode_preset(preset).size());
    return 0;
}

// Into a fresh instance, then what the plug-in holds now.
int load(Plugin& plugin, Setup const& setup, std::string const& file) {
    plugin.set_sample_rate(setup.rate);
    load_preset(plugin, file);
    std::printf("loaded %s into %s: program %d %s\n", file.c_str(), plugin.name().c_str(), plugin.program(),
                quoted(plugin.program_name()).c_str());
    for (int i = 0; i < plugin.num_params(); ++i) {
        std::printf("  %5d  %-24s %s %s\n", i, plugin.param_name(i).c_str(), plugin.param_display(i).c_str(),
                    plugin.param_label(i).c_str());
    }
    return 0;
}

// The programs of a .fxp/.fxb that carry settings as an LV2 preset bundle for the
// plug-in's LV2 build; by default <FILE without extension>.lv2 beside FILE.
int lv2_presets(std::string const& path, std::string const& file, std::optional<std::string> const& bundle) {
    auto plugin = open_plugin(path);
    if (&plugin->format() != &lv2_format()) {
        throw UsageError("preset lv2 takes the plug-in's LV2 build (its URI or bundle), not " + path);
    }
    std::string const folder =
        bundle ? *bundle : (std::filesystem::path(file).parent_path() / std::filesystem::path(file).stem()).string() + ".lv2";
    auto const written = write_lv2_presets(*plugin, file, folder);
    std::printf("wrote %s: %zu LV2 %s for %s\n", folder.c_str(), written.size(), written.size() == 1 ? "preset" : "presets",
                plugin->name().c_str());
    for (auto const& w : written) std::printf("  %-28s %s\n", w.file.c_str(), quoted(w.label).c_str());
    return 0;
}

}  // namespace

int preset_command(Args const& args) {
    std::string const action = args.positional()[0];
    std::string const path = resolve_plugin(args.positional()[1]);
    std::string const file = args.positional()[2];
    // Loading and showing take the file as it is: nothing of SETUP but the rate applies.
    if (action != "save" && (args.value(opt::kind) || !args.values(opt::set).empty() || args.value(opt::preset) ||
                             args.value(opt::program) || args.value(opt::name) || args.value(opt::fill))) {
        throw UsageError("preset " + action + " takes only PLUGIN and FILE");
    }
    if (action == "lv2") return lv2_presets(path, file, args.value(opt::bundle));
    Setup const setup = read_setup(args, 48000.0);
    auto plugin = open_plugin(path);
    if (action == "save") return save(*plugin, args, setup, file);
    if (action == "load") return load(*plugin, setup, file);
    std::fputs(describe_preset(*plugin, read_preset_file(file)).c_str(), stdout);
    return 0;
}

}  // namespace zem::cli
