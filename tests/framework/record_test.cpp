/*
 * Tests the AEffect record that Softedge hands the host. It checks the fixed identity fields, the
 * normalized parameter defaults and the entry points' answers when the object pointer is null. It
 * also checks the legacy process slot, bad process arguments, restoring the host's floating-point
 * control word, and close.
 */
#include <xmmintrin.h>

#include <vector>

#include "softedge_instance.hpp"

namespace {

using namespace zem;
using zem::test::SoftedgeTest;

// Every header field is compared with a fixed value. The reserved fields, user and the future
// bytes must all be zero, while object and both process pointers must be set.
TEST_F(SoftedgeTest, RecordCarriesTheIdentityHostsRead) {
    vst::AEffect const& e = *plugin.effect();
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.flags, 0x1030);
    EXPECT_EQ(e.numParams, 4);
    EXPECT_EQ(e.numPrograms, 8);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(static_cast<std::uint32_t>(e.uniqueID), 0xB493FA0Au);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(e.resvd1, 0);
    EXPECT_EQ(e.resvd2, 0);
    EXPECT_EQ(e.user, nullptr);
    EXPECT_NE(e.object, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_NE(e.processDoubleReplacing, nullptr);
    for (char c : e.future) EXPECT_EQ(c, 0);
}

// Defaults are normalized over their ranges, e.g. gain 12/36 and volume 24/36. Indices outside
// 0..3 read as 0.
TEST_F(SoftedgeTest, ParametersStartAtTheirNormalizedDefaults) {
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_gain), 12.0f / 36.0f);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_knee), 0.5f);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_asymmetry), 0.5f);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_volume), 24.0f / 36.0f);
    EXPECT_EQ(plugin.get_parameter(4), 0.0f);
    EXPECT_EQ(plugin.get_parameter(-1), 0.0f);
}

// A copy with a null object must answer 0 and ignore writes. The real instance's gain is unchanged
// afterwards, so the copy's setParameter reached nothing.
TEST_F(SoftedgeTest, NullObjectIsAnsweredWithZero) {
    vst::AEffect copy = *plugin.effect();
    copy.object = nullptr;
    EXPECT_EQ(copy.getParameter(&copy, 0), 0.0f);
    copy.setParameter(&copy, 0, 1.0f);
    EXPECT_EQ(copy.dispatcher(&copy, vst::effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_gain), 12.0f / 36.0f);
}

// Output is pre-filled with 100. Matching a fresh instance's output exactly shows the slot
// overwrote the buffer instead of adding to it. The reference starts from the same default state.
TEST_F(SoftedgeTest, LegacySlotReplacesInsteadOfAdding) {
    host::Buffers<float> in(2, 16), out(2, 16);
    for (int i = 0; i < 16; ++i) in[0][static_cast<std::size_t>(i)] = in[1][static_cast<std::size_t>(i)] = 0.25f;
    out.fill(100.0f);
    plugin.process_legacy(in.pointers(), out.pointers(), 16);
    host::Buffers<float> fresh_out(2, 16);
    host::Instance reference{test::plugin_path("Softedge")};
    reference.process(in, fresh_out);
    EXPECT_EQ(out[0], fresh_out[0]);
    EXPECT_EQ(out[1], fresh_out[1]);
}

// Each call has one flaw: a negative frame count, null inputs, or one null output channel. Output
// that stays at 7 shows no call wrote anything.
TEST_F(SoftedgeTest, NegativeFrameCountAndMissingBuffersProcessNothing) {
    host::Buffers<float> in(2, 4), out(2, 4);
    in.fill(0.5f);
    out.fill(7.0f);
    plugin.process(in.pointers(), out.pointers(), -5);
    plugin.process(nullptr, out.pointers(), 4);
    float* half[2] = {out.pointers()[0], nullptr};
    plugin.process(in.pointers(), half, 4);
    EXPECT_EQ(out[0], std::vector<float>(4, 7.0f));
    EXPECT_EQ(out[1], std::vector<float>(4, 7.0f));
}

// The host's own floating-point control word is back after every block, whatever
// it was: here round-up with flush-to-zero off.
template <class T>
class ControlWord : public SoftedgeTest {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ControlWord, SampleTypes);

TYPED_TEST(ControlWord, IsRestoredAfterProcessing) {
    host::Buffers<TypeParam> in(2, 64), out(2, 64);
    in.fill(TypeParam(0.3));
    unsigned int const saved = _mm_getcsr();
    // Clears the MXCSR rounding, flush-to-zero and denormals-are-zero bits, then selects round-up.
    unsigned int const host_word = (saved & ~0xE040u) | 0x4000u;  // round up, no FTZ/DAZ
    _mm_setcsr(host_word);
    this->plugin.process(in, out);
    unsigned int const after = _mm_getcsr();
    _mm_setcsr(saved);
    // The low six MXCSR bits are masked out of the comparison because processing may raise
    // exception flags.
    EXPECT_EQ(after & ~0x3Fu, host_word & ~0x3Fu) << "only the sticky exception flags may differ";
}

// effClose answers 1, and the instance then reports itself closed.
TEST_F(SoftedgeTest, CloseAnswersOne) {
    EXPECT_EQ(plugin.dispatch(vst::effClose), 1);
    EXPECT_TRUE(plugin.closed());
}

}  // namespace
