// The tolerant chunk reader: what it reads from well-formed chunks, and where and
// why it stops on broken ones, keeping everything before that point.
#include "zem/host/chunk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zem::host::ChunkKind;
using zem::host::ChunkReading;
using zem::host::ChunkValue;
using zem::host::read_chunk;

// Builds chunk byte streams in native byte order. The header is a 4-byte magic, an 8-byte id and a
// 4-byte version, 16 bytes in all.
class Bytes {
public:
    Bytes& header(std::uint64_t id = 0xB493FA0A, std::uint32_t version = 0, std::uint32_t magic = 0x2A436061) {
        put(magic);
        put(id);
        put(version);
        return *this;
    }
    // A program record is the byte 0x03, the name, then a terminating NUL.
    Bytes& program(std::string const& name) {
        b.push_back(0x03);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0x00);
        return *this;
    }
    // A value record is a kind byte, a 4-byte key and a payload. The payload is 8 bytes for real,
    // 4 for integer and 1 for boolean, so the records take 13, 9 and 6 bytes.
    Bytes& real(std::uint32_t key, double v) { return value(0x01, key, v); }
    Bytes& integer(std::uint32_t key, std::int32_t v) { return value(0x10, key, v); }
    Bytes& boolean(std::uint32_t key, std::uint8_t v) { return value(0x08, key, v); }
    // Adds one raw byte: an end marker or a deliberately bad byte.
    Bytes& byte(std::uint8_t x) {
        b.push_back(x);
        return *this;
    }
    // Drops the last n bytes to simulate a truncated chunk. n must not exceed the current size.
    Bytes& cut(std::size_t n) {
        b.resize(b.size() - n);
        return *this;
    }
    std::vector<std::uint8_t> const& get() const { return b; }
    std::size_t size() const { return b.size(); }

private:
    std::vector<std::uint8_t> b;

    template <class T>
    void put(T x) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &x, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
    }
    template <class T>
    Bytes& value(std::uint8_t kind, std::uint32_t key, T v) {
        b.push_back(kind);
        put(key);
        put(v);
        return *this;
    }
};

// A zero byte ends a program's values, and a second zero ends the chunk. A clean read stops
// exactly at the last byte. The boolean payload 7 is kept as 7.0, not reduced to 1.
TEST(ChunkReader, ReadsEveryKindExactly) {
    Bytes const bytes = Bytes()
                            .header(0x1122334455667788u, 7)
                            .program("First")
                            .real(2, -1234.5678)
                            .integer(16, -5)
                            .boolean(4, 7)
                            .byte(0)
                            .program("")
                            .real(0, 0.25)
                            .byte(0)
                            .byte(0);
    ChunkReading const r = read_chunk(bytes.get());
    EXPECT_TRUE(r.clean()) << r.problem;
    EXPECT_TRUE(r.has_header);
    EXPECT_EQ(r.unique_id, 0x1122334455667788u);
    EXPECT_EQ(r.version, 7u);
    EXPECT_EQ(r.stopped_at, bytes.size());
    ASSERT_EQ(r.programs.size(), 2u);
    EXPECT_EQ(r.programs[0].name, "First");
    EXPECT_TRUE(r.programs[0].complete);
    EXPECT_EQ(r.programs[0].values, (std::vector<ChunkValue>{{2, ChunkKind::real, -1234.5678},
                                                             {16, ChunkKind::integer, -5.0},
                                                             {4, ChunkKind::boolean, 7.0}}));
    EXPECT_EQ(r.programs[1].name, "");
    EXPECT_EQ(r.programs[1].values, (std::vector<ChunkValue>{{0, ChunkKind::real, 0.25}}));
}

// Key 3 appears twice. find returns the later value, 9, and returns null for a key that never
// appears.
TEST(ChunkReader, FindGivesTheLastValueUnderAKey) {
    Bytes const bytes = Bytes().header().program("p").integer(3, 1).real(5, 2.0).integer(3, 9).byte(0).byte(0);
    ChunkReading const r = read_chunk(bytes.get());
    ASSERT_EQ(r.programs.size(), 1u);
    ASSERT_NE(r.programs[0].find(3), nullptr);
    EXPECT_EQ(r.programs[0].find(3)->number, 9.0);
    EXPECT_EQ(r.programs[0].find(5)->kind, ChunkKind::real);
    EXPECT_EQ(r.programs[0].find(4), nullptr);
}

struct Broken {
    char const* name;
    Bytes bytes;
    bool has_header;
    bool ended;
    std::size_t programs;          // read, the last one perhaps cut short
    std::size_t values_of_last;    // values of the last program read
    bool last_complete;
    std::size_t stopped_at;
    char const* problem;           // a part of the reason given
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(Broken const& c, std::ostream* out) { *out << c.name; }

class ChunkReaderStops : public ::testing::TestWithParam<Broken> {};

// The cases' offsets are traced here. "NoEndAfterAProgram" stops at 16 + 3 + 13 + 1 = 33.
// "UnknownRecord" meets 0x04 at 16 + 3 + 9 + 1 = 29. "NameWithoutItsNul" stops at 16 + 4 = 20. A
// cut value stops at its own start: 32 for the second double and 28 for the int. In
// "CutBeforeTheValuesEnd", the 0x03 at byte 19 is read as a value kind, leaving program "p"
// incomplete.
TEST_P(ChunkReaderStops, KeepsWhatCameBeforeAndSaysWhereAndWhy) {
    Broken const& c = GetParam();
    ChunkReading const r = read_chunk(c.bytes.get());
    EXPECT_FALSE(r.clean());
    EXPECT_EQ(r.has_header, c.has_header);
    EXPECT_EQ(r.ended, c.ended);
    ASSERT_EQ(r.programs.size(), c.programs);
    if (c.programs > 0) {
        EXPECT_EQ(r.programs.back().values.size(), c.values_of_last);
        EXPECT_EQ(r.programs.back().complete, c.last_complete);
    }
    EXPECT_EQ(r.stopped_at, c.stopped_at);
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
}

// Offsets: the header is 16 bytes, "\x03p\0" 3 more, a double value 13, an int 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkReaderStops,
    ::testing::Values(
        Broken{"Empty", Bytes(), false, false, 0, 0, false, 0, "shorter than the 16-byte header"},
        Broken{"ShortHeader", Bytes().header().cut(1), false, false, 0, 0, false, 0, "only 15 bytes"},
        Broken{"OtherMagic", Bytes().header(1, 0, 0x12345678).byte(0), false, false, 0, 0, false, 0,
               "0x12345678"},
        Broken{"NoEndByte", Bytes().header(), true, false, 0, 0, false, 16, "without its end byte"},
        Broken{"NoEndAfterAProgram", Bytes().header().program("p").real(1, 1.0).byte(0), true, false, 1, 1, true, 33,
               "without its end byte"},
        Broken{"BytesAfterTheEnd", Bytes().header().program("p").byte(0).byte(0).byte(9).byte(9), true, true, 1, 0,
               true, 21, "2 bytes follow the end byte"},
        Broken{"UnknownRecord", Bytes().header().program("p").integer(1, 2).byte(0).byte(0x04).program("q"), true,
               false, 1, 1, true, 29, "unknown record 0x04 at byte 29"},
        Broken{"NameWithoutItsNul", Bytes().header().program("abc").cut(1), true, false, 1, 0, false, 20,
               "inside the name of program 0"},
        Broken{"UnknownKind", Bytes().header().program("p").real(1, 1.0).byte(0x02).byte(0).byte(0), true, false, 1,
               1, false, 32, "unknown value kind 0x02 at byte 32"},
        Broken{"CutInsideAPayload", Bytes().header().program("p").real(1, 1.0).real(2, 2.0).cut(3), true, false, 1, 1,
               false, 32, "inside a value of program 0"},
        Broken{"CutInsideAKey", Bytes().header().program("p").integer(1, 1).byte(0x10).byte(1), true, false, 1, 1,
               false, 28, "inside a value of program 0"},
        Broken{"CutBeforeTheValuesEnd", Bytes().header().program("p").program("q").real(1, 1.0), true, false, 1, 0,
               false, 19, "unknown value kind 0x03"}),
    [](auto const& case_info) { return std::string(case_info.param.name); });

}  // namespace
