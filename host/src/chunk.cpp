/*
 * Parses a saved plug-in state from raw bytes into a ChunkReading, keeping whatever was read
 * before any stop. The layout is a 16-byte header (magic word, 64-bit id, 32-bit version), then
 * tagged records: a program record holds a NUL-ended name and a list of values (kind byte, 32-bit
 * key, payload) closed by a zero kind, and a zero tag ends the chunk. Cursor does the
 * bounds-checked reading, and every early exit goes through one lambda that records the offset and
 * the reason.
 */
#include "zem/host/chunk.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

namespace zem::host {

namespace {

constexpr std::uint8_t kRecordProgram = 0x03;
constexpr std::uint8_t kRecordEnd = 0x00;

// Forward-only reader over the span; each read checks the remaining length first and leaves the
// position unchanged when it is too short.
class Cursor {
public:
    explicit Cursor(std::span<std::uint8_t const> bytes) : bytes_(bytes) {}

    std::size_t at() const noexcept { return at_; }
    std::size_t left() const noexcept { return bytes_.size() - at_; }

    // x86-64 and the format are both little-endian: a plain copy reads the number.
    template <class T>
    std::optional<T> take() noexcept {
        if (left() < sizeof(T)) return std::nullopt;
        T x;
        std::memcpy(&x, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return x;
    }

    // The text up to the next NUL, which is consumed; nullopt (nothing consumed)
    // when no NUL follows.
    std::optional<std::string> take_name() {
        std::size_t end = at_;
        while (end < bytes_.size() && bytes_[end] != 0) ++end;
        // No NUL before the end: the position stays put, so the caller can still take the
        // unterminated text.
        if (end == bytes_.size()) return std::nullopt;
        std::string name(reinterpret_cast<char const*>(bytes_.data() + at_), end - at_);
        at_ = end + 1;
        return name;
    }

    // Used for a name cut off by the end of the buffer; it returns every remaining byte without
    // consuming any.
    std::string rest_as_text() const {
        return {reinterpret_cast<char const*>(bytes_.data() + at_), left()};
    }

private:
    std::span<std::uint8_t const> bytes_;
    std::size_t at_ = 0;
};

// Two uppercase hex digits, so 7 gives "0x07"; eight chars hold "0xFF" and its NUL.
std::string byte_text(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(b));
    return text;
}

// Payload bytes per value kind; 0 marks a kind the reader does not know, and reading stops there.
std::size_t payload_size(std::uint8_t kind) {
    switch (kind) {
    case static_cast<std::uint8_t>(ChunkKind::real): return 8;
    case static_cast<std::uint8_t>(ChunkKind::integer): return 4;
    case static_cast<std::uint8_t>(ChunkKind::boolean): return 1;
    default: return 0;
    }
}

}  // namespace

// Scans from the back, so when a key appears twice the later value wins; nullptr when the key is
// absent.
ChunkValue const* ChunkProgram::find(std::uint32_t key) const noexcept {
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

ChunkReading read_chunk(std::span<std::uint8_t const> bytes) {
    ChunkReading r;
    Cursor in(bytes);
    // Sets the offset and the reason, then moves r out as the result, so every early return
    // carries the header and the programs read so far; r is not touched after it.
    auto const stop = [&](std::size_t at, std::string why) {
        r.stopped_at = at;
        r.problem = std::move(why);
        return std::move(r);
    };

    // This check is what lets the three unchecked reads below, 4 + 8 + 4 bytes, dereference their
    // results.
    if (bytes.size() < kChunkHeaderSize) {
        return stop(0, "only " + std::to_string(bytes.size()) + " bytes: shorter than the 16-byte header");
    }
    std::uint32_t const magic = *in.take<std::uint32_t>();
    if (magic != kChunkMagic) {
        char text[64];
        std::snprintf(text, sizeof text, "no chunk magic: the first word is 0x%08" PRIX32, magic);
        return stop(0, text);
    }
    // has_header means only that the magic matched; the id and version are read right after.
    r.has_header = true;
    r.unique_id = *in.take<std::uint64_t>();
    r.version = *in.take<std::uint32_t>();

    // One record per pass; the loop is left only by returning.
    for (;;) {
        std::size_t const record_at = in.at();
        std::optional<std::uint8_t> const tag = in.take<std::uint8_t>();
        if (!tag) return stop(record_at, "it ends without its end byte");
        if (*tag == kRecordEnd) {
            r.ended = true;
            r.stopped_at = in.at();
            // The chunk still counts as ended, with stopped_at on the first extra byte; three
            // trailing bytes give "3 bytes follow the end byte".
            if (in.left() > 0) r.problem = std::to_string(in.left()) + " bytes follow the end byte";
            return r;
        }
        if (*tag != kRecordProgram) {
            return stop(record_at, "unknown record " + byte_text(*tag) + " at byte " + std::to_string(record_at));
        }

        // Index the new program will get: "0" for the first one.
        std::string const program_number = std::to_string(r.programs.size());
        std::optional<std::string> name = in.take_name();
        if (!name) {
            // The partial name is kept as an incomplete program, and stopped_at is the buffer's
            // end.
            r.programs.push_back({in.rest_as_text(), {}, false});
            return stop(bytes.size(), "it ends inside the name of program " + program_number);
        }
        r.programs.push_back({std::move(*name), {}, false});
        // The reference stays valid only until the next push_back to programs, which comes at the
        // next record.
        ChunkProgram& program = r.programs.back();

        for (;;) {
            std::size_t const value_at = in.at();
            std::optional<std::uint8_t> const kind = in.take<std::uint8_t>();
            if (!kind) return stop(value_at, "it ends inside program " + program_number);
            if (*kind == 0) break;
            std::size_t const size = payload_size(*kind);
            if (size == 0) {
                return stop(value_at, "unknown value kind " + byte_text(*kind) + " at byte " +
                                          std::to_string(value_at) + " in program " + program_number);
            }
            std::optional<std::uint32_t> const key = in.take<std::uint32_t>();
            // The key and the payload must both fit; stopped_at points back at the kind byte even
            // though the kind and key were consumed.
            if (!key || in.left() < size) {
                return stop(value_at, "it ends inside a value of program " + program_number);
            }
            // Every kind is held as a double in number: integers convert exactly, and a boolean
            // keeps its raw byte, 0 to 255.
            ChunkValue value{*key, static_cast<ChunkKind>(*kind), 0.0};
            switch (value.kind) {
            case ChunkKind::real: value.number = *in.take<double>(); break;
            case ChunkKind::integer: value.number = *in.take<std::int32_t>(); break;
            case ChunkKind::boolean: value.number = *in.take<std::uint8_t>(); break;
            }
            program.values.push_back(value);
        }
        // Set only once the zero kind closing the list has been read.
        program.complete = true;
    }
}

}  // namespace zem::host
