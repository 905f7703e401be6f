/*
 * Reads, writes, captures, loads and explains presets in three containers: .fxp programs and .fxb
 * banks, whose big-endian 'CcnK' records hold either parameter values or the plug-in's opaque
 * chunk, and raw files holding the chunk bytes alone. A file goes through read_preset_file and
 * decode_preset into a PresetFile, which apply_preset loads into a host::Instance; verify_preset
 * then compares the plug-in's current chunk with the file's. The other way, capture_preset reads
 * the instance, and encode_preset and write_preset_file store the result. parse_chunk reads the
 * suite's own little-endian chunk layout, which verify_preset, chunk_keys and describe_preset use
 * to compare values by key and to name them by parameter. Every error is thrown as a Failure whose
 * message is meant for the user.
 */
#include "preset.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "args.hpp"
#include "crash.hpp"

namespace zem::cli {

namespace {

// The first four bytes of a chunk in the suite's own format, read in host order by parse_chunk; a
// chunk starting with anything else is treated as another format.
constexpr std::uint32_t kChunkMagic = 0x2A436061;

// Puts the first character in the most significant byte, so writing the result big-endian puts the
// four characters in file order: fourcc("CcnK") is 0x43636E4B.
constexpr std::int32_t fourcc(char const (&s)[5]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}
// Every .fxp/.fxb record starts with this tag, followed by its byte size.
constexpr std::int32_t kCcnK = fourcc("CcnK");
constexpr std::int32_t kFxCk = fourcc("FxCk");  // program of parameter values
constexpr std::int32_t kFPCh = fourcc("FPCh");  // program as an opaque chunk
constexpr std::int32_t kFxBk = fourcc("FxBk");  // bank of programs of parameter values
constexpr std::int32_t kFBCh = fourcc("FBCh");  // bank as an opaque chunk
// Width of the program-name field; the writer always leaves a NUL in it, so a stored name keeps at
// most 27 characters.
constexpr std::size_t kProgramNameBytes = 28;
constexpr std::size_t kBankFutureBytes = 128;  // version 2 takes 4 of them for the current program

// Shows an ID in hex and, when all four bytes are printable ASCII, also as its four letters:
// 0x43636E4B gives "0x43636E4B 'CcnK'", while 0x00000001 gives "0x00000001" alone. Only the low 32
// bits of the argument count.
std::string id_text(std::int64_t id) {
    char text[64];
    auto const u = static_cast<std::uint32_t>(id);
    std::snprintf(text, sizeof text, "0x%08X", u);
    std::string out = text;
    char letters[5] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u), 0};
    if (std::all_of(letters, letters + 4, [](char c) { return c >= 0x20 && c < 0x7F; })) {
        out += std::string(" '") + letters + "'";
    }
    return out;
}

// Big-endian writer and reader of the container.
class BigEndianOut {
public:
    // Most significant byte first.
    void i32(std::int32_t x) {
        auto const u = static_cast<std::uint32_t>(x);
        for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    // Stores the float's bit pattern, so the value comes back exactly, NaN included.
    void f32(float x) { i32(std::bit_cast<std::int32_t>(x)); }
    // Fills exactly `size` bytes, copying at most size - 1 characters and padding with zeros: a
    // 30-character name in a 28-byte field keeps its first 27 and a terminating NUL.
    void text(std::string const& s, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(i + 1 < size && i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
    void raw(std::vector<std::uint8_t> const& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }

    std::vector<std::uint8_t> bytes;
};

// Reads that layout from a borrowed vector, which must outlive the reader. Each read checks the
// length first and throws a Failure naming `what`, such as "the preset file ends inside its
// program name".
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
    // Consumes the whole field but ends the string at the first NUL; a field without one gives all
    // `size` characters.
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

// Sizes and counts are signed 32-bit fields, so anything above 0x7FFFFFFF is refused instead of
// being written as a negative number.
std::int32_t size_field(std::size_t size) {
    if (size > 0x7FFFFFFF) throw Failure("the preset is too large for the container");
    return static_cast<std::int32_t>(size);
}

// One fxProgram record (header included) of parameter values.
void write_params_program(BigEndianOut& out, PresetFile const& p, PresetFile::Program const& program) {
    BigEndianOut body;
    body.i32(kFxCk);
    // Each program record in a bank has format version 1 and repeats the bank's plug-in ID and
    // version.
    body.i32(1);
    body.i32(p.fx_id);
    body.i32(p.fx_version);
    body.i32(size_field(program.params.size()));
    body.text(program.name, kProgramNameBytes);
    for (float v : program.params) body.f32(v);
    // The size field counts the body only, not the 'CcnK' tag or the size field itself, which is
    // why the body is built first.
    out.i32(kCcnK);
    out.i32(size_field(body.bytes.size()));
    out.raw(body.bytes);
}

// Reads one program record of a parameter bank. The size and version fields are read past without
// checks, but the ID must equal the bank's `expected_id`.
PresetFile::Program read_params_program(BigEndianIn& in, std::int32_t expected_id) {
    if (in.i32("program header") != kCcnK) throw Failure("a program in the bank lacks its 'CcnK' header");
    in.i32("program size");
    if (in.i32("program header") != kFxCk) throw Failure("a program in the bank is not a parameter program");
    in.i32("program header");
    if (in.i32("program header") != expected_id) throw Failure("a program in the bank belongs to another plug-in");
    in.i32("program header");
    std::int32_t const count = in.i32("program header");
    // Bounds the count by the bytes left, at 4 per value, before the loop, so a corrupt count
    // cannot ask for billions of values.
    if (count < 0 || static_cast<std::size_t>(count) > in.left() / 4) throw Failure("a program in the bank is malformed");
    PresetFile::Program program;
    program.name = in.text(kProgramNameBytes, "program name");
    for (std::int32_t i = 0; i < count; ++i) program.params.push_back(in.f32("parameter values"));
    return program;
}

// Ten significant digits: 0.1 prints as "0.1" and 1e-12 as "1e-12".
std::string format_number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}

// Names the value kinds parse_chunk accepts: the same tags, with payloads of 8, 1 and 4 bytes.
char const* kind_name(std::uint8_t kind) {
    switch (kind) {
        case 0x01: return "double";
        case 0x08: return "bool";
        case 0x10: return "int";
        default: return "?";
    }
}

// Reads the whole file into memory; a failed open reports the system's reason through errno.
std::vector<std::uint8_t> read_all(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw Failure("cannot read " + path);
    return bytes;
}

// Compares the doubles exactly, but counts two NaNs as equal, so a value stored as NaN is not
// reported as different.
bool same_value(ChunkValue const& a, ChunkValue const& b) {
    return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
}

}  // namespace

// Picks the container by suffix alone, ignoring case: "Lead.FXB" is fxb, and any other name,
// including one without a suffix, is raw.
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

// The header decides, not the suffix: a file beginning with 'CcnK' is read as a container even
// when it is named as raw, while an .fxp or .fxb file without that tag fails.
PresetFile decode_preset(std::vector<std::uint8_t> const& bytes, Container container) {
    PresetFile p;
    BigEndianIn in(bytes);
    bool const has_container = bytes.size() >= 4 && bytes[0] == 'C' && bytes[1] == 'c' && bytes[2] == 'n' && bytes[3] == 'K';
    if (!has_container) {
        if (container != Container::raw) throw Failure("not an .fxp/.fxb preset: it lacks the 'CcnK' header");
        p.container = Container::raw;
        p.chunk = bytes;
        if (bytes.empty()) throw Failure("the preset file is empty");
        auto const parsed = parse_chunk(bytes);
        // A raw file's kind comes from its contents: a chunk in the suite's format with exactly
        // one program is a program, and anything else, including a chunk in an unknown format, is
        // a bank.
        p.kind = parsed && parsed->programs.size() == 1 ? ChunkKind::program : ChunkKind::bank;
        return p;
    }
    // The 'CcnK' tag and the byte size; the size is not checked against the file's length.
    in.i32("header");
    in.i32("header");
    std::int32_t const magic = in.i32("header");
    p.format_version = in.i32("header");
    p.fx_id = in.i32("header");
    p.fx_version = in.i32("header");
    p.count = in.i32("header");
    // FxCk and FPCh are programs with a 28-byte name; FxBk and FBCh are banks with a 128-byte
    // reserved block. The chunk forms then give a size and that many bytes; the parameter forms
    // give `count` floats or `count` program records.
    if (magic == kFxCk || magic == kFPCh) {
        p.container = Container::fxp;
        p.kind = ChunkKind::program;
        p.program_name = in.text(kProgramNameBytes, "program name");
        if (magic == kFPCh) {
            std::int32_t const size = in.i32("chunk size");
            // The size is checked against the bytes left before copying, so a wrong size fails
            // with this message rather than inside the reader.
            if (size < 0 || static_cast<std::size_t>(size) > in.left()) throw Failure("the preset's chunk size is wrong");
            p.chunk = in.raw(static_cast<std::size_t>(size), "chunk");
        } else {
            p.opaque = false;
            if (p.count < 0 || static_cast<std::size_t>(p.count) > in.left() / 4) throw Failure("the preset's parameter count is wrong");
            PresetFile::Program program{p.program_name, {}};
            for (std::int32_t i = 0; i < p.count; ++i) program.params.push_back(in.f32("parameter values"));
            p.programs.push_back(std::move(program));
        }
    } else if (magic == kFxBk || magic == kFBCh) {
        p.container = Container::fxb;
        p.kind = ChunkKind::bank;
        // Version 2 banks keep the current program in the first 4 reserved bytes; for version 1
        // banks current_program is not set here.
        if (p.format_version >= 2) {
            p.current_program = in.i32("bank header");
            in.skip(kBankFutureBytes - 4, "bank header");
        } else {
            in.skip(kBankFutureBytes, "bank header");
        }
        if (magic == kFBCh) {
            std::int32_t const size = in.i32("chunk size");
            if (size < 0 || static_cast<std::size_t>(size) > in.left()) throw Failure("the preset's chunk size is wrong");
            p.chunk = in.raw(static_cast<std::size_t>(size), "chunk");
        } else {
            p.opaque = false;
            // Caps a bank at 65536 programs before reading any of them.
            if (p.count < 0 || p.count > 1 << 16) throw Failure("the bank's program count is wrong");
            for (std::int32_t i = 0; i < p.count; ++i) p.programs.push_back(read_params_program(in, p.fx_id));
        }
    } else {
        throw Failure("unknown preset kind " + id_text(magic) + " (expected FxCk, FPCh, FxBk or FBCh)");
    }
    return p;
}

// Messages from read_all start with "cannot read" and already name the path, so they pass
// unchanged. Every other Failure gets the path as a prefix, as in "x.fxp: the preset file ends
// inside its program name".
PresetFile read_preset_file(std::string const& path) {
    try {
        return decode_preset(read_all(path), container_for_path(path));
    } catch (Failure const& e) {
        std::string const what = e.what();
        if (what.rfind("cannot read", 0) == 0) throw;
        throw Failure(path + ": " + what);
    }
}

// Writes an fxp as version 1 and an fxb always as version 2, so a bank read from a version 1 file
// is written back with its current program stored.
std::vector<std::uint8_t> encode_preset(PresetFile const& p) {
    // A raw preset is its chunk bytes, unchanged.
    if (p.container == Container::raw) return p.chunk;
    BigEndianOut body;
    if (p.container == Container::fxp) {
        body.i32(p.opaque ? kFPCh : kFxCk);
        body.i32(1);
        body.i32(p.fx_id);
        body.i32(p.fx_version);
        body.i32(p.count);
        body.text(p.program_name, kProgramNameBytes);
        if (p.opaque) {
            body.i32(size_field(p.chunk.size()));
            body.raw(p.chunk);
        } else {
            // A parameter program writes the first program's values; at() throws std::out_of_range
            // when there is none.
            for (float v : p.programs.at(0).params) body.f32(v);
        }
    } else {
        body.i32(p.opaque ? kFBCh : kFxBk);
        body.i32(2);
        body.i32(p.fx_id);
        body.i32(p.fx_version);
        // A parameter bank's count is the number of programs it writes, while a chunk bank keeps
        // the count captured from the plug-in.
        body.i32(p.opaque ? p.count : size_field(p.programs.size()));
        // A negative current program is stored as 0.
        body.i32(p.current_program < 0 ? 0 : p.current_program);
        body.zeros(kBankFutureBytes - 4);
        if (p.opaque) {
            body.i32(size_field(p.chunk.size()));
            body.raw(p.chunk);
        } else {
            for (auto const& program : p.programs) write_params_program(body, p, program);
        }
    }
    // The outer header wraps the body, and its size again leaves out the 8 bytes of tag and size.
    BigEndianOut out;
    out.i32(kCcnK);
    out.i32(size_field(body.bytes.size()));
    out.raw(body.bytes);
    return out.bytes;
}

// Truncates any existing file. The check after close also catches write errors that only show up
// when the data is flushed.
void write_preset_file(std::string const& path, PresetFile const& preset) {
    auto const bytes = encode_preset(preset);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw Failure("cannot write " + path);
}

PresetFile capture_preset(host::Instance& instance, Container container, ChunkKind kind) {
    CrashScope scope("reading the plug-in's state");
    PresetFile p;
    p.container = container;
    p.kind = container == Container::fxp ? ChunkKind::program : container == Container::fxb ? ChunkKind::bank : kind;
    p.fx_id = instance.unique_id();
    p.fx_version = instance.effect()->version;
    p.program_name = instance.program_name();
    // Whether the state is saved as a chunk follows the plug-in's effFlagsProgramChunks flag, not
    // the container.
    p.opaque = (instance.flags() & vst::effFlagsProgramChunks) != 0;
    // For a program the count is the number of parameters, for a bank the number of programs,
    // which is what the fxp and fxb count fields hold.
    p.count = p.kind == ChunkKind::program ? instance.num_params() : instance.num_programs();
    p.current_program = instance.get_program();
    if (p.opaque) {
        p.chunk = instance.get_chunk(p.kind == ChunkKind::program);
        if (p.chunk.empty()) throw Failure("the plug-in gave an empty chunk");
        return p;
    }
    // A raw file has no place for parameter values, so a plug-in without chunks cannot be saved
    // raw.
    if (container == Container::raw) {
        throw Failure("the plug-in keeps no chunk (only parameter values): save it as .fxp or .fxb");
    }
    auto const read_program = [&] {
        PresetFile::Program program{instance.program_name(), {}};
        for (int i = 0; i < instance.num_params(); ++i) program.params.push_back(instance.get_parameter(i));
        return program;
    };
    if (p.kind == ChunkKind::program) {
        p.programs.push_back(read_program());
    } else {
        // Reading a bank of values means selecting each program in turn, so the program selected
        // before is put back afterwards. current_program was recorded before the loop changed it.
        int const current = instance.get_program();
        for (int i = 0; i < instance.num_programs(); ++i) {
            instance.set_program(i);
            p.programs.push_back(read_program());
        }
        instance.set_program(current);
    }
    return p;
}

// Refuses a preset made for another plug-in before changing the instance. For fxp and fxb the
// container's ID is checked; for a chunk in the suite's format the ID inside the chunk is checked
// too, and that is the only ID a raw file carries.
void apply_preset(host::Instance& instance, PresetFile const& p) {
    CrashScope scope("loading a preset into the plug-in");
    std::string const name = instance.effect_name();
    auto const other_plugin = [&](std::int64_t id) {
        return Failure("the preset belongs to the plug-in with ID " + id_text(id) + ", not to " + name + " (ID " +
                       id_text(instance.unique_id()) + ")");
    };
    if (p.container != Container::raw && p.fx_id != instance.unique_id()) throw other_plugin(p.fx_id);
    if (p.opaque) {
        // A chunk cannot be loaded into a plug-in that keeps its state as parameter values.
        if ((instance.flags() & vst::effFlagsProgramChunks) == 0) {
            throw Failure("the preset holds a chunk, but " + name + " keeps no chunks");
        }
        if (auto const parsed = parse_chunk(p.chunk); parsed && parsed->plugin_id != static_cast<std::uint32_t>(instance.unique_id())) {
            throw other_plugin(static_cast<std::int64_t>(parsed->plugin_id));
        }
        instance.set_chunk(p.chunk, p.kind == ChunkKind::program);
        // Selects the bank's stored program again when the file names one that the plug-in has.
        if (p.container == Container::fxb && p.current_program >= 0 && p.current_program < instance.num_programs()) {
            instance.set_program(p.current_program);
        }
        return;
    }
    // Each program must hold exactly one value per parameter; its name is set before its values.
    auto const load_program = [&](PresetFile::Program const& program) {
        if (static_cast<int>(program.params.size()) != instance.num_params()) {
            throw Failure("the preset holds " + std::to_string(program.params.size()) + " parameter values; " + name +
                          " has " + std::to_string(instance.num_params()) + " parameters");
        }
        instance.set_program_name(program.name);
        for (int i = 0; i < instance.num_params(); ++i) {
            instance.set_parameter(i, program.params[static_cast<std::size_t>(i)]);
        }
    };
    if (p.kind == ChunkKind::program) {
        load_program(p.programs.at(0));
        return;
    }
    // A bank with more programs than the plug-in fails before anything is loaded. A smaller bank
    // fills programs 0 to size - 1 and leaves the others as they were.
    if (static_cast<int>(p.programs.size()) > instance.num_programs()) {
        throw Failure("the bank holds " + std::to_string(p.programs.size()) + " programs; " + name + " has " +
                      std::to_string(instance.num_programs()));
    }
    for (std::size_t i = 0; i < p.programs.size(); ++i) {
        instance.set_program(static_cast<int>(i));
        load_program(p.programs[i]);
    }
    // Ends on the file's current program when it is in range, else on program 0.
    instance.set_program(p.current_program >= 0 && p.current_program < instance.num_programs() ? p.current_program : 0);
}

// Compares the plug-in's current chunk with the file's by program index and value key, and returns
// one line per difference, or nothing when they match. Presets of parameter values are not
// checked, and values the plug-in has beyond those in the file are not reported.
std::vector<std::string> verify_preset(host::Instance& instance, PresetFile const& p) {
    std::vector<std::string> problems;
    if (!p.opaque) return problems;
    auto const wanted = parse_chunk(p.chunk);
    if (!wanted) {
        // Not our format. If the plug-in speaks our format, the file is not one of its presets;
        // otherwise it is another vendor's chunk and there is nothing to compare against.
        if (parse_chunk(instance.get_chunk(p.kind == ChunkKind::program))) {
            problems.push_back("the file does not hold a chunk of " + instance.effect_name() + "'s format");
        }
        return problems;
    }
    // A file chunk that parsed only in part is still compared as far as it goes, with its problem
    // listed first.
    if (!wanted->problem.empty()) problems.push_back("the chunk in the file is malformed: " + wanted->problem);
    std::vector<std::uint8_t> const now_bytes = instance.get_chunk(p.kind == ChunkKind::program);
    auto const now = parse_chunk(now_bytes);
    if (!now) {
        problems.push_back("the plug-in no longer gives a chunk of its own format");
        return problems;
    }
    // Programs are paired by index up to the shorter list; within a program, values are matched by
    // key whatever their order.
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
                problems.push_back(where + ": the value keyed " + std::to_string(wv.key) + " is " +
                                   format_number(it->number) + ", not " + format_number(wv.number) + " as in the file");
            }
        }
    }
    return problems;
}

// Reads the suite's chunk: a 16-byte header (magic, an 8-byte plug-in ID at byte 4, a version at
// byte 12), then records tagged 0x03, each a NUL-terminated name followed by values (kind byte,
// 4-byte key, payload) up to a 0x00 kind, and finally a 0x00 tag. Only a short or wrong header
// gives nullopt. A chunk that breaks later returns what was read, including the unfinished
// program, with `problem` set.
std::optional<ParsedChunk> parse_chunk(std::span<std::uint8_t const> bytes) {
    std::size_t pos = 0;
    // Returns the next n bytes, or nullopt when fewer are left. pos never passes the end, so the
    // subtraction cannot wrap.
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
    if (bytes.size() < 16 || u32(bytes.subspan(0, 4)) != kChunkMagic) return std::nullopt;
    ParsedChunk c;
    std::memcpy(&c.plugin_id, bytes.data() + 4, 8);
    c.version = u32(bytes.subspan(12, 4));
    pos = 16;
    for (;;) {
        auto const tag = take(1);
        if (!tag) {
            c.problem = "it ends without its end byte";
            return c;
        }
        // For example, after the header the bytes 03 41 00 08 k k k k 01 00 00 give one program
        // "A" holding a bool of 1.0 under key kkkk, with ended set and no problem.
        if ((*tag)[0] == 0x00) {
            c.ended = true;
            if (pos != bytes.size()) c.problem = std::to_string(bytes.size() - pos) + " bytes follow the end byte";
            return c;
        }
        if ((*tag)[0] != 0x03) {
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
        // Steps past the name's NUL.
        ++pos;
        for (;;) {
            auto const kind = take(1);
            // Records where the chunk was cut off and keeps the program read so far, so callers
            // still see its earlier values.
            auto const cut = [&] {
                c.problem = "it ends inside program " + std::to_string(c.programs.size());
                c.programs.push_back(std::move(program));
            };
            if (!kind) {
                cut();
                return c;
            }
            if ((*kind)[0] == 0x00) break;
            auto const key = take(4);
            if (!key) {
                cut();
                return c;
            }
            ChunkValue v{(*kind)[0], u32(*key), 0.0};
            // A double takes 8 bytes, an int32 4 and a bool 1. Any other kind stops parsing,
            // because its size is unknown.
            std::size_t const size = v.kind == 0x01 ? 8 : v.kind == 0x10 ? 4 : v.kind == 0x08 ? 1 : 0;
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
            if (v.kind == 0x01) {
                double d = 0.0;
                std::memcpy(&d, payload->data(), 8);
                v.number = d;
            } else if (v.kind == 0x10) {
                std::int32_t i = 0;
                std::memcpy(&i, payload->data(), 4);
                v.number = i;
            } else {
                // Any nonzero bool byte counts as 1.
                v.number = (*payload)[0] != 0 ? 1.0 : 0.0;
            }
            program.values.push_back(v);
        }
        c.programs.push_back(std::move(program));
    }
}

// Maps chunk keys to parameter indexes by experiment: each parameter is moved to the other side of
// 0.5, and the keys whose values change in the program chunk become its candidates. Returns (key,
// index) pairs sorted by key, or nothing for a plug-in without chunks or one whose chunk is not in
// the suite's format.
std::vector<std::pair<std::uint32_t, int>> chunk_keys(host::Instance& instance) {
    std::vector<std::pair<std::uint32_t, int>> result;
    if ((instance.flags() & vst::effFlagsProgramChunks) == 0) return result;
    CrashScope scope("probing the plug-in's chunk keys");
    std::vector<std::uint8_t> const baseline = instance.get_chunk(true);
    auto const base = parse_chunk(baseline);
    if (!base || base->programs.empty()) return result;
    auto const values_of = [](ParsedChunk const& c) {
        std::map<std::uint32_t, double> m;
        for (auto const& v : c.programs.front().values) m[v.key] = v.number;
        return m;
    };
    auto const before = values_of(*base);

    int const count = instance.num_params();
    std::vector<std::vector<std::uint32_t>> candidates(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        float const n = instance.get_parameter(i);
        // Values below 0.5 go to 1 and the others to 0, so every parameter moves at least halfway
        // across its range.
        instance.set_parameter(i, n < 0.5f ? 1.0f : 0.0f);
        auto const probe = parse_chunk(instance.get_chunk(true));
        if (probe && !probe->programs.empty()) {
            for (auto const& [key, value] : values_of(*probe)) {
                // A key that is new or whose value differs becomes a candidate; keys that did not
                // change do not.
                auto const it = before.find(key);
                if (it == before.end() || it->second != value) candidates[static_cast<std::size_t>(i)].push_back(key);
            }
        }
        instance.set_chunk(baseline, true);  // undoes linked changes too
    }
    // A parameter that moves others with it (a linked pair) shows several keys: settle the
    // unambiguous ones first, then give each the lowest key not yet taken (its own key when
    // identifiers follow the table order).
    std::vector<bool> done(static_cast<std::size_t>(count), false);
    std::vector<std::uint32_t> taken;
    // For example, with candidates {0}, {1, 2} and {2}: the first pass gives 0 to parameter 0 and
    // 2 to parameter 2, the second removes 2 from {1, 2} and gives 1 to parameter 1, and the third
    // finds nothing and ends.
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
    // A parameter still left with several candidates takes its own index as its key when that is
    // among them, else its smallest candidate. A parameter that changed no key gets no entry.
    for (int i = 0; i < count; ++i) {
        auto& cand = candidates[static_cast<std::size_t>(i)];
        if (done[static_cast<std::size_t>(i)] || cand.empty()) continue;
        std::uint32_t const preferred = std::find(cand.begin(), cand.end(), static_cast<std::uint32_t>(i)) != cand.end()
                                            ? static_cast<std::uint32_t>(i)
                                            : *std::min_element(cand.begin(), cand.end());
        result.emplace_back(preferred, i);
        taken.push_back(preferred);
    }
    // Sorted by key, then by index.
    std::sort(result.begin(), result.end());
    return result;
}

// Writes a readable report of the file and names its parameters from the instance. A chunk in the
// suite's format is listed value by value; any other chunk is shown as a hex dump.
std::string describe_preset(host::Instance& instance, PresetFile const& p) {
    std::ostringstream out;
    std::string const name = instance.effect_name();
    switch (p.container) {
        case Container::raw:
            out << "file: the plug-in's " << (p.kind == ChunkKind::program ? "program" : "bank") << " chunk, "
                << p.chunk.size() << " bytes\n";
            break;
        case Container::fxp:
        case Container::fxb: {
            bool const fxp = p.container == Container::fxp;
            out << "file: " << (fxp ? "fxp program" : "fxb bank") << " (format version " << p.format_version << "), "
                << (p.opaque ? "the plug-in's chunk" : "parameter values") << "\n";
            // States whether the file's ID matches this plug-in, and shows the plug-in's own ID
            // when it does not.
            out << "plug-in ID: " << id_text(p.fx_id)
                << (p.fx_id == instance.unique_id() ? " (" + name + ")" : " (not " + name + ", which is " + id_text(instance.unique_id()) + ")")
                << ", plug-in version " << p.fx_version << "\n";
            if (fxp) {
                out << "program name: " << quoted(p.program_name) << "\n" << "parameters: " << p.count << "\n";
            } else {
                out << "programs: " << p.count;
                if (p.current_program >= 0) out << ", current " << p.current_program;
                out << "\n";
            }
            break;
        }
    }
    if (!p.opaque) {
        std::vector<std::string> names;
        // Values are named by their position in the plug-in's parameter list; positions beyond its
        // parameters show '?'.
        for (int i = 0; i < instance.num_params(); ++i) names.push_back(instance.param_name(i));
        for (std::size_t k = 0; k < p.programs.size(); ++k) {
            out << "program " << k << " " << quoted(p.programs[k].name) << "\n";
            for (std::size_t i = 0; i < p.programs[k].params.size(); ++i) {
                char line[160];
                std::snprintf(line, sizeof line, "  %3zu  %-24s %.8g\n", i, i < names.size() ? names[i].c_str() : "?",
                              static_cast<double>(p.programs[k].params[i]));
                out << line;
            }
        }
        return out.str();
    }

    auto const parsed = parse_chunk(p.chunk);
    if (!parsed) {
        out << "chunk: " << p.chunk.size() << " bytes in a format of the plug-in's own; the first bytes:\n";
        // The dump stops after 256 bytes, printed 16 to a line after a hex offset.
        std::size_t const shown = std::min<std::size_t>(p.chunk.size(), 256);
        for (std::size_t i = 0; i < shown; i += 16) {
            char line[128];
            int n = std::snprintf(line, sizeof line, "  %06zx ", i);
            std::string ascii;
            for (std::size_t j = i; j < i + 16 && j < shown; ++j) {
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", p.chunk[j]);
                char const c = static_cast<char>(p.chunk[j]);
                ascii.push_back(c >= 0x20 && c < 0x7F ? c : '.');
            }
            // Every line is padded to 58 columns, one more than a full line, so the ASCII column
            // of a short last line lines up with the lines above.
            out << line << std::string(static_cast<std::size_t>(std::max(0, 58 - n)), ' ') << "  " << ascii << "\n";
        }
        if (shown < p.chunk.size()) out << "  ... " << p.chunk.size() - shown << " more bytes\n";
        return out.str();
    }

    // chunk_keys probes the live plug-in, changing its parameters and then putting its chunk back.
    // The names therefore show how this instance keys its values; keys it did not find show '?'
    // and no unit.
    auto const keys = chunk_keys(instance);
    std::vector<std::string> labels;
    out << "chunk: " << p.chunk.size() << " bytes, plug-in ID " << id_text(static_cast<std::int64_t>(parsed->plugin_id))
        << (parsed->plugin_id == static_cast<std::uint32_t>(instance.unique_id()) ? " (" + name + ")" : " (not " + name + ")")
        << ", format version " << parsed->version << ", " << parsed->programs.size()
        << (parsed->programs.size() == 1 ? " program" : " programs") << "\n";
    for (std::size_t k = 0; k < parsed->programs.size(); ++k) {
        auto const& program = parsed->programs[k];
        out << "program " << k << " " << quoted(program.name) << "\n";
        for (auto const& v : program.values) {
            auto const it = std::find_if(keys.begin(), keys.end(), [&](auto const& kv) { return kv.first == v.key; });
            std::string param = "?";
            std::string label;
            if (it != keys.end()) {
                param = instance.param_name(it->second);
                label = instance.param_label(it->second);
            }
            char line[200];
            std::snprintf(line, sizeof line, "  key %-3u %-20s %-6s %s%s%s\n", v.key, param.c_str(), kind_name(v.kind),
                          format_number(v.number).c_str(), label.empty() ? "" : " ", label.c_str());
            out << line;
        }
    }
    // A chunk that parsed only in part is listed as far as it goes, followed by its problem.
    if (!parsed->problem.empty()) out << "malformed: " << parsed->problem << "\n";
    return out.str();
}

}  // namespace zem::cli
