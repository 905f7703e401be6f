// `preset show`: what a preset file holds, read against the plug-in it is for.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "preset_state.hpp"
#include "suite_chunk.hpp"
#include "text.hpp"

namespace zem::cli {

namespace {

// Only this many leading bytes of a foreign chunk are dumped; the rest is reported as a count of
// further bytes.
constexpr std::size_t kDumpBytes = 256;  // of a chunk in a format not our own
constexpr std::size_t kDumpRow = 16;
// A full row ends at column 57 (9 characters of offset, 3 per byte), so a shorter last row is
// padded out and its text still lines up with the rows above.
constexpr int kDumpTextColumn = 58;  // where a row's text starts, before its two blanks

void show_container(std::ostream& out, Plugin& plugin, PresetFile const& p) {
    // A raw file carries no container fields, so only its kind and size can be shown.
    if (p.container == Container::raw) {
        out << "file: the plug-in's " << (p.kind == ChunkKind::program ? "program" : "bank") << " chunk, "
            << p.chunk.size() << " bytes\n";
        return;
    }
    std::string const name = plugin.name();
    auto const own_id = plugin.unique_id();
    bool const fxp = p.container == Container::fxp;
    out << "file: " << (fxp ? "fxp program" : "fxb bank") << " (format version " << p.format_version << "), "
        << (p.opaque ? "the plug-in's chunk" : "parameter values") << "\n";
    // When the plug-in has no unique ID, the comparison with the file's ID is false and the text
    // says the plug-in is without an ID.
    out << "plug-in ID: " << id_text(static_cast<std::uint32_t>(p.fx_id))
        << (p.fx_id == own_id ? " (" + name + ")"
                              : " (not " + name + ", which is " + (own_id ? id_text(static_cast<std::uint32_t>(*own_id)) : "without an ID") + ")")
        << ", plug-in version " << p.fx_version << "\n";
    if (fxp) {
        out << "program name: " << quoted(p.program_name) << "\n" << "parameters: " << p.count << "\n";
    } else {
        out << "programs: " << p.count;
        // The default of -1 means no current program was read, so nothing is shown.
        if (p.current_program >= 0) out << ", current " << p.current_program;
        out << "\n";
    }
}

void show_values(std::ostream& out, Plugin& plugin, PresetFile const& p) {
    std::vector<std::string> names;
    for (int i = 0; i < plugin.num_params(); ++i) names.push_back(plugin.param_name(i));
    for (std::size_t k = 0; k < p.programs.size(); ++k) {
        out << "program " << k << " " << quoted(p.programs[k].name) << "\n";
        for (std::size_t i = 0; i < p.programs[k].params.size(); ++i) {
            char line[160];
            // A file may hold more values than the plug-in has parameters; those extra rows get
            // "?" for a name.
            std::snprintf(line, sizeof line, "  %3zu  %-24s %.8g\n", i, i < names.size() ? names[i].c_str() : "?",
                          static_cast<double>(p.programs[k].params[i]));
            out << line;
        }
    }
}

void show_hex_dump(std::ostream& out, std::vector<std::uint8_t> const& chunk) {
    out << "chunk: " << chunk.size() << " bytes in a format of the plug-in's own; the first bytes:\n";
    std::size_t const shown = std::min(chunk.size(), kDumpBytes);
    for (std::size_t i = 0; i < shown; i += kDumpRow) {
        char line[128];
        int n = std::snprintf(line, sizeof line, "  %06zx ", i);
        std::string ascii;
        for (std::size_t j = i; j < i + kDumpRow && j < shown; ++j) {
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", chunk[j]);
            char const c = static_cast<char>(chunk[j]);
            // Bytes of 0x80 and above fail this test whether char is signed or unsigned, so they
            // print as a dot.
            ascii.push_back(c >= 0x20 && c < 0x7F ? c : '.');
        }
        out << line << std::string(static_cast<std::size_t>(std::max(0, kDumpTextColumn - n)), ' ') << "  " << ascii << "\n";
    }
    if (shown < chunk.size()) out << "  ... " << chunk.size() - shown << " more bytes\n";
}

void show_suite_chunk(std::ostream& out, Plugin& plugin, PresetFile const& p, ParsedChunk const& parsed) {
    std::vector<KeyMeaning> meanings;
    // chunk_keys changes parameters one at a time to learn which key each parameter writes, so
    // this call briefly disturbs the instance before its program is restored.
    for (auto const& [key, index] : chunk_keys(plugin)) meanings.push_back({key, plugin.param_name(index), plugin.param_label(index)});
    std::string const name = plugin.name();
    auto const own_id = plugin.unique_id();
    // The chunk's 64-bit ID is compared with the plug-in's ID taken as 32 bits unsigned, so a
    // chunk ID with any upper bit set never counts as this plug-in's.
    bool const own = own_id && parsed.plugin_id == static_cast<std::uint32_t>(*own_id);
    out << "chunk: " << p.chunk.size() << " bytes, plug-in ID " << id_text(static_cast<std::uint32_t>(parsed.plugin_id))
        << (own ? " (" + name + ")" : " (not " + name + ")") << ", format version " << parsed.version << ", "
        << parsed.programs.size() << (parsed.programs.size() == 1 ? " program" : " programs") << "\n";
    out << show_chunk_programs(parsed, meanings);
}

}  // namespace

// Plain parameter values are shown by name; an opaque chunk is shown record by record when it
// starts with the suite's header, and otherwise as a hex dump.
std::string describe_preset(Plugin& plugin, PresetFile const& p) {
    std::ostringstream out;
    show_container(out, plugin, p);
    if (!p.opaque) {
        show_values(out, plugin, p);
    } else if (auto const parsed = parse_chunk(p.chunk)) {
        show_suite_chunk(out, plugin, p, *parsed);
    } else {
        show_hex_dump(out, p.chunk);
    }
    return out.str();
}

}  // namespace zem::cli
