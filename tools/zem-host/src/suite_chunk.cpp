#include "suite_chunk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text.hpp"

namespace zem::cli {

namespace {

constexpr std::uint32_t kChunkMagic = 0x2A436061;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::uint8_t kProgramTag = 0x03;
constexpr std::uint8_t kEndByte = 0x00;  // ends the chunk, and each program's values

// The payload's size, or 0 for a kind the reader does not know.
std::size_t payload_size(std::uint8_t kind) {
    switch (static_cast<ChunkValueKind>(kind)) {
        case ChunkValueKind::real: return 8;
        case ChunkValueKind::integer: return 4;
        case ChunkValueKind::boolean: return 1;
    }
    return 0;
}

char const* kind_name(std::uint8_t kind) {
    switch (static_cast<ChunkValueKind>(kind)) {
        case ChunkValueKind::real: return "double";
        case ChunkValueKind::boolean: return "bool";
        case ChunkValueKind::integer: return "int";
    }
    return "?";
}

double payload_number(std::uint8_t kind, std::span<std::uint8_t const> payload) {
    switch (static_cast<ChunkValueKind>(kind)) {
        case ChunkValueKind::real: {
            double d = 0.0;
            std::memcpy(&d, payload.data(), sizeof d);
            return d;
        }
        case ChunkValueKind::integer: {
            std::int32_t i = 0;
            std::memcpy(&i, payload.data(), sizeof i);
            return i;
        }
        case ChunkValueKind::boolean: return payload[0] != 0 ? 1.0 : 0.0;
    }
    return 0.0;
}

}  // namespace

std::optional<ParsedChunk> parse_chunk(std::span<std::uint8_t const> bytes) {
    std::size_t pos = 0;
    auto const take = [&](std::size_t n) -> std::optional<std::span<std::uint8_t const>> {
        if (bytes.size() - pos < n) return std::nullopt;
        auto s = bytes.subspan(pos, n);
        pos += n;
        return s;
    };
    auto const u32 = [](std::span<std::uint8_t const> s) {
        std::uint32_t x = 0;
        std::memcpy(&x, s.data(), 4);  // little-endian, as x86-64
        return x;
    };
    if (bytes.size() < kHeaderBytes || u32(bytes.subspan(0, 4)) != kChunkMagic) return std::nullopt;
    ParsedChunk c;
    std::memcpy(&c.plugin_id, bytes.data() + 4, 8);
    c.version = u32(bytes.subspan(12, 4));
    pos = kHeaderBytes;
    for (;;) {
        auto const tag = take(1);
        if (!tag) {
            c.problem = "it ends without its end byte";
            return c;
        }
        if ((*tag)[0] == kEndByte) {
            c.ended = true;
            if (pos != bytes.size()) c.problem = std::to_string(bytes.size() - pos) + " bytes follow the end byte";
            return c;
        }
        if ((*tag)[0] != kProgramTag) {
            char text[96];
            std::snprintf(text, sizeof text, "unknown record tag 0x%02X at byte %zu", (*tag)[0], pos - 1);
            c.problem = text;
            return c;
        }
        ChunkProgram program;
        std::size_t const name_start = pos;
        while (pos < bytes.size() && bytes[pos] != 0) ++pos;
        program.name.assign(reinterpret_cast<char const*>(bytes.data() + name_start), pos - name_start);
        if (pos >= bytes.size()) {
            c.problem = "it ends inside the name of program " + std::to_string(c.programs.size());
            c.programs.push_back(std::move(program));
            return c;
        }
        ++pos;
        for (;;) {
            auto const kind = take(1);
            auto const cut = [&] {
                c.problem = "it ends inside program " + std::to_string(c.programs.size());
                c.programs.push_back(std::move(program));
            };
            if (!kind) {
                cut();
                return c;
            }
            if ((*kind)[0] == kEndByte) break;
            auto const key = take(4);
            if (!key) {
                cut();
                return c;
            }
            ChunkValue v{(*kind)[0], u32(*key), 0.0};
            std::size_t const size = payload_size(v.kind);
            if (size == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "unknown value kind 0x%02X in program %zu", v.kind, c.programs.size());
                c.problem = text;
                c.programs.push_back(std::move(program));
                return c;
            }
            auto const payload = take(size);
            if (!payload) {
                cut();
                return c;
            }
            v.number = payload_number(v.kind, *payload);
            program.values.push_back(v);
        }
        c.programs.push_back(std::move(program));
    }
}

std::vector<std::uint8_t> encode_chunk(ParsedChunk const& chunk) {
    std::vector<std::uint8_t> out;
    auto const put = [&](void const* data, std::size_t size) {
        auto const* bytes = static_cast<std::uint8_t const*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    put(&kChunkMagic, 4);
    put(&chunk.plugin_id, 8);
    put(&chunk.version, 4);
    for (auto const& program : chunk.programs) {
        out.push_back(kProgramTag);
        put(program.name.data(), program.name.size());
        out.push_back(0);
        for (auto const& v : program.values) {
            out.push_back(v.kind);
            put(&v.key, 4);
            switch (static_cast<ChunkValueKind>(v.kind)) {
                case ChunkValueKind::real: put(&v.number, 8); break;
                case ChunkValueKind::integer: {
                    auto const i = static_cast<std::int32_t>(v.number);
                    put(&i, 4);
                    break;
                }
                case ChunkValueKind::boolean: out.push_back(v.number != 0.0 ? 1 : 0); break;
            }
        }
        out.push_back(kEndByte);
    }
    out.push_back(kEndByte);
    return out;
}

bool same_value(ChunkValue const& a, ChunkValue const& b) {
    return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
}

std::string value_text(ChunkValue const& value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value.number);
    return text;
}

std::string show_chunk_programs(ParsedChunk const& chunk, std::vector<KeyMeaning> const& meanings) {
    std::string out;
    for (std::size_t k = 0; k < chunk.programs.size(); ++k) {
        auto const& program = chunk.programs[k];
        out += "program " + std::to_string(k) + " " + quoted(program.name) + "\n";
        for (auto const& v : program.values) {
            auto const it = std::find_if(meanings.begin(), meanings.end(), [&](KeyMeaning const& m) { return m.key == v.key; });
            std::string const param = it != meanings.end() ? it->param : "?";
            std::string const label = it != meanings.end() ? it->label : "";
            char line[200];
            std::snprintf(line, sizeof line, "  key %-3u %-20s %-6s %s%s%s\n", v.key, param.c_str(), kind_name(v.kind),
                          value_text(v).c_str(), label.empty() ? "" : " ", label.c_str());
            out += line;
        }
    }
    if (!chunk.problem.empty()) out += "malformed: " + chunk.problem + "\n";
    return out;
}

}  // namespace zem::cli
