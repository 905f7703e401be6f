/*
 * Drives Softedge's dispatcher, both through raw opcodes and through the instance wrapper. The
 * tests cover fixed answers to known and unknown opcodes, parameter texts and identity strings.
 * They also cover the can-do query and the vendor-specific requests it opens, text entry,
 * sample-rate acceptance and mains changes. MarkedBuffer supplies a pre-filled buffer whose
 * untouched() reports whether the plug-in wrote into it, so rejected requests are checked both for
 * their return value and for writing nothing.
 */
#include <ostream>
#include <cmath>
#include <limits>

#include "softedge_instance.hpp"

namespace {

using namespace zem;
using test::MarkedBuffer;
using test::SoftedgeTest;

struct Answer {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t expected;
    friend std::ostream& operator<<(std::ostream& out, Answer const& a) {
        return out << "opcode " << a.opcode << " index " << a.index;
    }
};
class DispatcherAnswers : public SoftedgeTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(DispatcherAnswers, FixedAnswers) {
    MarkedBuffer buffer;
    EXPECT_EQ(dispatch(GetParam().opcode, GetParam().index, 0, buffer.bytes), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Opcodes, DispatcherAnswers,
    ::testing::Values(Answer{vst::effGetVstVersion, 0, 2400}, Answer{vst::effIdentify, 0, 0x4E764566},
                      Answer{vst::effCanBeAutomated, 1000, 1}, Answer{vst::effCanBeAutomated, -1, 1},
                      Answer{vst::effOpen, 0, 0}, Answer{vst::effSetBlockSize, 0, 0},
                      Answer{vst::effProcessEvents, 0, 0}, Answer{vst::effGetTailSize, 0, 0},
                      Answer{vst::effGetPlugCategory, 0, 0}, Answer{vst::effSetBypass, 0, 0},
                      Answer{vst::effGetVendorVersion, 0, 0}, Answer{vst::effGetParameterProperties, 0, 0},
                      Answer{vst::effEditGetRect, 0, 0}, Answer{vst::effGetProgram, 0, 0},
                      Answer{59, 0, 0}, Answer{-1, 0, 0}, Answer{1000, 0, 0}));

struct Texts {
    int index;
    char const* name;
    char const* label;
    char const* display;
    friend std::ostream& operator<<(std::ostream& out, Texts const& t) { return out << t.name; }
};
class ParameterTexts : public SoftedgeTest, public ::testing::WithParamInterface<Texts> {};

TEST_P(ParameterTexts, NameLabelAndDisplay) {
    EXPECT_EQ(plugin.param_name(GetParam().index), GetParam().name);
    EXPECT_EQ(plugin.param_label(GetParam().index), GetParam().label);
    EXPECT_EQ(plugin.param_display(GetParam().index), GetParam().display);
}
INSTANTIATE_TEST_SUITE_P(Softedge, ParameterTexts,
                         ::testing::Values(Texts{0, "Gain", "dB", "0.0"}, Texts{1, "Knee", "%", "50.0"},
                                           Texts{2, "Asymmetry", "%", "0.0"}, Texts{3, "Volume", "dB", "0.0"}));

TEST_F(SoftedgeTest, TextRequestsOutsideTheTableWriteNothing) {
    for (std::int32_t opcode : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay}) {
        // Index 4 is one past the last parameter; −1 and 1 << 30 test the negative and very large
        // ends.
        for (std::int32_t index : {4, -1, 1 << 30}) {
            MarkedBuffer buffer;
            EXPECT_EQ(dispatch(opcode, index, 0, buffer.bytes), 0);
            EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode << " index " << index;
        }
        EXPECT_EQ(dispatch(opcode, 0, 0, nullptr), 0);
    }
}

TEST_F(SoftedgeTest, IdentityStrings) {
    EXPECT_EQ(plugin.effect_name(), "Softedge");
    EXPECT_EQ(plugin.product_string(), "Softedge");
    EXPECT_EQ(plugin.vendor_string(), "Kelderwick Engineering");
    // With a null buffer, each string request answers 0 instead of writing.
    for (std::int32_t opcode : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
        EXPECT_EQ(dispatch(opcode, 0, 0, nullptr), 0);
}

struct CanDo {
    char const* query;
    std::intptr_t expected;
    friend std::ostream& operator<<(std::ostream& out, CanDo const& c) { return out << '"' << c.query << '"'; }
};
class HostVendorQuery : public SoftedgeTest, public ::testing::WithParamInterface<CanDo> {};

TEST_P(HostVendorQuery, OnlyTheExactTextIsAnswered) {
    EXPECT_EQ(plugin.can_do(GetParam().query), GetParam().expected);
}
// Only the exact, case-sensitive text gets the special answer; a prefix, a longer string, another
// query or an empty string all get 0.
INSTANTIATE_TEST_SUITE_P(Queries, HostVendorQuery,
                         ::testing::Values(CanDo{"hasCockosExtensions", 0xBEEF0000},
                                           CanDo{"hasCockosExtension", 0}, CanDo{"hascockosextensions", 0},
                                           CanDo{"hasCockosExtensionsX", 0}, CanDo{"receiveVstEvents", 0},
                                           CanDo{"", 0}));

TEST_F(SoftedgeTest, CanDoWithNullPointerIsZero) { EXPECT_EQ(dispatch(vst::effCanDo, 0, 0, nullptr), 0); }

class VendorExtension : public SoftedgeTest {
protected:
    std::intptr_t vendor(std::int32_t request, std::intptr_t param, char* text, float opt = 0.0f) {
        return dispatch(vst::effVendorSpecific, request, param, text, opt);
    }
    // The vendor requests answer only after this can-do query has been answered.
    void enable() { ASSERT_EQ(plugin.can_do("hasCockosExtensions"), 0xBEEF0000); }
};

TEST_F(VendorExtension, IsClosedUntilTheHostAsks) {
    char text[32] = "6";
    EXPECT_EQ(vendor(vst::effGetParamDisplay, 0, text, 0.5f), 0);
    EXPECT_EQ(vendor(vst::effString2Parameter, 0, text), 0);
    EXPECT_STREQ(text, "6");
    // A query whose text is not exact does not open the extension.
    plugin.can_do("hasCockosExtension");
    EXPECT_EQ(vendor(vst::effGetParamDisplay, 0, text, 0.5f), 0);
}

TEST_F(VendorExtension, DisplaysAnyValueWithoutChangingTheParameter) {
    enable();
    MarkedBuffer buffer;
    // The normalized value 0.5 is shown on the gain range without being applied: −12 + 0.5 × 36 =
    // 6 dB, and the live gain stays at 0.0.
    EXPECT_EQ(vendor(vst::effGetParamDisplay, test::softedge_gain, buffer.bytes, 0.5f), 0xBEEF);
    EXPECT_EQ(buffer.text(), "6.0");
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0");
}

TEST_F(VendorExtension, ConvertsTextToANormalizedValue) {
    enable();
    char text[32] = "6";
    EXPECT_EQ(vendor(vst::effString2Parameter, test::softedge_gain, text), 0xBEEF);
    // The result goes back into the same buffer as text with eight decimals: 6 dB becomes (6 + 12)
    // / 36 = 0.5.
    EXPECT_STREQ(text, "0.50000000");
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0");

    char empty[32] = "";
    // Empty text is accepted and left empty.
    EXPECT_EQ(vendor(vst::effString2Parameter, test::softedge_gain, empty), 0xBEEF);
    EXPECT_STREQ(empty, "");

    char junk[32] = "loud";
    EXPECT_EQ(vendor(vst::effString2Parameter, test::softedge_gain, junk), 0);
    EXPECT_STREQ(junk, "loud");
    char huge[32] = "1e999";
    // "1e999" overflows a double and is refused just like text that cannot be read.
    EXPECT_EQ(vendor(vst::effString2Parameter, test::softedge_gain, huge), 0);

    char above[32] = "100";
    EXPECT_EQ(vendor(vst::effString2Parameter, test::softedge_gain, above), 0xBEEF);
    // 100 dB is clamped to the 24 dB top of the range, which is normalized 1.
    EXPECT_STREQ(above, "1.00000000") << "clamped to the range first";
}

TEST_F(VendorExtension, RejectsParametersOutsideTheTableAndOtherRequests) {
    enable();
    // 1 << 40 does not fit in 32 bits; it is refused instead of being truncated to a valid index.
    for (std::intptr_t param : {std::intptr_t{-1}, std::intptr_t{4}, std::intptr_t{1} << 40}) {
        MarkedBuffer buffer;
        EXPECT_EQ(vendor(vst::effGetParamDisplay, param, buffer.bytes, 0.5f), 0);
        EXPECT_TRUE(buffer.untouched());
    }
    EXPECT_EQ(vendor(vst::effGetParamName, test::softedge_gain, nullptr), 0) << "no switches in Softedge";
    MarkedBuffer buffer;
    EXPECT_EQ(vendor(vst::effGetParamLabel, test::softedge_gain, buffer.bytes), 0);
    EXPECT_EQ(vendor(vst::effGetParamDisplay, test::softedge_gain, nullptr, 0.5f), 0);
}

TEST_F(SoftedgeTest, TextEntrySetsTheValueAndRunsTheHook) {
    // −24 dB is the bottom of the volume range, so the normalized value checked below is 0.
    EXPECT_EQ(plugin.string_to_parameter(test::softedge_volume, "-24"), 1);
    EXPECT_EQ(plugin.param_display(test::softedge_volume), "-24.0");
    EXPECT_FLOAT_EQ(plugin.get_parameter(test::softedge_volume), 0.0f);
    // The hook ran: a small signal now comes out at exp(0.11513 * -24).
    host::Buffers<double> in(2, 1), out(2, 1);
    // One stereo frame at a small level, so that the output/input ratio shows the new volume gain.
    in[0][0] = in[1][0] = 1e-4;
    plugin.process(in, out);
    EXPECT_NEAR(out[0][0] / 1e-4, std::exp(0.11513 * -24.0), 1e-3);
}

TEST_F(SoftedgeTest, TextEntryThatCannotBeReadKeepsTheValue) {
    // The call still reports that the text was taken, but the value does not change.
    EXPECT_EQ(plugin.string_to_parameter(test::softedge_gain, "loud"), 1);
    EXPECT_EQ(plugin.param_display(test::softedge_gain), "0.0");
    // Even with no text at all, the plug-in answers 1.
    EXPECT_EQ(dispatch(vst::effString2Parameter, test::softedge_gain, 0, nullptr), 1) << "takes text at all";
    EXPECT_EQ(plugin.string_to_parameter(4, "1"), 0);
    EXPECT_EQ(plugin.string_to_parameter(-1, "1"), 0);
}

struct Rate {
    float hz;
    std::intptr_t expected;
    friend std::ostream& operator<<(std::ostream& out, Rate const& r) { return out << r.hz << " Hz"; }
};
class SampleRates : public SoftedgeTest, public ::testing::WithParamInterface<Rate> {};

TEST_P(SampleRates, OnlySupportedRatesAreTaken) { EXPECT_EQ(plugin.set_sample_rate(GetParam().hz), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Rates, SampleRates,
    ::testing::Values(Rate{44100.0f, 1}, Rate{48000.0f, 1}, Rate{44100.7f, 1}, Rate{8000.0f, 1},
                      Rate{768000.0f, 1}, Rate{0.0f, 0}, Rate{-44100.0f, 0}, Rate{0.5f, 0}, Rate{999.0f, 0},
                      Rate{1e30f, 0}, Rate{std::numeric_limits<float>::quiet_NaN(), 0},
                      Rate{std::numeric_limits<float>::infinity(), 0}));

TEST_F(SoftedgeTest, MainsChangedAnswersZero) {
    // Both switching on (1) and switching off (0) answer 0.
    EXPECT_EQ(dispatch(vst::effMainsChanged, 0, 1), 0);
    EXPECT_EQ(dispatch(vst::effMainsChanged, 0, 0), 0);
}

}  // namespace
