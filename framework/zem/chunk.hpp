// The state chunk: header, program records with typed values keyed by parameter
// identifier, end byte. All numbers little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>

#include "zem/program.hpp"

namespace zem::chunk {

inline constexpr std::uint32_t magic = 0x2A436061;
inline constexpr std::uint8_t record_program = 0x03;
inline constexpr std::uint8_t record_end = 0x00;
inline constexpr std::uint8_t kind_double = 0x01;
inline constexpr std::uint8_t kind_bool = 0x08;
inline constexpr std::uint8_t kind_int = 0x10;

class FormatError : public std::runtime_error {
public:
    FormatError() : std::runtime_error("ZEM chunk: malformed") {}
};

using InputStream = boost::iostreams::stream<boost::iostreams::array_source>;

class Writer {
public:
    explicit Writer(std::uint32_t unique_id) {
        put<std::uint32_t>(magic);
        put<std::uint64_t>(unique_id);
        put<std::uint32_t>(0);  // version
    }

    void program(Program const& p) {
        put<std::uint8_t>(record_program);
        bytes.append(p.name);
        put<std::uint8_t>(0);
        for (auto const& [key, v] : p.values) {
            switch (v.tag()) {
            case value_variant::kind::boolean:
                put<std::uint8_t>(kind_bool);
                put<std::uint32_t>(key);
                put<std::uint8_t>(v.as_bool() ? 1 : 0);
                break;
            case value_variant::kind::integer:
                put<std::uint8_t>(kind_int);
                put<std::uint32_t>(key);
                put<std::int32_t>(v.as_int());
                break;
            case value_variant::kind::real:
                put<std::uint8_t>(kind_double);
                put<std::uint32_t>(key);
                put<double>(v.as_double());
                break;
            }
        }
        put<std::uint8_t>(0);
    }

    std::string finish() && {
        put<std::uint8_t>(record_end);
        return std::move(bytes);
    }

private:
    std::string bytes;

    // x86-64 is little-endian, as the format is.
    template <class T>
    void put(T x) {
        char raw[sizeof(T)];
        std::memcpy(raw, &x, sizeof(T));
        bytes.append(raw, sizeof(T));
    }
};

// Reads one chunk from a stream over the host's bytes. Construction reads and
// checks the header. Every error is a FormatError, except a value keyed by an
// identifier the slot does not hold, which surfaces as the slot map's
// std::out_of_range.
class Parser {
public:
    std::uint32_t version = 0;

    Parser(InputStream& in, std::uint32_t unique_id) : stream(in) {
        if (get<std::uint32_t>() != magic) throw FormatError();
        if (get<std::uint64_t>() != unique_id) throw FormatError();
        version = get<std::uint32_t>();
    }

    // False at the end byte (slot untouched); true after one program record.
    bool parse_next_program(Program& slot) {
        std::uint8_t const tag = get<std::uint8_t>();
        if (tag == record_end) return false;
        if (tag != record_program) throw FormatError();

        std::string name;
        for (;;) {
            int const c = stream.get();
            if (c == std::char_traits<char>::eof()) {
                slot.name = std::move(name);  // what was there is kept
                throw FormatError();
            }
            if (c == 0) break;
            name.push_back(static_cast<char>(c));
        }
        slot.name = std::move(name);

        for (;;) {
            std::uint8_t const kind = get<std::uint8_t>();
            if (kind == 0) return true;
            std::uint32_t const key = get<std::uint32_t>();
            if (kind != kind_bool && kind != kind_int && kind != kind_double) throw FormatError();
            value_variant& entry = slot.values.at(key);
            switch (kind) {
            case kind_bool: entry = value_variant(get<std::uint8_t>() != 0); break;
            case kind_int: entry = value_variant(get<std::int32_t>()); break;
            default: entry = value_variant(get<double>()); break;
            }
        }
    }

private:
    InputStream& stream;

    template <class T>
    T get() {
        char raw[sizeof(T)];
        stream.read(raw, sizeof(T));
        if (!stream || stream.gcount() != static_cast<std::streamsize>(sizeof(T))) throw FormatError();
        T x;
        std::memcpy(&x, raw, sizeof(T));
        return x;
    }
};

}  // namespace zem::chunk
