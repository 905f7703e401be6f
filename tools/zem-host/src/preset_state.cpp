/*
 * Moves a plug-in instance's state into and out of a PresetFile, and checks the result.
 * capture_preset reads either the plug-in's opaque chunk or, for plug-ins without one, the name
 * and parameter values of the current program (or of each program, for a bank). apply_preset
 * checks plug-in IDs and writes those same two forms back. verify_preset then re-reads the chunk
 * and compares it key by key with the file, but only when both parse as the suite's chunk format.
 * load_preset runs reading, applying and verifying in that order. chunk_keys pairs chunk keys with
 * parameter indexes by flipping one parameter at a time against a baseline chunk, which it reloads
 * after each probe.
 */
#include "preset_state.hpp"

#include <algorithm>
#include <map>

#include "crash.hpp"
#include "errors.hpp"
#include "params.hpp"
#include "suite_chunk.hpp"
#include "text.hpp"

namespace zem::cli {

namespace {

// Text for an optional plug-in ID, used only in the ID-mismatch message: the ID through id_text,
// or "none" when the plug-in has none.
std::string id_or_none(std::optional<std::int32_t> id) {
    return id ? id_text(static_cast<std::uint32_t>(*id)) : std::string("none");
}

}  // namespace

PresetFile capture_preset(Plugin& plugin, Container container, ChunkKind kind) {
    CrashScope scope("reading the plug-in's state");
    PresetFile p;
    p.container = container;
    // The container fixes the kind: .fxp always holds a program and .fxb always holds a bank. Only
    // a raw container uses the caller's `kind`.
    p.kind = container == Container::fxp ? ChunkKind::program : container == Container::fxb ? ChunkKind::bank : kind;
    auto const id = plugin.unique_id();
    // The .fxp/.fxb headers carry the ID, so only a raw chunk can be saved for a plug-in that has
    // none.
    if (!id && container != Container::raw) {
        throw Failure(plugin.name() + " has no unique ID for the .fxp/.fxb containers to name it by: save a raw chunk");
    }
    // A raw capture from a plug-in without an ID records 0 here. apply_preset ignores fx_id for
    // raw containers.
    p.fx_id = id.value_or(0);
    p.fx_version = plugin.version();
    p.program_name = plugin.program_name();
    p.opaque = plugin.keeps_chunks();
    // For a program, the count is the number of parameters. For a bank, it is the number of
    // programs.
    p.count = p.kind == ChunkKind::program ? plugin.num_params() : plugin.num_programs();
    p.current_program = plugin.program();
    if (p.opaque) {
        p.chunk = plugin.chunk(p.kind);
        // An empty chunk is refused rather than written out as a preset that holds nothing.
        if (p.chunk.empty()) throw Failure("the plug-in gave an empty chunk");
        return p;
    }
    // A raw file holds only chunk bytes, so there is nowhere to put parameter values.
    if (container == Container::raw) {
        throw Failure("the plug-in keeps no chunk (only parameter values): save it as .fxp or .fxb");
    }
    auto const read_program = [&] { return PresetFile::Program{plugin.program_name(), parameter_values(plugin)}; };
    if (p.kind == ChunkKind::program) {
        p.programs.push_back(read_program());
    } else {
        // Each program is read by selecting it, so the selection the plug-in had before is saved
        // here and selected again at the end.
        int const current = plugin.program();
        for (int i = 0; i < plugin.num_programs(); ++i) {
            plugin.set_program(i);
            p.programs.push_back(read_program());
        }
        plugin.set_program(current);
    }
    return p;
}

void apply_preset(Plugin& plugin, PresetFile const& p) {
    CrashScope scope("loading a preset into the plug-in");
    std::string const name = plugin.name();
    auto const own_id = plugin.unique_id();
    // Builds the mismatch Failure without throwing it, so that both the container check and the
    // embedded-chunk check can throw the same message.
    auto const other_plugin = [&](std::uint32_t id) {
        return Failure("the preset belongs to the plug-in with ID " + id_text(id) + ", not to " + name + " (ID " +
                       id_or_none(own_id) + ")");
    };
    // The comparison is against an optional, so a plug-in without an ID never matches an .fxp/.fxb
    // preset and always gets this Failure.
    if (p.container != Container::raw && p.fx_id != own_id) throw other_plugin(static_cast<std::uint32_t>(p.fx_id));
    if (p.opaque) {
        if (!plugin.keeps_chunks()) throw Failure("the preset holds a chunk, but " + name + " keeps no chunks");
        // When the chunk parses in the suite's format, the plug-in ID stored inside it is checked
        // too, even for raw files. The check is skipped when the chunk does not parse or the
        // plug-in has no ID.
        if (auto const parsed = parse_chunk(p.chunk);
            parsed && own_id && parsed->plugin_id != static_cast<std::uint32_t>(*own_id)) {
            throw other_plugin(static_cast<std::uint32_t>(parsed->plugin_id));
        }
        plugin.load_chunk(p.chunk, p.kind);
        // Only a bank file records which program was current. It is selected again only when it is
        // within the plug-in's range.
        if (p.container == Container::fxb && p.current_program >= 0 && p.current_program < plugin.num_programs()) {
            plugin.set_program(p.current_program);
        }
        return;
    }
    // The number of values must match the number of parameters exactly. Then the name is set,
    // followed by every parameter in index order, into whichever program is selected.
    auto const load_program = [&](PresetFile::Program const& program) {
        if (static_cast<int>(program.params.size()) != plugin.num_params()) {
            throw Failure("the preset holds " + std::to_string(program.params.size()) + " parameter values; " + name +
                          " has " + std::to_string(plugin.num_params()) + " parameters");
        }
        plugin.set_program_name(program.name);
        for (int i = 0; i < plugin.num_params(); ++i) plugin.set_parameter(i, program.params[static_cast<std::size_t>(i)]);
    };
    if (p.kind == ChunkKind::program) {
        // A program preset uses only its first entry. at() throws std::out_of_range when the list
        // is empty.
        load_program(p.programs.at(0));
        return;
    }
    // A bank may hold fewer programs than the plug-in has, and the programs past its end keep
    // their state. A bank with more programs than the plug-in is refused.
    if (static_cast<int>(p.programs.size()) > plugin.num_programs()) {
        throw Failure("the bank holds " + std::to_string(p.programs.size()) + " programs; " + name + " has " +
                      std::to_string(plugin.num_programs()));
    }
    for (std::size_t i = 0; i < p.programs.size(); ++i) {
        plugin.set_program(static_cast<int>(i));
        load_program(p.programs[i]);
    }
    // The saved current program is selected again, or program 0 when the saved number is negative
    // or beyond the plug-in's count.
    plugin.set_program(p.current_program >= 0 && p.current_program < plugin.num_programs() ? p.current_program : 0);
}

std::vector<std::string> verify_preset(Plugin& plugin, PresetFile const& p) {
    std::vector<std::string> problems;
    // Presets of plain parameter values are never checked here, so the result is empty for them.
    if (!p.opaque) return problems;
    auto const wanted = parse_chunk(p.chunk);
    if (!wanted) {
        // Not our format. If the plug-in speaks our format, the file is not one of its presets;
        // otherwise it is another vendor's chunk and there is nothing to compare against.
        if (parse_chunk(plugin.chunk(p.kind))) {
            problems.push_back("the file does not hold a chunk of " + plugin.name() + "'s format");
        }
        return problems;
    }
    // A malformed chunk is reported, but its programs are still compared below.
    if (!wanted->problem.empty()) problems.push_back("the chunk in the file is malformed: " + wanted->problem);
    // Re-reads the state the plug-in now reports after apply_preset, in the same kind as the file.
    std::vector<std::uint8_t> const now_bytes = plugin.chunk(p.kind);
    auto const now = parse_chunk(now_bytes);
    if (!now) {
        problems.push_back("the plug-in no longer gives a chunk of its own format");
        return problems;
    }
    // Programs are compared up to the shorter list. Values are matched by key, not by position, so
    // a plug-in that reorders its values still passes.
    for (std::size_t i = 0; i < wanted->programs.size() && i < now->programs.size(); ++i) {
        ChunkProgram const& w = wanted->programs[i];
        ChunkProgram const& n = now->programs[i];
        std::string const where = p.kind == ChunkKind::program ? "the program" : "program " + std::to_string(i);
        if (w.name != n.name) problems.push_back(where + " is named " + quoted(n.name) + ", not " + quoted(w.name));
        for (auto const& wv : w.values) {
            auto const it = std::find_if(n.values.begin(), n.values.end(), [&](ChunkValue const& v) { return v.key == wv.key; });
            if (it == n.values.end()) {
                problems.push_back(where + ": the plug-in has no value keyed " + std::to_string(wv.key));
            } else if (!same_value(*it, wv)) {
                problems.push_back(where + ": the value keyed " + std::to_string(wv.key) + " is " + value_text(*it) +
                                   ", not " + value_text(wv) + " as in the file");
            }
        }
    }
    return problems;
}

// The order matters: verify_preset compares the state after apply_preset. Any difference becomes
// one Failure, with all problems joined by "; ".
void load_preset(Plugin& plugin, std::string const& path) {
    PresetFile const file = read_preset_file(path);
    apply_preset(plugin, file);
    auto const problems = verify_preset(plugin, file);
    if (!problems.empty()) throw Failure(path + ": the plug-in did not take the preset as written: " + join(problems, "; "));
}

std::vector<std::pair<std::uint32_t, int>> chunk_keys(Plugin& plugin) {
    std::vector<std::pair<std::uint32_t, int>> result;
    // A plug-in without chunks has no keys, so the result is empty without probing.
    if (!plugin.keeps_chunks()) return result;
    CrashScope scope("probing the plug-in's chunk keys");
    std::vector<std::uint8_t> const baseline = plugin.chunk(ChunkKind::program);
    auto const base = parse_chunk(baseline);
    // The result is also empty when the baseline is not in the suite's format or holds no
    // programs.
    if (!base || base->programs.empty()) return result;
    auto const values_of = [](ParsedChunk const& c) {
        std::map<std::uint32_t, double> m;
        // Only the first program's values are compared, keyed by chunk key.
        for (auto const& v : c.programs.front().values) m[v.key] = v.number;
        return m;
    };
    auto const before = values_of(*base);

    int const count = plugin.num_params();
    std::vector<std::vector<std::uint32_t>> candidates(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        float const n = plugin.get_parameter(i);
        // Moves the value by at least 0.5 so the change shows in the chunk: 0.3 becomes 1.0, and
        // 0.7 becomes 0.0.
        plugin.set_parameter(i, n < 0.5f ? 1.0f : 0.0f);
        auto const probe = parse_chunk(plugin.chunk(ChunkKind::program));
        if (probe && !probe->programs.empty()) {
            for (auto const& [key, value] : values_of(*probe)) {
                auto const it = before.find(key);
                // Any key that is new, or whose number differs from the baseline, is a candidate
                // for parameter i.
                if (it == before.end() || it->second != value) candidates[static_cast<std::size_t>(i)].push_back(key);
            }
        }
        // Reloading the baseline makes every probe start from the same state. This is also how the
        // instance's state is restored after the last probe.
        plugin.load_chunk(baseline, ChunkKind::program);  // undoes linked changes too
    }
    // A parameter that moves others with it (a linked pair) shows several keys: settle the
    // unambiguous ones first, then give each the lowest key not yet taken (its own key when
    // identifiers follow the table order).
    std::vector<bool> done(static_cast<std::size_t>(count), false);
    std::vector<std::uint32_t> taken;
    // Repeats until a pass settles nothing. For example, if parameter 0 moved keys {0, 1} and
    // parameter 1 moved only {1}, the first pass settles 1→1. The second pass then removes key 1
    // from parameter 0's list and settles 0→0.
    for (bool progress = true; progress;) {
        progress = false;
        for (int i = 0; i < count; ++i) {
            auto& cand = candidates[static_cast<std::size_t>(i)];
            if (done[static_cast<std::size_t>(i)]) continue;
            std::erase_if(cand, [&](std::uint32_t k) { return std::find(taken.begin(), taken.end(), k) != taken.end(); });
            if (cand.size() == 1) {
                result.emplace_back(cand[0], i);
                taken.push_back(cand[0]);
                done[static_cast<std::size_t>(i)] = true;
                progress = true;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        auto& cand = candidates[static_cast<std::size_t>(i)];
        // A parameter whose probe changed no key gets no entry at all.
        if (done[static_cast<std::size_t>(i)] || cand.empty()) continue;
        std::uint32_t const preferred = std::find(cand.begin(), cand.end(), static_cast<std::uint32_t>(i)) != cand.end()
                                            ? static_cast<std::uint32_t>(i)
                                            : *std::min_element(cand.begin(), cand.end());
        result.emplace_back(preferred, i);
        taken.push_back(preferred);
    }
    // Pairs sort by key, then by index, so the result is in key order.
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace zem::cli
