/*
 * Reads and writes VST 2 preset files: .fxp programs, .fxb banks and raw chunks, each holding
 * either parameter values or an opaque chunk. Writing builds a body in a BigEndianOut and wraps it
 * in a CcnK record that starts with the body's size. Reading walks a BigEndianIn cursor that
 * throws a Failure naming the field where the bytes run out, and the counts and sizes it reads are
 * checked against the bytes left before anything is allocated for them. The container comes from
 * the file suffix, and read_preset_file prefixes the path to decoding errors.
 */
#include "fx_container.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "errors.hpp"
#include "suite_chunk.hpp"
#include "text.hpp"

namespace zem::cli {

namespace {

// Packs the first character into the top byte, so the constant equals what i32 reads from the four
// characters in file order.
constexpr std::int32_t fourcc(char const (&s)[5]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}
constexpr std::int32_t kCcnK = fourcc("CcnK");  // every record of the containers starts with it
constexpr std::int32_t kFxCk = fourcc("FxCk");  // program of parameter values
constexpr std::int32_t kFPCh = fourcc("FPCh");  // program as an opaque chunk
constexpr std::int32_t kFxBk = fourcc("FxBk");  // bank of programs of parameter values
constexpr std::int32_t kFBCh = fourcc("FBCh");  // bank as an opaque chunk
constexpr std::int32_t kProgramFormatVersion = 1;
constexpr std::int32_t kBankFormatVersion = 2;  // the version that keeps the current program
constexpr std::size_t kProgramNameBytes = 28;
constexpr std::size_t kBankFutureBytes = 128;
constexpr std::size_t kCurrentProgramBytes = 4;  // taken from the future bytes by version 2
// Largest program count accepted when reading a parameter bank.
constexpr std::int32_t kMostBankPrograms = 1 << 16;

// Big-endian writer and reader of the container.
class BigEndianOut {
public:
    // Writes the most significant byte first.
    void i32(std::int32_t x) {
        auto const u = static_cast<std::uint32_t>(x);
        for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    // Writes the float's IEEE bit pattern as a 32-bit integer.
    void f32(float x) { i32(std::bit_cast<std::int32_t>(x)); }
    // Always writes exactly `size` bytes and zero-pads them, keeping the last byte 0. In 28 bytes,
    // "Lead" gives 4 characters and 24 zeros, and a 30-character name is cut to 27 characters plus
    // a 0.
    void text(std::string const& s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(i + 1 < size && i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
    void raw(std::vector<std::uint8_t> const& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }

    std::vector<std::uint8_t> bytes;
};

// Holds a reference to the bytes, which must outlive the reader; pos_ only advances after need has
// checked the length.
class BigEndianIn {
public:
    explicit BigEndianIn(std::vector<std::uint8_t> const& b) : bytes_(b) {}
    std::int32_t i32(char const* what) {
        need(4, what);
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u = (u << 8) | bytes_[pos_++];
        return static_cast<std::int32_t>(u);
    }
    float f32(char const* what) { return std::bit_cast<float>(i32(what)); }
    // Consumes all `size` bytes but returns only the text up to the first zero; a field with no
    // zero yields all `size` characters.
    std::string text(std::size_t size, char const* what) {
        need(size, what);
        auto const* first = reinterpret_cast<char const*>(bytes_.data() + pos_);
        pos_ += size;
        return {first, strnlen(first, size)};
    }
    std::vector<std::uint8_t> raw(std::size_t size, char const* what) {
        need(size, what);
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
        pos_ += size;
        return out;
    }
    void skip(std::size_t size, char const* what) {
        need(size, what);
        pos_ += size;
    }
    std::size_t left() const { return bytes_.size() - pos_; }

private:
    void need(std::size_t size, char const* what) {
        if (left() < size) throw Failure(std::string("the preset file ends inside its ") + what);
    }
    std::vector<std::uint8_t> const& bytes_;
    std::size_t pos_ = 0;
};

// Sizes and counts are stored as signed 32-bit fields, so anything above 2^31 - 1 is refused.
std::int32_t size_field(std::size_t size) {
    if (size > 0x7FFFFFFF) throw Failure("the preset is too large for the container");
    return static_cast<std::int32_t>(size);
}

// A record: "CcnK", the size of what follows, then `body`.
void write_record(BigEndianOut& out, BigEndianOut const& body) {
    out.i32(kCcnK);
    out.i32(size_field(body.bytes.size()));
    out.raw(body.bytes);
}

// What every record's body begins with: its kind, the format version, whose it is, and a count.
void write_header(BigEndianOut& out, std::int32_t magic, std::int32_t version, PresetFile const& p, std::int32_t count) {
    out.i32(magic);
    out.i32(version);
    out.i32(p.fx_id);
    out.i32(p.fx_version);
    out.i32(count);
}

// One fxProgram record (header included) of parameter values.
void write_params_program(BigEndianOut& out, PresetFile const& p, PresetFile::Program const& program) {
    BigEndianOut body;
    write_header(body, kFxCk, kProgramFormatVersion, p, size_field(program.params.size()));
    body.text(program.name, kProgramNameBytes);
    for (float v : program.params) body.f32(v);
    write_record(out, body);
}

void write_chunk(BigEndianOut& out, std::vector<std::uint8_t> const& chunk) {
    out.i32(size_field(chunk.size()));
    out.raw(chunk);
}

// Whether `count` values can follow at all, before anything is read for them.
void check_count(BigEndianIn const& in, std::int32_t count, char const* wrong_count) {
    if (count < 0 || static_cast<std::size_t>(count) > in.left() / 4) throw Failure(wrong_count);
}

std::vector<float> read_values(BigEndianIn& in, std::int32_t count) {
    std::vector<float> values;
    for (std::int32_t i = 0; i < count; ++i) values.push_back(in.f32("parameter values"));
    return values;
}

std::vector<std::uint8_t> read_chunk(BigEndianIn& in) {
    std::int32_t const size = in.i32("chunk size");
    // A negative size or one larger than the bytes left fails before any bytes are copied.
    if (size < 0 || static_cast<std::size_t>(size) > in.left()) throw Failure("the preset's chunk size is wrong");
    return in.raw(static_cast<std::size_t>(size), "chunk");
}

// Reads one nested program record. Its size, format version and plug-in version are read and
// ignored, but its plug-in id must match the bank's.
PresetFile::Program read_params_program(BigEndianIn& in, std::int32_t expected_id) {
    if (in.i32("program header") != kCcnK) throw Failure("a program in the bank lacks its 'CcnK' header");
    in.i32("program size");
    if (in.i32("program header") != kFxCk) throw Failure("a program in the bank is not a parameter program");
    in.i32("program header");
    if (in.i32("program header") != expected_id) throw Failure("a program in the bank belongs to another plug-in");
    in.i32("program header");
    std::int32_t const count = in.i32("program header");
    check_count(in, count, "a program in the bank is malformed");
    PresetFile::Program program;
    program.name = in.text(kProgramNameBytes, "program name");
    program.params = read_values(in, count);
    return program;
}

std::vector<std::uint8_t> read_all(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    // Only a failed open reports errno's text; errors while reading give the plain message.
    if (!file) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw Failure("cannot read " + path);
    return bytes;
}

}  // namespace

// The comparison ignores case, so "Pad.FXP" is an fxp file; any other suffix means a raw chunk.
Container container_for_path(std::string const& path) {
    std::string const name = lower(path);
    auto const ends = [&](char const* suffix) {
        std::size_t const n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".fxp")) return Container::fxp;
    if (ends(".fxb")) return Container::fxb;
    return Container::raw;
}

PresetFile decode_preset(std::vector<std::uint8_t> const& bytes, Container container) {
    PresetFile p;
    BigEndianIn in(bytes);
    // Whether the bytes form a container is decided by their first four bytes, not by the suffix,
    // so a raw-suffixed file that starts with "CcnK" is still parsed as a container.
    bool const has_container = bytes.size() >= 4 && bytes[0] == 'C' && bytes[1] == 'c' && bytes[2] == 'n' && bytes[3] == 'K';
    if (!has_container) {
        if (container != Container::raw) throw Failure("not an .fxp/.fxb preset: it lacks the 'CcnK' header");
        p.container = Container::raw;
        p.chunk = bytes;
        if (bytes.empty()) throw Failure("the preset file is empty");
        auto const parsed = parse_chunk(bytes);
        // A raw chunk counts as a program only when parse_chunk succeeds and finds exactly one
        // program; a failed parse counts as a bank.
        p.kind = parsed && parsed->programs.size() == 1 ? ChunkKind::program : ChunkKind::bank;
        return p;
    }
    // Skips "CcnK" and the record size; the size is not compared with the file's length.
    in.i32("header");
    in.i32("header");
    std::int32_t const magic = in.i32("header");
    p.format_version = in.i32("header");
    p.fx_id = in.i32("header");
    p.fx_version = in.i32("header");
    p.count = in.i32("header");
    if (magic == kFxCk || magic == kFPCh) {
        p.container = Container::fxp;
        p.kind = ChunkKind::program;
        p.program_name = in.text(kProgramNameBytes, "program name");
        if (magic == kFPCh) {
            p.chunk = read_chunk(in);
        } else {
            p.opaque = false;
            check_count(in, p.count, "the preset's parameter count is wrong");
            p.programs.push_back({p.program_name, read_values(in, p.count)});
        }
    } else if (magic == kFxBk || magic == kFBCh) {
        p.container = Container::fxb;
        p.kind = ChunkKind::bank;
        // From version 2 on, the current program takes the first 4 of the 128 reserved bytes;
        // older banks leave current_program at its default.
        if (p.format_version >= kBankFormatVersion) {
            p.current_program = in.i32("bank header");
            in.skip(kBankFutureBytes - kCurrentProgramBytes, "bank header");
        } else {
            in.skip(kBankFutureBytes, "bank header");
        }
        if (magic == kFBCh) {
            p.chunk = read_chunk(in);
        } else {
            p.opaque = false;
            // A parameter bank holds 0 to 65536 programs.
            if (p.count < 0 || p.count > kMostBankPrograms) throw Failure("the bank's program count is wrong");
            for (std::int32_t i = 0; i < p.count; ++i) p.programs.push_back(read_params_program(in, p.fx_id));
        }
    } else {
        throw Failure("unknown preset kind " + id_text(static_cast<std::uint32_t>(magic)) +
                      " (expected FxCk, FPCh, FxBk or FBCh)");
    }
    return p;
}

// Errors that start with "cannot read" already name the path and pass through unchanged; every
// other Failure gets "PATH: " in front.
PresetFile read_preset_file(std::string const& path) {
    try {
        return decode_preset(read_all(path), container_for_path(path));
    } catch (Failure const& e) {
        std::string const what = e.what();
        if (what.rfind("cannot read", 0) == 0) throw;
        throw Failure(path + ": " + what);
    }
}

// A raw preset comes back as its chunk bytes. A parameter .fxp writes the stored count and the
// values of programs.at(0), which throws std::out_of_range when there are no programs.
std::vector<std::uint8_t> encode_preset(PresetFile const& p) {
    if (p.container == Container::raw) return p.chunk;
    BigEndianOut body;
    if (p.container == Container::fxp) {
        write_header(body, p.opaque ? kFPCh : kFxCk, kProgramFormatVersion, p, p.count);
        body.text(p.program_name, kProgramNameBytes);
        if (p.opaque) {
            write_chunk(body, p.chunk);
        } else {
            for (float v : p.programs.at(0).params) body.f32(v);
        }
    } else {
        // Banks are always written as version 2. An opaque bank keeps its stored count, while a
        // parameter bank uses the number of programs it holds.
        write_header(body, p.opaque ? kFBCh : kFxBk, kBankFormatVersion, p, p.opaque ? p.count : size_field(p.programs.size()));
        // A negative current program is written as 0.
        body.i32(p.current_program < 0 ? 0 : p.current_program);
        body.zeros(kBankFutureBytes - kCurrentProgramBytes);
        if (p.opaque) {
            write_chunk(body, p.chunk);
        } else {
            for (auto const& program : p.programs) write_params_program(body, p, program);
        }
    }
    BigEndianOut out;
    write_record(out, body);
    return out.bytes;
}

void write_preset_file(std::string const& path, PresetFile const& preset) {
    auto const bytes = encode_preset(preset);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Checking after close catches errors that only show when the data is flushed.
    if (!file) throw Failure("cannot write " + path);
}

}  // namespace zem::cli
