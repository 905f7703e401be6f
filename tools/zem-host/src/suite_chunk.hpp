// The suite's own state chunk, read and shown: what our plug-ins hand a host as their
// state, whatever the container around it.
//
// Layout: a 16-byte header (magic 0x2A436061, the plug-in's ID as 64 bits, a format
// version), then program records (tag 0x03, the name, NUL, typed values keyed by the
// parameter's identifier, 0x00), then the end byte 0x00. Little-endian throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem/host/chunk.hpp"

namespace zem::cli {

// The values and programs as the host library's reader gives them.
using ChunkValue = host::ChunkValue;
using ChunkProgram = host::ChunkProgram;

struct ParsedChunk {
    std::uint64_t plugin_id = 0;
    std::uint32_t version = 0;
    std::vector<ChunkProgram> programs;
    bool ended = false;     // the end byte was read
    // The CLAP edition's state: the chunk, then the current program as 4 bytes.
    std::optional<std::uint32_t> program;
    std::string problem;    // why reading stopped early, or empty
};

// Read by the host library's tolerant reader (zem/host/chunk.hpp).
// nullopt when the bytes do not start with the suite's header. A chunk that goes wrong
// later keeps what was read before and says why in `problem`.
std::optional<ParsedChunk> parse_chunk(std::span<std::uint8_t const> bytes);

// The chunk's bytes: its header, its programs, the end byte. For a chunk that
// parse_chunk read to its end, the very bytes it read.
std::vector<std::uint8_t> encode_chunk(ParsedChunk const& chunk);

// Equal payloads (two NaNs are equal: the chunk holds what it holds; any
// non-zero bool byte is true, as the plug-ins read it).
bool same_value(ChunkValue const& a, ChunkValue const& b);
// The payload as a number, to ten significant digits.
std::string value_text(ChunkValue const& value);

// What a key stands for in the plug-in at hand.
struct KeyMeaning {
    std::uint32_t key = 0;
    std::string param;  // the parameter's name
    std::string label;  // its unit
};
// Every program record and its values ("  key 2   Cutoff  double 800 Hz"), then the
// problem if reading stopped early; a key without a meaning shows as "?".
std::string show_chunk_programs(ParsedChunk const& chunk, std::vector<KeyMeaning> const& meanings);

}  // namespace zem::cli
