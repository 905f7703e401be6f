/*
 * Connects the host library's chunk reader to this tool. parse_chunk wraps read_chunk's result and
 * recognises a trailing 4-byte program number, and encode_chunk writes the same layout back out.
 * same_value, value_text and show_chunk_programs compare and print values, reading a bool as its
 * plug-ins do.
 */
#include "suite_chunk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text.hpp"

namespace zem::cli {

namespace {

// The type column of the listing, with "?" for a kind outside the three cases.
char const* kind_name(host::ChunkKind kind) {
    switch (kind) {
        case host::ChunkKind::real: return "double";
        case host::ChunkKind::boolean: return "bool";
        case host::ChunkKind::integer: return "int";
    }
    return "?";
}

// A bool's payload as the plug-ins read it.
double as_read(ChunkValue const& v) {
    // Any non-zero bool byte reads as 1, so stored values of 2 and 1 compare equal.
    return v.kind == host::ChunkKind::boolean ? (v.number != 0.0 ? 1.0 : 0.0) : v.number;
}

}  // namespace

std::optional<ParsedChunk> parse_chunk(std::span<std::uint8_t const> bytes) {
    host::ChunkReading r = host::read_chunk(bytes);
    // Only a missing header gives nullopt; later faults still return what was read, with `problem`
    // set.
    if (!r.has_header) return std::nullopt;
    ParsedChunk c;
    c.plugin_id = r.unique_id;
    c.version = r.version;
    c.programs = std::move(r.programs);
    c.ended = r.ended;
    c.problem = std::move(r.problem);
    // Exactly four bytes after the end byte: the CLAP edition's current program.
    if (r.ended && bytes.size() - r.stopped_at == 4) {
        std::uint32_t program = 0;
        // memcpy reads the four bytes without needing them to be aligned.
        std::memcpy(&program, bytes.data() + r.stopped_at, 4);  // little-endian, as x86-64
        c.program = program;
        c.problem.clear();
    }
    return c;
}

std::vector<std::uint8_t> encode_chunk(ParsedChunk const& chunk) {
    std::vector<std::uint8_t> out;
    auto const put = [&](void const* data, std::size_t size) {
        auto const* bytes = static_cast<std::uint8_t const*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    constexpr std::uint8_t program_tag = 0x03;
    constexpr std::uint8_t end_byte = 0x00;  // ends the chunk, and each program's values
    // 4 + 8 + 4 = 16 header bytes, copied from memory in the machine's byte order.
    put(&host::kChunkMagic, 4);
    put(&chunk.plugin_id, 8);
    put(&chunk.version, 4);
    for (auto const& program : chunk.programs) {
        out.push_back(program_tag);
        put(program.name.data(), program.name.size());
        out.push_back(0);
        for (auto const& v : program.values) {
            // Each value is its kind byte, a 4-byte key, then a payload sized by kind: 8 bytes for
            // double, 4 for int, 1 for bool.
            out.push_back(static_cast<std::uint8_t>(v.kind));
            put(&v.key, 4);
            switch (v.kind) {
                case host::ChunkKind::real: put(&v.number, 8); break;
                case host::ChunkKind::integer: {
                    // ChunkValue holds integers as doubles, so the value is converted back to 32
                    // bits here.
                    auto const i = static_cast<std::int32_t>(v.number);
                    put(&i, 4);
                    break;
                }
                case host::ChunkKind::boolean: out.push_back(static_cast<std::uint8_t>(v.number)); break;
            }
        }
        out.push_back(end_byte);
    }
    out.push_back(end_byte);
    return out;
}

bool same_value(ChunkValue const& a, ChunkValue const& b) {
    double const x = as_read(a);
    double const y = as_read(b);
    // NaN never equals itself, so two NaNs need this separate test.
    return x == y || (std::isnan(x) && std::isnan(y));
}

std::string value_text(ChunkValue const& value) {
    char text[64];
    // %.10g prints 800 as "800" and drops trailing zeros.
    std::snprintf(text, sizeof text, "%.10g", as_read(value));
    return text;
}

std::string show_chunk_programs(ParsedChunk const& chunk, std::vector<KeyMeaning> const& meanings) {
    std::string out;
    for (std::size_t k = 0; k < chunk.programs.size(); ++k) {
        auto const& program = chunk.programs[k];
        out += "program " + std::to_string(k) + " " + quoted(program.name) + "\n";
        for (auto const& v : program.values) {
            // The first meaning with a matching key wins, found by a linear search for each value.
            auto const it = std::find_if(meanings.begin(), meanings.end(), [&](KeyMeaning const& m) { return m.key == v.key; });
            std::string const param = it != meanings.end() ? it->param : "?";
            std::string const label = it != meanings.end() ? it->label : "";
            char line[200];
            // Fixed-width columns; a line longer than the 200-byte buffer is cut off by snprintf.
            std::snprintf(line, sizeof line, "  key %-3u %-20s %-6s %s%s%s\n", v.key, param.c_str(), kind_name(v.kind),
                          value_text(v).c_str(), label.empty() ? "" : " ", label.c_str());
            out += line;
        }
    }
    // Present only when parse_chunk found the four trailing bytes.
    if (chunk.program) out += "current program " + std::to_string(*chunk.program) + " (the CLAP state's last 4 bytes)\n";
    if (!chunk.problem.empty()) out += "malformed: " + chunk.problem + "\n";
    return out;
}

}  // namespace zem::cli
