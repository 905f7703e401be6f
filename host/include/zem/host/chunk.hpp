// Reads the suite's state chunk (what effGetChunk returns and effSetChunk takes)
// into plain data, for hosts and tests that look inside one. The format: a 16-byte
// header (magic 0x2A436061 as u32, the plug-in's unique id as u64, format version
// as u32), then program records (0x03, the name up to a NUL, values each as a kind
// byte, a u32 key and the payload, 0x00 after the last value), then the end byte
// 0x00. Kinds: 0x01 a double, 0x08 a bool (one byte), 0x10 an int32. Little-endian.
//
// The reader is tolerant: it never throws on malformed bytes. It keeps everything it
// could read, a program cut short included, and says where and why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zem::host {

inline constexpr std::uint32_t kChunkMagic = 0x2A436061;
inline constexpr std::size_t kChunkHeaderSize = 16;

enum class ChunkKind : std::uint8_t { real = 0x01, boolean = 0x08, integer = 0x10 };

// One stored value. `number` holds the payload exactly: a double as it is, an
// int32, or a bool's byte (any byte: the plug-ins read every non-zero one as true).
struct ChunkValue {
    std::uint32_t key = 0;
    ChunkKind kind = ChunkKind::real;
    double number = 0.0;

    friend bool operator==(ChunkValue const&, ChunkValue const&) = default;
};

struct ChunkProgram {
    std::string name;
    std::vector<ChunkValue> values;  // in stored order; a key may repeat
    bool complete = false;           // its closing 0x00 was read

    // The last value stored under `key`, as a plug-in loading the chunk keeps it;
    // nullptr when there is none.
    ChunkValue const* find(std::uint32_t key) const noexcept;
};

struct ChunkReading {
    bool has_header = false;  // 16 bytes starting with the magic
    std::uint64_t unique_id = 0;
    std::uint32_t version = 0;
    std::vector<ChunkProgram> programs;
    bool ended = false;       // the end byte was read
    // Offset of the byte reading stopped at: just past the end byte for a chunk
    // read through, else the first byte that could not be read.
    std::size_t stopped_at = 0;
    // Why reading stopped before the end byte, or what follows it; empty for a
    // chunk read exactly through its end byte.
    std::string problem;

    bool clean() const noexcept { return ended && problem.empty(); }
};

// Reads as much of `bytes` as forms a chunk. Throws only std::bad_alloc.
ChunkReading read_chunk(std::span<std::uint8_t const> bytes);

}  // namespace zem::host
