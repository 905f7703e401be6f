// `zem-host render`: the file it writes holds what the plug-in produces when driven
// directly, channel for channel and bit for bit, whatever the routing and format.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::AudioData;
using zem::test::Channels;
using zem::test::plugin_path;
using zem::test::process_directly;
using zem::test::read_audio;
using zem::test::run_tool;
using zem::test::TempFolder;
using zem::test::test_signal;
using zem::test::write_audio;

// Rate of every generated input unless a case writes its own.
constexpr int kRate = 48000;
// 12000 frames, a quarter second at kRate.
constexpr int kFrames = 12000;
constexpr int kBlock = 300;  // does not divide the length: the last call is short

// Index of the first differing sample, or -1; reports it with context.
void expect_same(Channels const& expected, Channels const& actual, std::string const& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what << ": channel count";
    for (std::size_t c = 0; c < expected.size(); ++c) {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << what << ": frames in channel " << c;
        for (std::size_t f = 0; f < expected[c].size(); ++f) {
            if (actual[c][f] != expected[c][f]) {
                ADD_FAILURE() << what << ": channel " << c << " frame " << f << " is " << actual[c][f] << ", directly "
                              << expected[c][f];
                return;
            }
        }
    }
}

// Two direct runs with the same input and block size; equal outputs mean the render can be
// compared bit for bit.
bool deterministic(std::string const& plugin, Channels const& input) {
    return process_directly(plugin_path(plugin), input, kRate, kBlock, false) ==
           process_directly(plugin_path(plugin), input, kRate, kBlock, false);
}

TEST(Render, EveryPluginMatchesDirectProcessingInFloatAndDouble) {
    TempFolder tmp;
    Channels const input = test_signal(2, kFrames);
    std::string const in = tmp.file("in.wav");
    write_audio(in, input, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Each plug-in is rendered twice, once on the float path and once with --double, and each file
    // is compared with process_directly at the same rate, block size and precision.
    for (auto const& plugin : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin);
        // A plug-in that seeds itself from a random source differs from run to run:
        // only the shape of its output can be compared then.
        bool const exact = deterministic(plugin, input);
        for (bool use_double : {false, true}) {
            std::string const out = tmp.file(plugin + (use_double ? "-d.wav" : "-f.wav"));
            // --block makes the tool feed the plug-in in the same calls as the direct run.
            std::vector<std::string> args{"render", plugin_path(plugin), in, out, "--block", std::to_string(kBlock)};
            // --double selects double processing and --bits double the written sample format, so
            // no rounding to float lies between the two.
            if (use_double) args.insert(args.end(), {"--double", "--bits", "double"});
            auto const r = run_tool(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            Channels const expected = process_directly(plugin_path(plugin), input, kRate, kBlock, use_double);
            AudioData const written = read_audio(out);
            // The written file keeps the input's rate.
            EXPECT_EQ(written.rate, kRate);
            if (exact) {
                expect_same(expected, written.channels, use_double ? "double" : "float");
            } else {
                // For a plug-in whose output varies, only the channel count and the first
                // channel's length are checked.
                ASSERT_EQ(written.channels.size(), expected.size());
                EXPECT_EQ(written.channels[0].size(), expected[0].size());
            }
        }
    }
}

TEST(Render, SetGoesThroughThePluginsTextEntry) {
    TempFolder tmp;
    Channels const input = test_signal(2, kFrames);
    std::string const in = tmp.file("in.wav");
    write_audio(in, input, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::string const out = tmp.file("out.wav");
    // The names differ from the parameters' in case and spacing and the second text carries a
    // unit; both must go through the plug-in's own text entry.
    auto const r = run_tool({"render", "Softedge", in, out, "--block", "300", "--set", "Gain=6", "--set",
                             "asymmetry = -40 %"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Text entry stores -40 exactly; the nearest normalised float (0.3f) would store -39.9999976.
    Channels const expected = process_directly(plugin_path("Softedge"), input, kRate, kBlock, false,
                                               [](zem::host::Instance& i) {
                                                   // On Gain's -12 to 24 dB range, 0.5 × 36 − 12 = 6.
                                                   i.set_parameter(0, 0.5f);  // 6 dB exactly
                                                   // string_to_parameter is the direct counterpart of
                                                   // what the tool does with the --set text.
                                                   i.string_to_parameter(2, "-40");
                                               });
    expect_same(expected, read_audio(out).channels, "Softedge, Gain 6 dB, Asymmetry -40 %");
    Channels const approximate = process_directly(plugin_path("Softedge"), input, kRate, kBlock, false,
                                                  [](zem::host::Instance& i) {
                                                      i.set_parameter(0, 0.5f);
                                                      // 0.3f on Asymmetry's -100 to 100 range lands near
                                                      // -40 but not on it.
                                                      i.set_parameter(2, 0.3f);
                                                  });
    // The approximate setting must give different samples, which shows that the comparison above
    // would notice set_parameter used in place of text entry.
    EXPECT_NE(approximate, read_audio(out).channels);
}

TEST(Render, ChannelCountsAreRoutedSensibly) {
    TempFolder tmp;
    std::string const plugin = "Softedge";  // two inputs, two outputs
    std::string const set = "Asymmetry=50";  // makes the two output channels of a stereo pair differ
    // Direct reference with Asymmetry at 0.75, which on -100 to 100 is 50, the value the --set
    // text gives.
    auto const direct = [&](Channels const& in) {
        return process_directly(plugin_path(plugin), in, kRate, kBlock, false,
                                [](zem::host::Instance& i) { i.set_parameter(2, 0.75f); });
    };
    {
        SCOPED_TRACE("mono feeds both inputs; the output is stereo");
        Channels const mono = test_signal(1, kFrames);
        write_audio(tmp.file("mono.wav"), mono, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        auto const r = run_tool({"render", plugin, tmp.file("mono.wav"), tmp.file("mono-out.wav"), "--block", "300",
                                 "--set", set});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // A mono file must come out as if its one channel fed both inputs.
        expect_same(direct({mono[0], mono[0]}), read_audio(tmp.file("mono-out.wav")).channels, "mono");
    }
    {
        SCOPED_TRACE("four channels run through two instances, pair by pair");
        Channels const quad = test_signal(4, kFrames);
        write_audio(tmp.file("quad.wav"), quad, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        auto const r = run_tool({"render", plugin, tmp.file("quad.wav"), tmp.file("quad-out.wav"), "--block", "300",
                                 "--set", set});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The tool reports the instance count on stderr.
        EXPECT_NE(r.err.find("2 instances"), std::string::npos) << r.err;
        Channels const first = direct({quad[0], quad[1]});
        Channels const second = direct({quad[2], quad[3]});
        // The output holds the first instance's two channels followed by the second's.
        expect_same({first[0], first[1], second[0], second[1]}, read_audio(tmp.file("quad-out.wav")).channels, "4 channels");
    }
}

TEST(Render, SixOutputsGoToOneFileOrOneFilePerPair) {
    // Skipped, not failed, when Bandfork is absent.
    if (!zem::test::has_plugin("Bandfork")) GTEST_SKIP() << "Bandfork is not built yet";
    TempFolder tmp;
    Channels const input = test_signal(2, kFrames);
    write_audio(tmp.file("in.wav"), input, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The tool gets "3k" where the direct setup uses "3000", so equal output shows the suffix read
    // as thousands; "Splite Freq" is the parameter name as the plug-in gives it.
    std::vector<std::string> const settings{"--block", "300", "--set", "Splite Freq 1=200", "--set", "Splite Freq 2=3k"};
    auto const setup = [](zem::host::Instance& i) {
        i.string_to_parameter(0, "200");
        i.string_to_parameter(1, "3000");
    };
    Channels const expected = process_directly(plugin_path("Bandfork"), input, kRate, kBlock, false, setup);
    // Six outputs from the direct run, or the comparisons below check the wrong layout.
    ASSERT_EQ(expected.size(), 6u);

    std::vector<std::string> args{"render", "Bandfork", tmp.file("in.wav"), tmp.file("bands.wav")};
    args.insert(args.end(), settings.begin(), settings.end());
    auto r = run_tool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_same(expected, read_audio(tmp.file("bands.wav")).channels, "six channels");

    // Index 3 is the output path; with --split the tool writes band-1.wav to band-3.wav from this
    // name instead of one six-channel file.
    args[3] = tmp.file("band.wav");
    args.push_back("--split");
    r = run_tool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("band file " + std::to_string(k + 1));
        // File k + 1 holds outputs 2k and 2k + 1: band-2.wav holds outputs 2 and 3.
        std::size_t const c = static_cast<std::size_t>(2 * k);
        expect_same({expected[c], expected[c + 1]}, read_audio(tmp.file("band-" + std::to_string(k + 1) + ".wav")).channels,
                    "split");
    }
}

TEST(Render, OutputFormatFollowsTheInputUnlessAsked) {
    TempFolder tmp;
    Channels const input = test_signal(2, 4800);
    struct Case {
        int in_format;
        std::string out_name;
        std::vector<std::string> extra;
        int expected_format;
    };
    std::vector<Case> const cases{
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "b.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "c.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "d.wav", {"--bits", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "e.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        // FLAC holds no float samples: the nearest it holds.
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "f.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // An unknown extension keeps the input's container.
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "g.out", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out_name);
        // The input's name ends in ".input", an extension naming no format, so the format the
        // output follows comes from the file itself.
        std::string const in = tmp.file("in-" + c.out_name + ".input");
        // 44100 differs from kRate, so the rate check below catches a render that assumed 48000.
        write_audio(in, input, 44100, c.in_format);
        std::vector<std::string> args{"render", "Softedge", in, tmp.file(c.out_name)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto const r = run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        AudioData const out = read_audio(tmp.file(c.out_name));
        // The format code combines container and sample type, compared whole.
        EXPECT_EQ(out.format, c.expected_format);
        EXPECT_EQ(out.rate, 44100) << "the plug-in runs at the input's rate";
        // Without --tail the output is exactly as long as the input.
        EXPECT_EQ(out.channels.at(0).size(), 4800u);
    }
}

TEST(Render, TailAndLatencyCompensation) {
    TempFolder tmp;
    Channels const input = test_signal(2, 4800);
    write_audio(tmp.file("in.wav"), input, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    {
        SCOPED_TRACE("--tail keeps the plug-in's output after the input ends");
        auto const r = run_tool({"render", "Softedge", tmp.file("in.wav"), tmp.file("tail.wav"), "--tail", "0.05"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // 0.05 s at 48000 Hz is 2400 frames added to the 4800 of input.
        EXPECT_EQ(read_audio(tmp.file("tail.wav")).channels.at(0).size(), 4800u + 2400u);
    }
    if (!zem::test::has_plugin("Stereokit")) GTEST_SKIP() << "Stereokit is not built yet";
    SCOPED_TRACE("a negative delay is reported latency; --compensate removes it");
    // With Delay Link off, L and R are set separately; -5 ms on each side at 48000 Hz is 240
    // frames, the latency the tool must report.
    std::vector<std::string> const set{"--set", "Delay Link=off", "--set", "Delay L=-5", "--set", "Delay R=-5"};
    std::vector<std::string> plain{"render", "Stereokit", tmp.file("in.wav"), tmp.file("plain.wav")};
    plain.insert(plain.end(), set.begin(), set.end());
    auto r = run_tool(plain);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("latency of 240 frames"), std::string::npos) << r.err;
    std::vector<std::string> compensated = plain;
    // The same command with another output path and --compensate.
    compensated[3] = tmp.file("compensated.wav");
    compensated.push_back("--compensate");
    r = run_tool(compensated);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Channels const a = read_audio(tmp.file("plain.wav")).channels;
    Channels const b = read_audio(tmp.file("compensated.wav")).channels;
    // Compensation drops the leading frames rather than adding length.
    ASSERT_EQ(b.at(0).size(), 4800u) << "compensation keeps the input's length";
    for (std::size_t c = 0; c < 2; ++c) {
        // The compensated file equals the plain one moved 240 frames earlier; the last 240 frames
        // are left out because the plain file has no frames beyond 4800 to compare them with.
        for (std::size_t f = 0; f + 240 < 4800; ++f) {
            ASSERT_EQ(b[c][f], a[c][f + 240]) << "channel " << c << " frame " << f;
        }
    }
    // Both sides 5 ms early: once compensated, the output leads the input by 240 frames.
    for (std::size_t f = 0; f + 240 < 4800; ++f) ASSERT_NEAR(b[0][f], input[0][f + 240], 1e-6) << "frame " << f;
}

TEST(Render, CsvOutputHoldsEverySample) {
    TempFolder tmp;
    Channels const input = test_signal(2, 100);
    write_audio(tmp.file("in.wav"), input, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto const r = run_tool({"render", "Softedge", tmp.file("in.wav"), tmp.file("out.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The render runs without --block, and the test requires it to match direct processing in
    // blocks of 512.
    Channels const expected = process_directly(plugin_path("Softedge"), input, kRate, 512, false);
    std::ifstream csv(tmp.file("out.csv"));
    std::string line;
    // The first line is the header: a frame column and one column per channel.
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,ch1,ch2");
    for (std::size_t f = 0; f < 100; ++f) {
        ASSERT_TRUE(std::getline(csv, line)) << "frame " << f;
        std::size_t frame = 0;
        double left = 0.0;
        double right = 0.0;
        // sscanf returns how many fields it read, so 3 means the frame index and both channel
        // values parsed.
        ASSERT_EQ(std::sscanf(line.c_str(), "%zu,%lf,%lf", &frame, &left, &right), 3) << line;
        EXPECT_EQ(frame, f);
        // Both sides are cast to float, so the text needs only enough digits to give back the same
        // float.
        EXPECT_EQ(static_cast<float>(left), static_cast<float>(expected[0][f])) << line;
        EXPECT_EQ(static_cast<float>(right), static_cast<float>(expected[1][f])) << line;
    }
}

}  // namespace
