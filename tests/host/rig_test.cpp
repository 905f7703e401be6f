// The test rig itself: a text that does not set a parameter must fail the test that
// entered it, and rendering must hand the plug-in every frame exactly once however
// the signal is cut into blocks.
#include "zem/test/rig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem/host/host.hpp"

namespace {

using zem::test::BlockPlan;
using zem::test::Channels;
using zem::test::Rig;
using zem::test::RigError;

// The message of the RigError `action` throws, or "(nothing thrown)".
template <class F>
std::string rig_error(F&& action) {
    try {
        action();
    } catch (RigError const& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(RigSet, TakesTextTheParameterReads) {
    Rig rig("Softedge");
    rig.set("Gain", "6");
    EXPECT_EQ(rig.display("Gain"), "6.0");
    rig.set(1, "80");
    EXPECT_EQ(rig.display("Knee"), "80.0");
    // Text naming the value the parameter already holds is taken too.
    rig.set("Asymmetry", "0");
    EXPECT_EQ(rig.display("Asymmetry"), "0.0");
    // Beyond the range: the nearest end, as the plug-in clamps it.
    rig.set("Volume", "100");
    EXPECT_EQ(rig.display("Volume"), "12.0");
}

// Softedge's scalar parameters answer 1 to any text ("takes text at all"): only the
// value shows whether the text was read.
TEST(RigSet, FailsForTextThatSetsNothing) {
    Rig rig("Softedge");
    float const before = rig.normalized("Gain");
    std::string const message = rig_error([&] { rig.set("Gain", "loud"); });
    EXPECT_NE(message.find("Softedge"), std::string::npos) << message;
    EXPECT_NE(message.find("\"Gain\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"loud\""), std::string::npos) << message;
    EXPECT_NE(message.find("rig_test.cpp"), std::string::npos) << "names the caller: " << message;
    EXPECT_EQ(rig.normalized("Gain"), before) << "the instance under test is left alone";
}

TEST(RigSet, FailsForTextWithMoreThanANumber) {
    Rig rig("Softedge");
    for (char const* text : {"6 dB", "6dB", "1O00", "", " 6"}) {
        std::string const message = rig_error([&] { rig.set("Gain", text); });
        EXPECT_NE(message.find("not a number as a whole"), std::string::npos) << text << ": " << message;
    }
}

TEST(RigSet, FailsForAnUnknownParameterOrIndex) {
    Rig rig("Softedge");
    std::string const message = rig_error([&] { rig.set("Drive", "3"); });
    EXPECT_NE(message.find("no parameter \"Drive\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"Volume\""), std::string::npos) << "lists the names: " << message;
    EXPECT_NE(rig_error([&] { rig.set(4, "1"); }), "(nothing thrown)");
    EXPECT_NE(rig_error([&] { rig.set(-1, "1"); }), "(nothing thrown)");
}

// A switch takes no text at all: effString2Parameter answers 0.
TEST(RigSet, FailsWhereThePluginRefusesText) {
    Rig rig("Stereokit");
    std::string const message = rig_error([&] { rig.set("Flip L-R", "1"); });
    EXPECT_NE(message.find("answered 0"), std::string::npos) << message;
}

TEST(RigSet, NormalizedForLeavesTheInstanceAlone) {
    Rig rig("Softedge");
    rig->host().clear_calls();
    float const n = rig.normalized_for(rig.index("Gain"), "24");
    EXPECT_EQ(n, 1.0f);
    EXPECT_EQ(rig.display("Gain"), "0.0");
    EXPECT_TRUE(rig->host().calls().empty());
}

// The fake plug-in copies its inputs to its outputs.
class RigRender : public ::testing::Test {
protected:
    Rig rig{zem::host::Library::open(ZEM_FAKE_PLUGIN), "fake"};
    Channels<double> const input{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11}};
};

TEST_F(RigRender, EveryPlanDeliversEveryFrameOnce) {
    Channels<float> const expected = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                      {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11}};
    EXPECT_EQ(rig.render<float>(input), expected);
    EXPECT_EQ(rig.render<float>(input, 4), expected);
    EXPECT_EQ(rig.render<float>(input, BlockPlan{{0, 1, 0, 3, 100}, false}), expected);
    EXPECT_EQ(rig.render<float>(input, BlockPlan{{2}, true}), expected);
    EXPECT_EQ(rig.render<double>(input, 5), input);
    EXPECT_EQ(rig.render(zem::test::Precision::single, input, 3), input);
}

TEST_F(RigRender, MissingInputsAreSilentAndEmptyInputProcessesNothing) {
    Channels<double> const left_only{{0.5, 0.25}};
    EXPECT_EQ(rig.render<double>(left_only), (Channels<double>{{0.5, 0.25}, {0.0, 0.0}}));
    EXPECT_EQ(rig.render<double>(Channels<double>{{}, {}}, 4), (Channels<double>{{}, {}}));
    rig.empty_block<float>();
    rig.empty_block<double>();
}

TEST_F(RigRender, RefusesPlansThatCannotFinish) {
    EXPECT_THROW(rig.render<float>(input, BlockPlan{{0, 0}, false}), RigError);
    EXPECT_THROW(rig.render<float>(input, BlockPlan{{}, false}), RigError);
    EXPECT_THROW(rig.render<float>(input, BlockPlan{{-1}, false}), RigError);
    EXPECT_THROW(rig.render<float>(Channels<double>{{1.0, 2.0}, {1.0}}), RigError);
}

}  // namespace
