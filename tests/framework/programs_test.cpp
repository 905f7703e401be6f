/*
 * Tests the program bank of a loaded Softedge instance, driven through the wrapper calls and the
 * raw dispatcher opcodes. Index checks on the 8 slots, name truncation at the host boundary and
 * parameter clamping are covered. Recall is covered too: selecting a program reloads its stored
 * values, live edits reach a slot only when get_chunk(true) captures them, and recall also updates
 * processing.
 */
#include <ostream>
#include <cmath>
#include <limits>
#include <string>

#include "softedge_instance.hpp"

namespace {

using namespace zem;
using test::MarkedBuffer;
using test::SoftedgeTest;

TEST_F(SoftedgeTest, EverySlotStartsEmptyAndProgramZeroIsCurrent) {
    EXPECT_EQ(plugin.get_program(), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plugin.program_name_indexed(i), "<empty>");
    EXPECT_EQ(plugin.program_name(), "<empty>");
}

// Index 7 is the last valid slot. The opcode returns 1 and writes the name. Indices 8 and −1, and
// a null buffer, return 0 and write nothing.
TEST_F(SoftedgeTest, IndexedNameOutsideTheBankWritesNothing) {
    MarkedBuffer buffer;
    EXPECT_EQ(dispatch(vst::effGetProgramNameIndexed, 7, 0, buffer.bytes), 1);
    EXPECT_EQ(buffer.text(), "<empty>");
    for (int index : {8, -1}) {
        MarkedBuffer outside;
        EXPECT_EQ(dispatch(vst::effGetProgramNameIndexed, index, 0, outside.bytes), 0);
        EXPECT_TRUE(outside.untouched());
    }
    EXPECT_EQ(dispatch(vst::effGetProgramNameIndexed, 0, 0, nullptr), 0);
}

// Each rejected index returns 0 and leaves program 3 selected.
TEST_F(SoftedgeTest, SelectingOutsideTheBankChangesNothing) {
    plugin.set_program(3);
    for (std::intptr_t index : {std::intptr_t{8}, std::intptr_t{-1}, std::intptr_t{100}}) {
        EXPECT_EQ(dispatch(vst::effSetProgram, 0, index), 0);
        EXPECT_EQ(plugin.get_program(), 3);
    }
}

// 40 characters go in, but the opcode writes only 23 plus a terminator into the 24-byte host
// buffer. The stored name itself is not shortened.
TEST_F(SoftedgeTest, LongProgramNameIsKeptWholeAndCutOnlyOnTheWayOut) {
    std::string const name(40, 'n');
    plugin.set_program_name(name);
    MarkedBuffer buffer;
    EXPECT_EQ(dispatch(vst::effGetProgramName, 0, 0, buffer.bytes), 0);
    EXPECT_EQ(buffer.text(), name.substr(0, 23));
    EXPECT_EQ(buffer.bytes[24], '#') << "nothing past the 24-byte program name buffer";
    EXPECT_EQ(plugin.program_name_indexed(0), name.substr(0, 23));

    // Stored whole: the program chunk carries all 40 characters.
    std::vector<std::uint8_t> const chunk = plugin.get_chunk(true);
    std::string const bytes(chunk.begin(), chunk.end());
    EXPECT_NE(bytes.find(name + '\0'), std::string::npos);

    // Null pointers for both name opcodes are tolerated. The get opcode still returns 0.
    dispatch(vst::effSetProgramName, 0, 0, nullptr);
    EXPECT_EQ(dispatch(vst::effGetProgramName, 0, 0, nullptr), 0);
}

struct Clamp {
    float sent;
    float stored;
    friend std::ostream& operator<<(std::ostream& out, Clamp const& c) { return out << c.sent; }
};
class SetParameterClamping : public SoftedgeTest, public ::testing::WithParamInterface<Clamp> {};

// The cases show the following. Values beyond the ends and infinities land on 0 or 1, 0.25 passes
// unchanged, and NaN lands on 1.
TEST_P(SetParameterClamping, ValuesOutsideTheTravelLandOnItsEnds) {
    plugin.set_parameter(test::softedge_knee, GetParam().sent);
    EXPECT_EQ(plugin.get_parameter(test::softedge_knee), GetParam().stored);
}
INSTANTIATE_TEST_SUITE_P(Values, SetParameterClamping,
                         ::testing::Values(Clamp{1.5f, 1.0f}, Clamp{-0.2f, 0.0f}, Clamp{0.25f, 0.25f},
                                           Clamp{std::numeric_limits<float>::infinity(), 1.0f},
                                           Clamp{-std::numeric_limits<float>::infinity(), 0.0f},
                                           Clamp{std::numeric_limits<float>::quiet_NaN(), 1.0f}));

// Index 4 is one past the four parameters. After both ignored calls, the knee still holds its
// default of 0.5.
TEST_F(SoftedgeTest, SetParameterOutsideTheTableIsIgnored) {
    plugin.set_parameter(4, 0.9f);
    plugin.set_parameter(-1, 0.9f);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f);
}

// Without a save, switching away and back recalls the slot's stored 0.5. After get_chunk(true),
// slot 0 holds 0.9 while slot 1 still gives 0.5.
TEST_F(SoftedgeTest, SelectingAProgramRestoresItsStoredValuesNotLiveEdits) {
    plugin.set_parameter(test::softedge_knee, 0.9f);
    plugin.set_program(1);
    plugin.set_program(0);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f) << "edits are lost without a save";

    plugin.set_parameter(test::softedge_knee, 0.9f);
    plugin.get_chunk(true);  // a save captures the live values into the current slot
    plugin.set_program(1);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f);
    plugin.set_program(0);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.9f);
}

// Reselecting the current slot also recalls, dropping the live gain edit back to the default of
// 12/36.
TEST_F(SoftedgeTest, ReselectingTheCurrentProgramAlsoRecalls) {
    plugin.set_parameter(test::softedge_gain, 1.0f);
    plugin.set_program(0);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_gain), 12.0f / 36.0f);
}

// The tiny input of 1e-4 is compared against the expected output, which is the gain of the
// recalled −24 dB volume. This shows that recall updated the processing, not only the stored
// number.
TEST_F(SoftedgeTest, RecallRunsTheHooks) {
    plugin.set_parameter(test::softedge_volume, 0.0f);  // -24 dB
    plugin.get_chunk(true);
    plugin.set_program(2);
    plugin.set_program(0);
    host::Buffers<double> in(2, 1), out(2, 1);
    in[0][0] = in[1][0] = 1e-4;
    plugin.process(in, out);
    EXPECT_NEAR(out[0][0] / 1e-4, std::exp(0.11513 * -24.0), 1e-3);
}

}  // namespace
