// What a user sees when something is wrong: a clear message and a distinct exit code,
// never a crash; and the tool hosting a plug-in that is not ours.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::plugin_path;
using zem::test::run_tool;
using zem::test::TempFolder;

// Each row runs the tool once and is checked three ways: the exact exit code, the row's message
// found anywhere in stderr, and the shared "zem-host: error: " prefix. Because the match is by
// find, a row may hold only the start of a longer message, as the unknown plug-in name and
// unreadable audio rows do.
TEST(Errors, EachMistakeHasItsMessageAndExitCode) {
    TempFolder tmp;
    std::string const wav = tmp.file("in.wav");
    // Two channels of 480 frames at 48 kHz in float WAV give every render row a valid input, so
    // each of those rows fails only on the mistake it names.
    zem::test::write_audio(wav, zem::test::test_signal(2, 480), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::string const text_file = tmp.file("notes.wav");
    // The name ends in .wav but the content is text, so the extension alone cannot make it
    // readable; the temporary stream closes at the end of the statement, so the text is on disk
    // before the tool runs.
    std::ofstream(text_file) << "these are not samples\n";
    std::string const fake_so = tmp.file("Fake.so");
    // Same pattern: a file the loader can open but cannot treat as a shared library.
    std::ofstream(fake_so) << "not an ELF file";
    std::string const out = tmp.file("out.wav");
    // A working plug-in, so the parameter and option rows reach argument checking instead of
    // failing at load time.
    std::string const softedge = plugin_path("Softedge");

    struct Case {
        std::string what;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // In this table, exit code 1 goes with files, libraries and plug-ins that cannot be used, 2
    // with mistakes on the command line, and 70 with a plug-in that crashes while processing.
    std::vector<Case> const cases{
        {"missing plug-in file", {"info", tmp.file("Nothing.so")}, 1, "no such file: " + tmp.file("Nothing.so")},
        {"unknown plug-in name", {"info", "NoSuchPluginName"}, 1, "no plug-in named 'NoSuchPluginName' in "},
        {"not a shared library", {"info", fake_so}, 1, "cannot load " + fake_so},
        {"a library without the entry point", {"info", ZEM_FAKE_NO_ENTRY}, 1, "is not a VST 2.4 plug-in: no VSTPluginMain or main"},
        {"a folder", {"info", tmp.file("")}, 1, "is a folder, not a plug-in library"},
        {"unknown parameter", {"render", softedge, wav, out, "--set", "Drive=3"}, 2,
         "unknown parameter 'Drive'; the parameters are 'Gain', 'Knee', 'Asymmetry', 'Volume'"},
        {"no number for a continuous parameter", {"render", softedge, wav, out, "--set", "Gain=loud"}, 2,
         "unknown value 'loud' for 'Gain': a number (-12.0 to 24.0 dB)"},
        {"a unit that is not the parameter's", {"render", softedge, wav, out, "--set", "Gain=3 Hz"}, 2,
         "unknown value '3 Hz' for 'Gain'"},
        {"--set without a value", {"render", softedge, wav, out, "--set", "Gain"}, 2, "--set needs NAME=VALUE, not 'Gain'"},
        {"missing audio file", {"render", softedge, tmp.file("none.wav"), out}, 1, "no such file: " + tmp.file("none.wav")},
        {"unreadable audio file", {"render", softedge, text_file, out}, 1, "cannot read " + text_file + " as audio: "},
        {"unwritable output", {"render", softedge, wav, tmp.file("no/such/folder/out.wav")}, 1, "cannot write "},
        {"unknown option", {"render", softedge, wav, out, "--speed", "2"}, 2, "unknown option --speed"},
        {"program out of range", {"info", softedge, "--program", "8"}, 2, "--program 8: the plug-in has 8 programs (0 to 7)"},
        {"bad number", {"render", softedge, wav, out, "--block", "0"}, 2, "--block must lie between 1 and"},
        {"missing arguments", {"render", softedge, wav}, 2, "missing arguments; usage: zem-host render"},
        {"unknown command", {"play", softedge}, 2, "unknown command 'play'"},
        {"double on a plug-in without it", {"render", ZEM_FAKE_CRASHING, wav, out, "--double"}, 1,
         "Crasher cannot process double precision"},
        {"a plug-in that crashes", {"render", ZEM_FAKE_CRASHING, wav, out}, 70,
         "zem-host: error: a segmentation fault while processing audio (most likely inside the plug-in)"},
    };
    // SCOPED_TRACE tags any failure inside the loop with the row's description, so a failing row
    // can be told apart from the others.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const r = run_tool(c.args);
        // The whole of stderr is streamed into the failure message so the actual text can be
        // compared with the expected one.
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zem-host: error: "), std::string::npos) << r.err;
    }
}

// With no arguments, the usage goes to stderr with exit code 2, while an explicit help request
// prints to stdout and exits with 0.
TEST(Errors, NoArgumentsShowsTheUsage) {
    auto const r = run_tool({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
    auto const help = run_tool({"help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("zem-host render PLUGIN IN OUT"), std::string::npos);
}

// The help's usage lines and the options a command accepts come from one table: the help
// shows every option a command takes, and a command takes no option its help leaves out.
TEST(Errors, HelpShowsExactlyTheOptionsEachCommandTakes) {
    // The help is read line by line as a small state machine: before any heading, inside the usage
    // lines, inside the SETUP list, and after a section has ended.
    std::istringstream help(run_tool({"help"}).out);
    std::set<std::string> setup;
    std::map<std::string, std::set<std::string>> shown;  // by command
    std::string line;
    std::string command;
    enum { before, usage, setup_list, after } part = before;
    while (std::getline(help, line)) {
        // A heading only switches the state; the heading line itself adds nothing.
        if (line == "usage:" || line == "SETUP, in the order applied:") {
            part = line == "usage:" ? usage : setup_list;
            continue;
        }
        // A blank line closes whichever section is open, so lines after it are ignored; blank
        // lines before the first heading leave the state at before.
        if (line.empty()) {
            if (part != before) part = after;
            continue;
        }
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        // In the SETUP list, the first word of each line is the option name, for example "--set".
        if (part == setup_list) setup.insert(words.at(0));
        if (part != usage) continue;
        // Only the word after "zem-host" is kept, so "zem-host preset save ..." and "zem-host
        // preset load ..." both count under "preset".
        if (words.at(0) == "zem-host") command = words.at(1);  // else a wrapped line of the same command
        // Touching the map entry records a command even when its line shows no options, so that
        // command is still checked below.
        shown[command];
        for (auto const& word : words) {
            // Words are split at spaces, so "[--rate RATE]" arrives as "[--rate"; find(']') is
            // npos there, and substr keeps "--rate". "[--double]" has ']' at index 9, and
            // substr(1, 8) gives "--double".
            if (word.rfind("[--", 0) == 0) shown[command].insert(word.substr(1, word.find(']') - 1));
            if (word == "[SETUP]") shown[command].insert(word);
        }
    }
    // Six SETUP options and eight commands are expected; if the parsing goes wrong, the test stops
    // here rather than comparing empty sets.
    ASSERT_EQ(setup.size(), 6u);
    ASSERT_EQ(shown.size(), 8u);
    for (auto& [name, options] : shown) {
        SCOPED_TRACE(name);
        // A command whose usage shows [SETUP] takes every option in the SETUP list.
        if (options.erase("[SETUP]") > 0) options.insert(setup.begin(), setup.end());
        // A deliberately unknown option makes the tool list, on stderr, the options this command
        // accepts.
        auto const r = run_tool({name, "--no-such-option"});
        EXPECT_EQ(r.exit_code, 2);
        std::string const marker = "this command takes ";
        auto const at = r.err.find(marker);
        ASSERT_NE(at, std::string::npos) << r.err;
        // The list runs from the end of the marker up to the end of that stderr line.
        std::istringstream list(r.err.substr(at + marker.size(), r.err.find('\n', at) - at - marker.size()));
        std::set<std::string> taken;
        // Items are separated by commas; the leading spaces after each comma are stripped before
        // the item is stored.
        for (std::string option; std::getline(list, option, ',');) taken.insert(option.substr(option.find_first_not_of(' ')));
        // Comparing the sets fails in both directions: an option the help shows but the command
        // rejects, and one the command accepts but the help leaves out.
        EXPECT_EQ(taken, options);
    }
}

// ---------------------------------------------------------------------------------------------
// Another vendor's plug-in, from Debian's dpf-plugins-vst.

std::string const kPeer = "/usr/lib/vst/3BandEQ-vst.so";

// Returns true only if the file can be opened; otherwise the calling tests skip, except on CI,
// where the missing file also counts as a failure.
bool peer_available() {
    if (std::ifstream(kPeer).good()) return true;
    // CI installs the package; a missing peer there is a setup fault, not a reason to skip.
    if (char const* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << kPeer << " is missing: scripts/setup-debian.sh installs dpf-plugins-vst";
    }
    return false;
}

TEST(Peer, InfoListsAnotherVendorsPlugin) {
    if (!peer_available()) GTEST_SKIP() << kPeer << " is not installed (dpf-plugins-vst)";
    auto const r = run_tool({"info", kPeer});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The expected lines include the tool's column padding and trailing newline, so both the label
    // and its value must match exactly.
    for (std::string const expected :
         {"name:        3 Band EQ\n", "vendor:      DISTRHO\n", "unique ID:   0x44334551 (1144210769, 'D3EQ')\n",
          "inputs:      2\n", "outputs:     2\n", "parameters: 6\n"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << " in\n" << r.out;
    }
    EXPECT_NE(r.out.find("Mid-High Freq"), std::string::npos) << r.out;
}

TEST(Peer, ParametersRenderPresetsAndBenchWork) {
    if (!peer_available()) GTEST_SKIP() << kPeer << " is not installed (dpf-plugins-vst)";
    TempFolder tmp;
    // Its parameters take values in their units although it has no text entry of ours.
    auto r = run_tool({"info", kPeer, "--set", "Low=-6", "--set", "Mid-High Freq=3k"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Low                      -6.000000      dB"), std::string::npos) << r.out;
    // Found by searching its displays: as close as a float control gets.
    EXPECT_NE(r.out.find("Mid-High Freq            3000.000"), std::string::npos) << r.out;

    // It keeps no chunk: an .fxp holds its parameter values.
    std::string const fxp = tmp.file("eq.fxp");
    // Saving with High=4.5 and then loading shows that the .fxp carried the parameter value,
    // because the loaded state reports 4.5 dB.
    r = run_tool({"preset", "save", kPeer, fxp, "--set", "High=4.5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_tool({"preset", "load", kPeer, fxp});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("High                     4.500000 dB"), std::string::npos) << r.out;
    // A .chunk file asks for the plug-in's chunk; this plug-in has none, so the command fails with
    // exit code 1.
    r = run_tool({"preset", "save", kPeer, tmp.file("eq.chunk")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("keeps no chunk"), std::string::npos) << r.err;

    std::string const wav = tmp.file("in.wav");
    zem::test::write_audio(wav, zem::test::test_signal(2, 4800), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    r = run_tool({"render", kPeer, wav, tmp.file("out.wav"), "--preset", fxp});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Channel 1 is the second channel; its 4800 frames show the render kept the input's length.
    EXPECT_EQ(zem::test::read_audio(tmp.file("out.wav")).channels.at(1).size(), 4800u);

    // One command compares its cost with ours.
    r = run_tool({"bench", kPeer, plugin_path("Softedge"), "--seconds", "0.05", "--csv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Position 0 means the CSV header is the very first line of the output.
    EXPECT_EQ(r.out.find("plugin,block,ns_per_frame,realtime,"), 0u) << r.out;
    // Rows are keyed by each plug-in's display name and a block size of 512, one row per plug-in
    // given.
    EXPECT_NE(r.out.find("\n3 Band EQ,512,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nSoftedge,512,"), std::string::npos) << r.out;
}

}  // namespace
