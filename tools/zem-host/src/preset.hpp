// Presets as files: the plug-in's chunk, raw or in the .fxp/.fxb container hosts
// exchange, and a readable dump of the suite's chunk records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem/host/host.hpp"

namespace zem::cli {

enum class Container { raw, fxp, fxb };
enum class ChunkKind { bank, program };

// .fxp (one program) and .fxb (a bank) files hold the container; any other name the
// plug-in's chunk bytes as they are.
Container container_for_path(std::string const& path);

struct PresetFile {
    struct Program {
        std::string name;
        std::vector<float> params;
    };

    Container container = Container::raw;
    ChunkKind kind = ChunkKind::bank;
    bool opaque = true;                 // the plug-in's chunk; false: plain parameter values
    std::int32_t fx_id = 0;             // container only: the plug-in's unique ID
    std::int32_t fx_version = 0;        // container only: the plug-in's version
    std::int32_t format_version = 1;    // container only
    std::int32_t count = 0;             // container only: parameters (fxp) or programs (fxb)
    std::int32_t current_program = -1;  // fxb version 2
    std::string program_name;           // fxp
    std::vector<std::uint8_t> chunk;    // opaque
    std::vector<Program> programs;      // not opaque: one (fxp) or a bank (fxb)
};

// Throws Failure for an unreadable or malformed file.
PresetFile read_preset_file(std::string const& path);
PresetFile decode_preset(std::vector<std::uint8_t> const& bytes, Container container);
std::vector<std::uint8_t> encode_preset(PresetFile const& preset);
void write_preset_file(std::string const& path, PresetFile const& preset);

// The instance's state: its chunk where it keeps one (effFlagsProgramChunks), else its
// parameter values. Throws Failure when the container cannot hold it.
PresetFile capture_preset(host::Instance& instance, Container container, ChunkKind kind);

// Loads a preset into the instance. Throws Failure when it belongs to another plug-in
// or the plug-in cannot take it.
void apply_preset(host::Instance& instance, PresetFile const& preset);

// After apply_preset: how the instance's state differs from what the file holds, for the
// suite's own chunks (empty when it took everything as written, or cannot be checked).
std::vector<std::string> verify_preset(host::Instance& instance, PresetFile const& preset);

// A readable dump: container fields, chunk header, programs and their values by name.
std::string describe_preset(host::Instance& instance, PresetFile const& preset);

// ---------------------------------------------------------------------------------------------
// The suite's chunk format: 16-byte header (magic 0x2A436061, plug-in ID as 64 bits, version),
// program records (0x03, name, NUL, typed values keyed by parameter identifier, 0x00), end 0x00.

struct ChunkValue {
    std::uint8_t kind = 0;  // 0x01 double, 0x08 bool, 0x10 int
    std::uint32_t key = 0;
    double number = 0.0;    // the payload as a number (bool: 0 or 1)
};
struct ChunkProgram {
    std::string name;
    std::vector<ChunkValue> values;
};
struct ParsedChunk {
    std::uint64_t plugin_id = 0;
    std::uint32_t version = 0;
    std::vector<ChunkProgram> programs;
    bool ended = false;     // the end byte was read
    std::string problem;    // why reading stopped early, or empty
};
// nullopt when the bytes do not start with the suite's header.
std::optional<ParsedChunk> parse_chunk(std::span<std::uint8_t const> bytes);

// Parameter index for each chunk key, found by changing one parameter at a time and
// watching which key changes. The instance's program is restored afterwards.
std::vector<std::pair<std::uint32_t, int>> chunk_keys(host::Instance& instance);

}  // namespace zem::cli
