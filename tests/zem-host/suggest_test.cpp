// "Did you mean ...?": a slip of the fingers in a parameter, item, command or option gets
// the name it most likely meant; a word that is no slip gets the plain list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suggest.hpp"
#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::run_tool;

TEST(Suggest, EditDistanceCountsEachSlipOnce) {
    struct Case {
        std::string a, b;
        std::size_t distance;
    };
    std::vector<Case> const cases{
        {"cutoff", "cutoff", 0}, {"cutof", "cutoff", 1},   {"cuttoff", "cutoff", 1}, {"cutfof", "cutoff", 1},
        {"cutoff", "cutofx", 1}, {"", "knee", 4},          {"gain", "", 4},          {"knee", "keen", 2},
        {"drive", "gain", 4},    {"delayfactorl", "delayfacterl", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(zem::cli::edit_distance(c.a, c.b), c.distance);
        EXPECT_EQ(zem::cli::edit_distance(c.b, c.a), c.distance);
    }
}

TEST(Suggest, OnlyNearNamesComeBackAndTiesTogether) {
    auto const fold = zem::cli::fold_case;
    std::vector<std::string> const items{"LP", "HP", "BP"};
    EXPECT_EQ(zem::cli::nearest_names("HO", items, fold), (std::vector<std::string>{"HP"}));
    EXPECT_EQ(zem::cli::nearest_names("XP", items, fold), (std::vector<std::string>{"LP", "HP", "BP"}));
    EXPECT_TRUE(zem::cli::nearest_names("Q", items, fold).empty());   // two edits away from everything
    EXPECT_TRUE(zem::cli::nearest_names("hp", {"HP"}, fold).empty());  // the same name is no slip
    std::vector<std::string> const names{"Gain", "Knee", "Asymmetry", "Volume"};
    EXPECT_EQ(zem::cli::nearest_names("Asymetry", names, fold), (std::vector<std::string>{"Asymmetry"}));
    EXPECT_TRUE(zem::cli::nearest_names("Drive", names, fold).empty());
    EXPECT_EQ(zem::cli::did_you_mean({"HP", "LP"}, nullptr), "did you mean HP or LP?");
}

// Through the tool: the hint sits in the error, the list of what exists stays beside it,
// and the exit code is the usage error's.
TEST(Suggest, TheToolSuggestsTheNearestName) {
    zem::test::TempFolder tmp;
    std::string const slopecut = zem::test::plugin_path("Slopecut");
    std::string const echolane = zem::test::plugin_path("Echolane");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // "" where no hint may appear
    };
    std::vector<Case> const cases{
        {{"info", slopecut, "--set", "Cutof=1k"},
         "unknown parameter 'Cutof'; did you mean 'Cutoff'? The parameters are 'Type', 'Order', 'Edge', 'Cutoff'"},
        {{"info", slopecut, "--set", "cut-of=1k"}, "did you mean 'Cutoff'?"},
        {{"info", echolane, "--set", "Delay Facter L=2"}, "did you mean 'Delay Factor L'?"},
        {{"info", slopecut, "--set", "Edge=sharpp"}, "unknown value 'sharpp' for 'Edge'; did you mean 'Sharp'? One of: Soft, Sharp"},
        {{"info", slopecut, "--set", "Order=42dB"}, "did you mean '12dB' or '24dB'?"},
        {{"info", echolane, "--set", "Ping Pong=Left Inn"}, "did you mean 'Left In'?"},
        {{"info", echolane, "--set", "Low Cut=of"}, "did you mean '<off>'? Or a number (<off> to 2000.0 Hz)"},
        {{"info", slopecut, "--set", "Volume=3"}, ""},
        {{"info", slopecut, "--set", "Type=bandpass"}, ""},
        {{"rendr", slopecut}, "unknown command 'rendr'; did you mean 'render'? See 'zem-host help'"},
        {{"preset", "sav", slopecut, tmp.file("x.fxp")}, "unknown preset action 'sav'; did you mean 'save'? Usage:"},
        {{"info", slopecut, "--sett", "Type=HP"}, "unknown option --sett; did you mean --set? This command takes"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        auto const r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

}  // namespace
