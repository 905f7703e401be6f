// zem-host hosts the CLAP edition as it hosts the VST 2.4 one: the same renders
// bit for bit, the state as a preset that both editions take.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clap_rig.hpp"

namespace zem::clap_test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool through the shell, with its path in single quotes and stderr merged into the
// captured text. status is pclose's wait status, so 0 means the tool exited with 0. A failed popen
// gives -1 and no output.
ToolRun zem_host(std::string const& arguments) {
    std::string const command = std::string("'") + ZEM_HOST_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return {pclose(pipe), out};
}

// Reads a whole file as bytes. A missing file yields an empty string.
std::string bytes_of(fs::path const& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ZemHost : public ::testing::Test {
protected:
    // Each test gets its own directory, named by the random seed and the test name.
    fs::path dir = fs::temp_directory_path() / ("zem_clap_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::create_directories(dir);
        // Every test starts from the same half-second in.wav written by the tool's signal command.
        // SetUp stops the test if writing it fails.
        ASSERT_EQ(zem_host("signal tones '" + (dir / "in.wav").string() + "' --seconds 0.5").status, 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Quotes the path for the shell so that spaces in it survive.
    std::string file(std::string const& name) const { return "'" + (dir / name).string() + "'"; }
};

TEST_F(ZemHost, InfoDescribesTheClapEdition) {
    ToolRun const r = zem_host("info '" + clap_path("Bandfork") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Checks the plug-in identifier, the three ports with two channels each, and six outputs in
    // all.
    EXPECT_NE(r.output.find("com.kelderwick.bandfork"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Low (2), Mid (2), High (2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("outputs:     6"), std::string::npos) << r.output;
    ToolRun const latency = zem_host("info '" + clap_path("Stereokit") + "' --rate 48000 --set 'Delay L=-10'");
    // The latency follows from the Delay L setting and the rate: 480 frames is 0.01 s at 48000
    // frames per second.
    EXPECT_NE(latency.output.find("latency:     480 frames"), std::string::npos) << latency.output;
}

// The same command on either edition writes the same file. Sun/NeXT files carry
// no timestamp (a float WAV does), so equal samples make equal bytes.
TEST_F(ZemHost, RendersTheBitsOfTheVst2Edition) {
    // parts lists the files a render writes after its stem: one file, or one per part with
    // --split.
    struct Case {
        char const* plugin;
        char const* options;
        std::vector<char const*> parts;  // what the render writes, after its stem
    };
    for (Case const& c : {Case{"Slopecut", "--set Type=HP --set Order=24dB --set Cutoff=400 --block 100", {".au"}},
                          Case{"Echolane", "--set 'Delay Base=1/8 note' --set Feedback=-6 --tempo 97 --tail 1 --double",
                               {".au"}},
                          Case{"Bandfork", "--set 'Splite Freq 1=250' --set 'Splite Freq 2=2500' --split",
                               {"-1.au", "-2.au", "-3.au"}},
                          Case{"Stereokit", "--set 'Delay Link=Off' --set 'Delay R=-4' --set Pan=30", {".au"}}}) {
        SCOPED_TRACE(c.plugin);
        // From the same options, the VST render writes <plugin>-v.au and the CLAP render writes
        // <plugin>-c.au.
        std::string const stem = std::string(c.plugin) + "-";
        ToolRun const vst = zem_host("render '" + vst_path(c.plugin) + "' " + file("in.wav") + " " +
                                     file(stem + "v.au") + " " + c.options + " --quiet");
        ASSERT_EQ(vst.status, 0) << vst.output;
        ToolRun const clap = zem_host("render '" + clap_path(c.plugin) + "' " + file("in.wav") + " " +
                                      file(stem + "c.au") + " " + c.options + " --quiet");
        ASSERT_EQ(clap.status, 0) << clap.output;
        for (char const* part : c.parts) {
            std::string const suffix = part;
            // Dropping the last three characters (.au) leaves the part's suffix: '-2.au' gives
            // 'Bandfork-v-2', and '.au' gives 'Bandfork-v'.
            std::string const v = stem + "v" + suffix.substr(0, suffix.size() - 3);
            std::string const k = stem + "c" + suffix.substr(0, suffix.size() - 3);
            // The file must exist, or two missing files would compare equal as two empty strings.
            ASSERT_TRUE(std::filesystem::exists(dir / (v + ".au"))) << v;
            EXPECT_EQ(bytes_of(dir / (v + ".au")), bytes_of(dir / (k + ".au"))) << part;
        }
    }
}

// A bank saved from one edition loads into the other, value for value.
TEST_F(ZemHost, PresetsCrossEditions) {
    std::string const clap = "'" + clap_path("Softedge") + "'";
    std::string const vst = "'" + vst_path("Softedge") + "'";
    // A bank saved by the CLAP edition with Gain 7.5 must show 7.5 when the VST edition loads it.
    // The reverse direction sets Volume and looks for -9.0 in the CLAP edition's output.
    ASSERT_EQ(zem_host("preset save " + clap + " " + file("c.fxb") + " --set Gain=7.5 --set Knee=12").status, 0);
    ToolRun const into_vst = zem_host("preset load " + vst + " " + file("c.fxb"));
    ASSERT_EQ(into_vst.status, 0) << into_vst.output;
    EXPECT_NE(into_vst.output.find("7.5"), std::string::npos) << into_vst.output;
    ASSERT_EQ(zem_host("preset save " + vst + " " + file("v.fxb") + " --set Volume=-9").status, 0);
    ToolRun const into_clap = zem_host("preset load " + clap + " " + file("v.fxb"));
    ASSERT_EQ(into_clap.status, 0) << into_clap.output;
    EXPECT_NE(into_clap.output.find("-9.0"), std::string::npos) << into_clap.output;
    // The raw state, and a foreign one refused with a reason.
    ASSERT_EQ(zem_host("preset save " + clap + " " + file("state.bin") + " --set Asymmetry=40").status, 0);
    EXPECT_EQ(zem_host("preset load " + clap + " " + file("state.bin")).status, 0);
    // Only a non-zero status is checked here, not the text of the reason.
    ToolRun const foreign = zem_host("preset load '" + clap_path("Slopecut") + "' " + file("state.bin"));
    EXPECT_NE(foreign.status, 0);
}

TEST_F(ZemHost, ListsClapPluginsBesideTheVst2Ones) {
    ToolRun const r = zem_host("list");
    ASSERT_EQ(r.status, 0);
    // Every plug-in name must appear in the list output with a .clap suffix.
    for (auto const& name : all_plugins()) {
        EXPECT_NE(r.output.find(name + ".clap"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zem::clap_test
