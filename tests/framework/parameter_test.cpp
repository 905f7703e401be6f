/*
 * Tests for the parameter types, which map a host's normalized 0..1 value to a plain value, format
 * that value as display text, parse typed text and convert value variants. Each test builds one
 * parameter directly, with no plug-in around it. Most checks drive it through set_nvalue,
 * set_from_string or set_variant and then read back value, get_nvalue or the display text. The
 * display helpers fill a buffer of param_text_size bytes, as a host would.
 */
#include <ostream>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "zem/parameter.hpp"

namespace {

using namespace zem;

// The buffer is pre-filled with 'x', so the result only matches the expected text if the call
// wrote its own terminator.
std::string display(Parameter const& p) {
    char text[param_text_size];
    std::memset(text, 'x', sizeof text);
    p.vstplugin_get_parameter_display(text);
    return text;
}

// Formats the given normalized value instead of the stored one. The
// LinearMapsAndDisplaysAtPrecision test checks that the stored value is left alone.
std::string display_at(Parameter const& p, float n) {
    char text[param_text_size];
    p.vstplugin_get_parameter_display(text, n);
    return text;
}

TEST(ParameterMapping, LinearMapsAndDisplaysAtPrecision) {
    // The arguments are unit, minimum, maximum, default and the number of decimals shown, so 50
    // shows as "50.0".
    ParameterFloatLinear p("%", 0.0, 100.0, 0.0, 1);
    EXPECT_TRUE(p.set_nvalue(0.5f));
    EXPECT_EQ(p.value, 50.0);
    EXPECT_EQ(display(p), "50.0");
    // set_nvalue reports whether the value changed. Setting 0.5 again gives 50 again, so it
    // returns false.
    EXPECT_FALSE(p.set_nvalue(0.5f)) << "same value again is no change";
    EXPECT_EQ(p.get_nvalue(), 0.5f);
    // Linear mapping: 0 + 0.25 × (100 − 0) = 25.
    EXPECT_EQ(display_at(p, 0.25f), "25.0");
    EXPECT_EQ(p.value, 50.0) << "display of another value changes nothing";
}

TEST(ParameterMapping, DisplayPrecisionAndNegativeValues) {
    ParameterFloatLinear a("dB", -12.0, 24.0, -12.0, 1);
    EXPECT_EQ(display(a), "-12.0");
    ParameterFloatLinear b("st", -12.0, 12.0, 0.0, 2);
    EXPECT_EQ(display(b), "0.00");
    ParameterFloatLog c("Hz", 20.0, 20000.0, 20000.0, 1);
    EXPECT_EQ(display(c), "20000.0");
}

// At n = 0.5 the log mapping lands on the geometric mean of the bounds, sqrt(20 × 20000) ≈ 632.46.
// The cached inv_log_ratio is 1 / ln(20000 / 20) = 1 / ln 1000.
TEST(ParameterMapping, LogHitsBoundsAndGeometricMean) {
    ParameterFloatLog p("Hz", 20.0, 20000.0, 20000.0, 1);
    p.set_nvalue(0.0f);
    EXPECT_DOUBLE_EQ(p.value, 20.0);
    p.set_nvalue(1.0f);
    EXPECT_DOUBLE_EQ(p.value, 20000.0);
    p.set_nvalue(0.5f);
    EXPECT_NEAR(p.value, std::sqrt(20.0 * 20000.0), 1e-9);
    EXPECT_DOUBLE_EQ(p.inv_log_ratio, 1.0 / std::log(1000.0));
}

// The asserted numbers fit value = scale × 9^n + offset. Here scale = 4 / (9 − 1) = 0.5 and offset
// = 0 − scale = −0.5, so n = 0.5 gives 0.5 × 3 − 0.5 = 1, which is the default. That is why
// get_nvalue starts at 0.5.
TEST(ParameterMapping, SlopeMiddleIsOneForBaseNine) {
    ParameterFloatSlope p("ms", 0.0, 4.0, 1.0, 1, 9.0);
    EXPECT_DOUBLE_EQ(p.scale, 0.5);
    EXPECT_DOUBLE_EQ(p.offset, -0.5);
    EXPECT_EQ(p.get_nvalue(), 0.5f);
    p.set_nvalue(0.5f);
    EXPECT_DOUBLE_EQ(p.value, 1.0);
    p.set_nvalue(0.0f);
    EXPECT_DOUBLE_EQ(p.value, 0.0);
    p.set_nvalue(1.0f);
    EXPECT_DOUBLE_EQ(p.value, 4.0);
}

// operator<< prints only n, to label each instantiated case.
struct EnumCase {
    float n;
    int index;
    char const* text;
    friend std::ostream& operator<<(std::ostream& out, EnumCase const& c) { return out << "n " << c.n; }
};
class EnumMapping : public ::testing::TestWithParam<EnumCase> {};

// With three items the index is n × 2 rounded, with halves going up. For example, 0.24 → 0.48 → 0,
// 0.25 → 0.5 → 1, 0.74 → 1.48 → 1 and 0.75 → 1.5 → 2.
TEST_P(EnumMapping, RoundsHalvesAwayFromZero) {
    ParameterEnum p{"LP", "BP", "HP"};
    p.set_nvalue(GetParam().n);
    EXPECT_EQ(p.value, GetParam().index);
    EXPECT_EQ(display(p), GetParam().text);
    EXPECT_EQ(display_at(p, GetParam().n), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(ThreeItems, EnumMapping,
                         ::testing::Values(EnumCase{0.0f, 0, "LP"}, EnumCase{0.24f, 0, "LP"},
                                           EnumCase{0.25f, 1, "BP"}, EnumCase{0.74f, 1, "BP"},
                                           EnumCase{0.75f, 2, "HP"}, EnumCase{1.0f, 2, "HP"}));

// Normalized values far outside 0..1 are clamped to the first or last item, so the lookup never
// leaves the item list.
TEST(ParameterEnum, DisplayOutsideTheTravelStaysInsideTheItems) {
    ParameterEnum p{"A", "B"};
    EXPECT_EQ(display_at(p, 7.0f), "B");
    EXPECT_EQ(display_at(p, -3.0f), "A");
}

// Text is parsed as an integer index and clamped, so "9" lands on item 2. A name is not a number:
// set_from_string returns false and keeps the value, while string2norm throws.
TEST(ParameterEnum, TextEntryTakesTheIndexNotTheName) {
    ParameterEnum p{"Off", "Left In", "Right In"};
    EXPECT_TRUE(p.set_from_string("2"));
    EXPECT_EQ(p.value, 2);
    EXPECT_TRUE(p.set_from_string("9"));
    EXPECT_EQ(p.value, 2) << "clamped to the last item";
    EXPECT_FALSE(p.set_from_string("Off"));
    EXPECT_EQ(p.value, 2);
    EXPECT_THROW(p.string2norm("Off"), std::invalid_argument);
}

// The switch turns on only strictly above 0.5. Unlike the linear parameter, it refuses all text,
// even the null query. The enum is not reported as discrete.
TEST(ParameterSwitch, HalfIsOffAndOnlySwitchesAreDiscrete) {
    ParameterSwitch s(false);
    EXPECT_FALSE(s.set_nvalue(0.5f));
    EXPECT_FALSE(s.value);
    EXPECT_TRUE(s.set_nvalue(0.5001f));
    EXPECT_TRUE(s.value);
    EXPECT_EQ(display(s), "On");
    EXPECT_EQ(display_at(s, 0.5f), "Off");
    EXPECT_TRUE(s.is_discrete());
    EXPECT_FALSE(s.set_from_string(nullptr));
    EXPECT_FALSE(s.set_from_string("1"));
    EXPECT_EQ(s.string2norm("1"), 0.0f);

    ParameterEnum e{"a", "b"};
    EXPECT_FALSE(e.is_discrete());
}

// A value just above the minimum (−35.99) is already shown as "-oo". At n = 0.5 the display is
// linear: −36 + 0.5 × 36 = −18.0.
TEST(ParameterGain, BottomOfTheTravelShowsMinusInfinity) {
    ParameterGain g("dB", -36.0, 0.0, -6.0, 1);
    EXPECT_EQ(display(g), "-6.0");
    g.set_variant(value_variant(-35.99));
    EXPECT_EQ(display(g), "-oo");
    EXPECT_EQ(display_at(g, 0.0f), "-oo");
    EXPECT_EQ(display_at(g, 0.5f), "-18.0");
}

// operator<< quotes the text, so empty and space-led inputs stay visible in test names.
struct TextCase {
    char const* text;
    bool taken;
    double value;  // after the call, starting from 40
    friend std::ostream& operator<<(std::ostream& out, TextCase const& c) { return out << '"' << c.text << '"'; }
};
class LinearTextEntry : public ::testing::TestWithParam<TextCase> {};

// The cases show the following. Out-of-range numbers are clamped. Leading spaces and a trailing
// unit are skipped. Unparsable, empty and overflowing text is refused, leaving 40. "nan" is taken
// and lands on the maximum. "40" is taken even though nothing changes, so the result means
// accepted, not changed.
TEST_P(LinearTextEntry, ClampsOrRejects) {
    ParameterFloatLinear p("%", 0.0, 100.0, 40.0, 1);
    EXPECT_EQ(p.set_from_string(GetParam().text), GetParam().taken);
    EXPECT_EQ(p.value, GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Texts, LinearTextEntry,
                         ::testing::Values(TextCase{"1000", true, 100.0}, TextCase{"-5", true, 0.0},
                                           TextCase{"  12.5dB", true, 12.5}, TextCase{"abc", false, 40.0},
                                           TextCase{"1e999", false, 40.0}, TextCase{"", false, 40.0},
                                           TextCase{"nan", true, 100.0}, TextCase{"40", true, 40.0}));

// A null pointer asks only whether the parameter takes text. It answers true and changes nothing.
TEST(ParameterText, NullTextAsksWhetherTextIsTaken) {
    ParameterFloatLinear p("%", 0.0, 100.0, 40.0, 1);
    EXPECT_TRUE(p.set_from_string(nullptr));
    EXPECT_EQ(p.value, 40.0);
}

TEST(ParameterText, DecimalPointIgnoresTheProcessLocale) {
    char const* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the string setlocale returns may be overwritten by the next
    // setlocale call. If both attempts below fail, the locale is left as it was, so the skip needs
    // no restore.
    std::string const saved = previous ? previous : "C";
    // Any comma-decimal locale the machine has; skip when there is none.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    ParameterFloatLinear p("%", 0.0, 100.0, 40.0, 1);
    bool const taken = p.set_from_string("12.5");
    // The locale is restored right after the call, before any expectation, so later tests run in
    // the process's original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(taken);
    EXPECT_EQ(p.value, 12.5);
}

// string2norm lets std::stod and std::stoi exceptions through unchanged, hence the what() texts.
// 99999999999 exceeds an int, so stoi throws out_of_range.
TEST(ParameterText, String2NormConvertsWithoutChanging) {
    ParameterFloatLinear p("%", 0.0, 100.0, 40.0, 1);
    EXPECT_EQ(p.string2norm("50"), 0.5f);
    EXPECT_EQ(p.value, 40.0);
    try {
        p.string2norm("no number");
        FAIL();
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "stod");
    }
    try {
        p.string2norm("1e999");
        FAIL();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "stod");
    }
    ParameterInt i("", 0, 10, 0);
    try {
        i.string2norm("99999999999");
        FAIL();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "stoi");
    }
}

// A payload of the parameter's own kind is clamped to the range. Other kinds are converted as
// numbers. NaN lands on the maximum, as text "nan" does. Enum payloads are rounded and clamped
// (1.6 → 2, 1e300 → 2), and each parameter keeps reporting its own variant kind.
TEST(ParameterVariant, OwnKindIsClampedOtherKindsAreConverted) {
    ParameterFloatLinear p("%", 0.0, 100.0, 40.0, 1);
    p.set_variant(value_variant(150.0));
    EXPECT_EQ(p.value, 100.0);
    p.set_variant(value_variant(std::nan("")));
    EXPECT_EQ(p.value, 100.0);
    p.set_variant(value_variant(25));
    EXPECT_EQ(p.value, 25.0) << "an int payload is a number, not a bit pattern";
    p.set_variant(value_variant(true));
    EXPECT_EQ(p.value, 1.0);
    EXPECT_EQ(p.get_variant().tag(), value_variant::kind::real);

    ParameterEnum e{"a", "b", "c"};
    e.set_variant(value_variant(-5));
    EXPECT_EQ(e.value, 0);
    e.set_variant(value_variant(1.6));
    EXPECT_EQ(e.value, 2);
    e.set_variant(value_variant(1e300));
    EXPECT_EQ(e.value, 2);
    EXPECT_EQ(e.get_variant().tag(), value_variant::kind::integer);

    ParameterSwitch s(false);
    s.set_variant(value_variant(1));
    EXPECT_TRUE(s.value);
    s.set_variant(value_variant(0.0));
    EXPECT_FALSE(s.value);
    EXPECT_EQ(s.get_variant().tag(), value_variant::kind::boolean);
}

// The range of ±1e40 makes the text far longer than the host buffer. The array has 8 spare bytes
// so that a write past param_text_size would show up as a changed '#'.
TEST(ParameterDisplay, LongTextIsCutToTheHostBuffer) {
    ParameterFloatLinear p("", -1e40, 1e40, 1e39, 1);
    char text[param_text_size + 8];
    std::memset(text, '#', sizeof text);
    p.vstplugin_get_parameter_display(text);
    EXPECT_EQ(std::strlen(text), param_text_size - 1);
    EXPECT_EQ(text[param_text_size], '#') << "nothing written past the buffer";
}

}  // namespace
