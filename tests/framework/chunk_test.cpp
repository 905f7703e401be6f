/*
 * Tests Softedge's state chunks against a byte layout written out by hand. A chunk starts with a
 * 16-byte header: a fixed 32-bit magic, a 64-bit plug-in identifier and a 32-bit version. Program
 * records follow; each opens with tag 0x03 and a zero-terminated name, holds tagged key/value
 * records and closes with a zero byte, and one more zero byte ends the chunk. A program chunk
 * carries one record and is loaded into the current slot, while a bank carries all eight slots.
 * After a load, the current slot's stored values become the live values again, so any edit that no
 * save captured is dropped.
 */
#include <ostream>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "softedge_instance.hpp"

namespace {

using namespace zem;
using test::SoftedgeTest;
using Bytes = std::vector<std::uint8_t>;

// The header must carry this identifier; the rejected cases show that all 64 bits of the field are
// compared, not just the low 32.
constexpr std::uint32_t softedge_id = 0xB493FA0A;

// Chunk bytes written out by hand, so the tests state the format independently
// of the writer.
class ChunkBuilder {
public:
    Bytes bytes;

    // The defaults give the header of a valid Softedge chunk: 4 + 8 + 4 = 16 bytes.
    static ChunkBuilder header(std::uint64_t id = softedge_id, std::uint32_t version = 0) {
        ChunkBuilder b;
        b.put<std::uint32_t>(0x2A436061).put<std::uint64_t>(id).put<std::uint32_t>(version);
        return b;
    }
    // The name is written without a length, so the zero byte after it is the only thing that marks
    // where it ends.
    ChunkBuilder& program(std::string const& name) {
        put<std::uint8_t>(0x03);
        bytes.insert(bytes.end(), name.begin(), name.end());
        return put<std::uint8_t>(0);
    }
    // A real record is tag 0x01, a 4-byte key and an 8-byte double, 13 bytes in all. An integer
    // record takes 9 bytes and a boolean record takes 6.
    ChunkBuilder& real(std::uint32_t key, double v) { return put<std::uint8_t>(0x01).put(key).put(v); }
    ChunkBuilder& integer(std::uint32_t key, std::int32_t v) { return put<std::uint8_t>(0x10).put(key).put(v); }
    ChunkBuilder& boolean(std::uint32_t key, bool v) {
        return put<std::uint8_t>(0x08).put(key).put<std::uint8_t>(v ? 1 : 0);
    }
    // Keys 0 to 3 follow the table order and take plain values (dB, %, %, dB). A fresh slot holds
    // 0, 50, 0, 0.
    ChunkBuilder& softedge_values(double gain, double knee, double asymmetry, double volume) {
        return real(0, gain).real(1, knee).real(2, asymmetry).real(3, volume);
    }
    // This is called twice at the end of a chunk: once to close the last program and once to close
    // the chunk itself.
    ChunkBuilder& end() { return put<std::uint8_t>(0); }

    // Copies the object representation as it is, so multi-byte values come out in host byte order.
    // The exact-layout test then pins that order to little-endian.
    template <class T>
    ChunkBuilder& put(T x) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &x, sizeof(T));
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
};

class ChunkTest : public SoftedgeTest {
protected:
    // Names of all slots, read without changing the current program.
    std::vector<std::string> names() {
        std::vector<std::string> all;
        // Reading a name by index leaves the current program where it is, so this can run between
        // any two steps of a test.
        for (int i = 0; i < 8; ++i) all.push_back(plugin.program_name_indexed(i));
        return all;
    }
    // Another slot's value can only be displayed by selecting it, so this helper switches to the
    // slot and then back to the one that was current.
    std::string knee_of_slot(int slot) {
        int const current = plugin.get_program();
        plugin.set_program(slot);
        std::string const text = plugin.param_display(test::softedge_knee);
        plugin.set_program(current);
        return text;
    }
};

TEST_F(ChunkTest, FreshProgramChunkHasTheExactLayout) {
    // 16 header bytes + 9 for tag, "<empty>" and terminator + 4 × 13 value bytes + 1 program end +
    // 1 chunk end = 79.
    Bytes const expected =
        ChunkBuilder::header().program("<empty>").softedge_values(0.0, 50.0, 0.0, 0.0).end().end().bytes;
    Bytes const chunk = plugin.get_chunk(true);
    ASSERT_EQ(chunk.size(), 79u);
    EXPECT_EQ(chunk, expected);
    // The magic and identifier in little-endian order, then the four zero high bytes of the
    // identifier, then the zero version, then the first program tag.
    Bytes const head{0x61, 0x60, 0x43, 0x2A, 0x0A, 0xFA, 0x93, 0xB4, 0, 0, 0, 0, 0, 0, 0, 0, 0x03};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), chunk.begin()));
}

TEST_F(ChunkTest, FreshBankHoldsAllEightSlots) {
    ChunkBuilder expected = ChunkBuilder::header();
    // Each slot takes 9 + 52 + 1 = 62 bytes, so the bank is 16 + 8 × 62 + 1 = 513 bytes.
    for (int i = 0; i < 8; ++i) expected.program("<empty>").softedge_values(0.0, 50.0, 0.0, 0.0).end();
    expected.end();
    Bytes const bank = plugin.get_chunk(false);
    EXPECT_EQ(bank.size(), 513u);
    EXPECT_EQ(bank, expected.bytes);
}

TEST_F(ChunkTest, SavedBankRestoresEveryNameAndValue) {
    for (int i = 0; i < 8; ++i) {
        plugin.set_program(i);
        plugin.set_program_name("slot " + std::to_string(i));
        // The normalized knee i/10 displays as i × 10 percent; for example, slot 3 gets 0.3 and
        // shows "30.0".
        plugin.set_parameter(test::softedge_knee, static_cast<float>(i) / 10.0f);
        plugin.get_chunk(true);  // captures the live values into slot i
    }
    // Slot 2 is current while the bank is saved; the bank does not record this, as the assertion
    // after the load shows.
    plugin.set_program(2);
    Bytes const bank = plugin.get_chunk(false);

    for (int i = 0; i < 8; ++i) {
        // Every slot is overwritten and captured, so any value that comes back later can only have
        // come from the bank.
        plugin.set_program(i);
        plugin.set_program_name("changed");
        plugin.set_parameter(test::softedge_knee, 1.0f);
        plugin.get_chunk(true);
    }
    plugin.set_program(2);
    // A live gain edit that no save captures. After the load, slot 2's stored 0 dB returns, which
    // is (0 − (−12)) / 36 = 12/36 on the −12 to 24 dB range.
    plugin.set_parameter(test::softedge_gain, 1.0f);

    EXPECT_EQ(plugin.set_chunk(bank, false), 0);
    EXPECT_EQ(plugin.get_program(), 2) << "a chunk carries no current program";
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.2f);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_gain), 12.0f / 36.0f);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(plugin.program_name_indexed(i), "slot " + std::to_string(i));
        EXPECT_EQ(knee_of_slot(i), std::to_string(i * 10) + ".0");
    }
}

TEST_F(ChunkTest, ProgramChunkGoesIntoTheCurrentSlotOfAnotherInstance) {
    plugin.set_parameter(test::softedge_asymmetry, 1.0f);
    plugin.set_program_name("bright");
    Bytes const chunk = plugin.get_chunk(true);

    // A fresh instance has its own eight default slots; only its current slot, 5, should take the
    // chunk.
    host::Instance other{test::plugin_path("Softedge")};
    other.set_program(5);
    other.set_chunk(chunk, true);
    EXPECT_EQ(other.program_name_indexed(5), "bright");
    EXPECT_EQ(other.param_display(test::softedge_asymmetry), "100.0");
    // The other slots of the receiving instance keep their defaults.
    EXPECT_EQ(other.program_name_indexed(0), "<empty>");
}

struct Rejected {
    char const* what;
    Bytes bytes;
    friend std::ostream& operator<<(std::ostream& out, Rejected const& r) { return out << r.what; }
};
// Each case hands set_chunk one damaged byte string, and every case must leave all eight slots as
// they were.
class RejectedChunks : public ChunkTest, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedChunks, StoreNothingAndRecallTheCurrentSlot) {
    plugin.set_parameter(test::softedge_knee, 0.9f);  // a live edit, never saved
    Bytes const& bytes = GetParam().bytes;
    EXPECT_EQ(plugin.set_chunk(bytes.data(), bytes.size(), false), 0);
    // Not one slot name changed, so no record of the damaged chunk was stored.
    EXPECT_EQ(names(), std::vector<std::string>(8, "<empty>"));
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f) << "live values follow the slot";
}

// Completes the given header into a well-formed one-program chunk, so the header is the only fault
// in each case.
Bytes bank_with(ChunkBuilder head) {
    return head.program("x").softedge_values(1, 2, 3, 4).end().end().bytes;
}
// Applied to a bare header, this leaves 15 of its 16 bytes.
Bytes without_last(Bytes b) {
    b.pop_back();
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RejectedChunks,
    ::testing::Values(
        Rejected{"wrong magic", [] {
                     Bytes b = bank_with(ChunkBuilder::header());
                     // Changes only the first byte of the magic; everything else in the chunk
                     // stays valid.
                     b[0] = 0x62;
                     return b;
                 }()},
        Rejected{"another plug-in of the suite", bank_with(ChunkBuilder::header(0xB493FA01))},
        Rejected{"identifier with high bytes", bank_with(ChunkBuilder::header(0x1'B493FA0Aull))},
        Rejected{"header without its last byte", without_last(ChunkBuilder::header().bytes)},
        Rejected{"empty", Bytes{}},
        Rejected{"record tag 0x02", ChunkBuilder::header().put<std::uint8_t>(0x02).bytes}),
    [](auto const& case_info) {
        // GoogleTest accepts only letters, digits and underscores in test names, so "record tag
        // 0x02" becomes "record_tag_0x02".
        std::string name = case_info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(ChunkTest, NullPointerIsTreatedLikeAMalformedChunk) {
    plugin.set_parameter(test::softedge_knee, 0.9f);
    // A nonzero size with null data is refused, and the current slot is recalled as it is for bad
    // bytes.
    EXPECT_EQ(plugin.set_chunk(nullptr, 79, true), 0);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f);
    // With no place to return a pointer, the plug-in reports 0 bytes.
    EXPECT_EQ(dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(ChunkTest, VersionFieldIsNotInterpreted) {
    // The version is 7 here, yet the chunk is read exactly as a version 0 chunk would be.
    Bytes const chunk = ChunkBuilder::header(softedge_id, 7).program("v7").softedge_values(0, 80, 0, 0).end().end().bytes;
    plugin.set_chunk(chunk, true);
    EXPECT_EQ(plugin.program_name(), "v7");
    EXPECT_EQ(plugin.param_display(test::softedge_knee), "80.0");
}

TEST_F(ChunkTest, TruncatedBankKeepsWhatWasCompleteBeforeTheCut) {
    ChunkBuilder b = ChunkBuilder::header();
    for (int i = 0; i < 3; ++i) b.program("new " + std::to_string(i)).softedge_values(0, 10.0 * i, 0, 0).end();
    // The fourth program gets its name and knee, and then a gain record whose value the resize
    // below cuts in half.
    b.program("new 3").real(1, 77.0).real(0, 3.0);
    Bytes bytes = b.bytes;
    bytes.resize(bytes.size() - 4);  // cut inside the gain value

    // The call reports failure, yet the three complete programs are stored, and so are the fourth
    // program's name and knee, which come before the cut.
    EXPECT_EQ(plugin.set_chunk(bytes, false), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"new 0", "new 1", "new 2", "new 3", "<empty>", "<empty>", "<empty>",
                                                 "<empty>"}));
    EXPECT_EQ(knee_of_slot(2), "20.0");
    EXPECT_EQ(knee_of_slot(3), "77.0");
    plugin.set_program(3);
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0") << "the cut value was not stored";
    // Slots after the cut keep the default knee of 50.
    EXPECT_EQ(knee_of_slot(4), "50.0");
}

TEST_F(ChunkTest, UnknownKindStopsReadingAtThatValue) {
    // Tag 0x02 is followed by a well-formed key 0 and a double. If this record were read, the gain
    // would become 6 dB, so a gain of 0.0 proves reading stopped at it.
    Bytes const chunk = ChunkBuilder::header()
                            .program("kinds")
                            .real(1, 60.0)
                            .put<std::uint8_t>(0x02)
                            .put<std::uint32_t>(0)
                            .put<double>(6.0)
                            .end()
                            .end()
                            .bytes;
    plugin.set_chunk(chunk, true);
    EXPECT_EQ(plugin.program_name(), "kinds");
    EXPECT_EQ(plugin.param_display(test::softedge_knee), "60.0");
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0");
}

TEST_F(ChunkTest, UnknownIdentifierStopsReadingLikeAMalformedChunk) {
    Bytes const chunk =
        ChunkBuilder::header().program("keys").real(1, 60.0).real(99, 1.0).real(0, 6.0).end().end().bytes;
    EXPECT_EQ(plugin.set_chunk(chunk, true), 0);
    EXPECT_EQ(plugin.program_name(), "keys");
    EXPECT_EQ(plugin.param_display(test::softedge_knee), "60.0");
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0");
    // The slot still holds exactly its four keys: a later save writes four values.
    EXPECT_EQ(plugin.get_chunk(true).size(), 16u + 1 + 4 + 1 + 4 * 13 + 1 + 1);
}

TEST_F(ChunkTest, ProgramChunkLoadedAsBankFillsTheFirstSlotOnly) {
    // A one-program chunk given as a bank fills slot 0, and the seven slots after it keep their
    // defaults.
    Bytes const chunk = ChunkBuilder::header().program("one").softedge_values(0, 10, 0, 0).end().end().bytes;
    plugin.set_chunk(chunk, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "<empty>", "<empty>", "<empty>", "<empty>", "<empty>",
                                                 "<empty>", "<empty>"}));
}

TEST_F(ChunkTest, BankLoadedAsProgramChunkFillsTheCurrentSlotWithItsFirstRecord) {
    ChunkBuilder b = ChunkBuilder::header();
    for (int i = 0; i < 8; ++i) b.program("b" + std::to_string(i)).softedge_values(0, 10.0 * (i + 1), 0, 0).end();
    plugin.set_program(4);
    // Slot 4 takes b0, the first record with a knee of 10; the later records are ignored.
    plugin.set_chunk(b.end().bytes, true);
    EXPECT_EQ(plugin.program_name_indexed(4), "b0");
    EXPECT_EQ(plugin.param_display(test::softedge_knee), "10.0");
    EXPECT_EQ(plugin.program_name_indexed(0), "<empty>");
}

struct OtherKind {
    char const* what;
    Bytes chunk;
    char const* gain_display;
    friend std::ostream& operator<<(std::ostream& out, OtherKind const& k) { return out << k.what; }
};
class ValuesOfAnotherKind : public ChunkTest, public ::testing::WithParamInterface<OtherKind> {};

// Integers and booleans are taken as plain gain values and clamped to −12 to 24 dB. For example,
// 1000 shows as "24.0", −100 as "−12.0", and NaN ends at the top of the range.
TEST_P(ValuesOfAnotherKind, AreConvertedAndClamped) {
    plugin.set_chunk(GetParam().chunk, true);
    EXPECT_EQ(plugin.param_display(test::softedge_gain), GetParam().gain_display);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValuesOfAnotherKind,
    ::testing::Values(
        OtherKind{"int", ChunkBuilder::header().program("p").integer(0, 6).end().end().bytes, "6.0"},
        OtherKind{"int above the range", ChunkBuilder::header().program("p").integer(0, 1000).end().end().bytes,
                  "24.0"},
        OtherKind{"bool", ChunkBuilder::header().program("p").boolean(0, true).end().end().bytes, "1.0"},
        OtherKind{"nan", ChunkBuilder::header().program("p").real(0, std::nan("")).end().end().bytes, "24.0"},
        OtherKind{"below the range", ChunkBuilder::header().program("p").real(0, -100.0).end().end().bytes,
                  "-12.0"}),
    [](auto const& case_info) {
        // Only spaces need replacing, because these case names contain nothing but letters and
        // spaces.
        std::string name = case_info.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST_F(ChunkTest, ReturnedBytesStayValidUntilTheNextSave) {
    void* data = nullptr;
    // Index 0 asks for the whole bank: 513 bytes, in a buffer the plug-in owns and points data at.
    std::intptr_t const size = dispatch(vst::effGetChunk, 0, 0, &data);
    ASSERT_EQ(size, 513);
    Bytes const copy(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    plugin.set_parameter(test::softedge_gain, 1.0f);
    plugin.set_program(3);
    plugin.set_program_name("later");
    // Edits made without a save leave the returned buffer byte for byte as it was.
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), static_cast<std::uint8_t*>(data)));
}

}  // namespace
