// `zem-host response`, `signal` and `spectrum`: the numbers they print are the plug-in's
// response (measured independently here), the signal asked for, and what a file holds.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::plugin_path;
using zem::test::run_tool;

// Splits the text into a header line, returned through `header`, and one row of doubles per later
// line, with cells separated by commas. An empty line yields an empty row, and std::stod throws on
// a cell that is not a number.
std::vector<std::vector<double>> parse_csv(std::string const& text, std::string& header) {
    std::istringstream in(text);
    std::getline(in, header);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(Response, SoftedgeIsFlatForSmallSignals) {
    // Below the knee the curve has slope 1; only the DC tracker (a high-pass near 1.6 Hz) acts.
    auto const r = run_tool({"response", "Softedge", "--level", "-60", "--points", "7", "--from", "100", "--to", "20000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string header;
    auto const rows = parse_csv(r.out, header);
    EXPECT_EQ(header, "frequency_hz,out1_db,out1_deg,out2_db,out2_deg");
    ASSERT_EQ(rows.size(), 7u);
    // The first and last rows are the ends of the asked range. The tolerance at 20 kHz is ten
    // times looser than at 100 Hz.
    EXPECT_NEAR(rows.front()[0], 100.0, 1e-3);
    EXPECT_NEAR(rows.back()[0], 20000.0, 1e-2);
    for (auto const& row : rows) {
        // Columns 1 and 3 are out1_db and out2_db, going by the header.
        EXPECT_NEAR(row[1], 0.0, 0.01) << row[0] << " Hz";
        EXPECT_NEAR(row[3], 0.0, 0.01) << row[0] << " Hz";
    }
}

TEST(Response, MagnitudeAndPhaseMatchTheImpulseResponse) {
    // The tool's DFT against one computed here from the impulse response the tool prints.
    std::string const plugin = zem::test::has_plugin("Slopecut") ? "Slopecut" : "Softedge";
    std::vector<std::string> const set = plugin == "Slopecut"
                                             ? std::vector<std::string>{"--set", "Order=12", "--set", "Cutoff=1000"}
                                             : std::vector<std::string>{"--set", "Volume=-6"};
    std::vector<std::string> ir_args{"response", plugin, "--impulse", "--length", "4800"};
    ir_args.insert(ir_args.end(), set.begin(), set.end());
    auto const ir = run_tool(ir_args);
    ASSERT_EQ(ir.exit_code, 0) << ir.err;
    std::string header;
    auto const samples = parse_csv(ir.out, header);
    EXPECT_EQ(header, "frame,time_s,out1,out2");
    // 4800 frames is 0.1 s at the 48 kHz that the DFT below assumes.
    ASSERT_EQ(samples.size(), 4800u);

    // Agreement to 1e-3 dB only holds if the tool's DFT covers the same frames, hence the same
    // --length.
    std::vector<std::string> fr_args{"response", plugin, "--length", "4800", "--points", "5", "--from", "100", "--to", "10000"};
    fr_args.insert(fr_args.end(), set.begin(), set.end());
    auto const fr = run_tool(fr_args);
    ASSERT_EQ(fr.exit_code, 0) << fr.err;
    auto const rows = parse_csv(fr.out, header);
    ASSERT_EQ(rows.size(), 5u);
    for (auto const& row : rows) {
        // w is in radians per sample at 48 kHz; 100 Hz gives 2π·100/48000 ≈ 0.01309.
        double const w = 2.0 * M_PI * row[0] / 48000.0;
        double re = 0.0;
        double im = 0.0;
        // A direct DFT of column 2 (out1) at this single frequency: H(w) = Σ h[n]·e^(-iwn). The
        // cosine term gives the real part and the negated sine term the imaginary part.
        for (std::size_t n = 0; n < samples.size(); ++n) {
            re += samples[n][2] * std::cos(w * static_cast<double>(n));
            im -= samples[n][2] * std::sin(w * static_cast<double>(n));
        }
        EXPECT_NEAR(row[1], 20.0 * std::log10(std::hypot(re, im)), 1e-3) << row[0] << " Hz";
        // atan2 yields degrees in (-180, 180], so the tool's phase must be wrapped the same way to
        // fall within 0.05°. Only out1 is compared.
        EXPECT_NEAR(row[2], std::atan2(im, re) * 180.0 / M_PI, 0.05) << row[0] << " Hz";
    }
}

TEST(Response, BandforkBandsSumToFlat) {
    // Skipped rather than failed when the plug-in is absent from this build.
    if (!zem::test::has_plugin("Bandfork")) GTEST_SKIP() << "Bandfork is not built yet";
    auto const r = run_tool({"response", "Bandfork", "--set", "Splite Freq 1=200", "--set", "Splite Freq 2=2000", "--sum",
                             "--points", "9"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string header;
    auto const rows = parse_csv(r.out, header);
    EXPECT_NE(header.find(",out6_db,out6_deg,sum1_db,sum1_deg,sum2_db,sum2_deg"), std::string::npos) << header;
    for (auto const& row : rows) {
        // There is one frequency column, two columns for each of six outputs and two for each of
        // two sums, making 17. sum1_db is at index 13 and sum2_db at index 15.
        ASSERT_EQ(row.size(), 17u);
        // Only the summed magnitudes are checked; the sums' phase columns are not.
        EXPECT_NEAR(row[13], 0.0, 0.01) << row[0] << " Hz: left bands added back";
        EXPECT_NEAR(row[15], 0.0, 0.01) << row[0] << " Hz: right bands added back";
    }
}

TEST(Response, ImpulseShowsALatencyAndCompensationRemovesIt) {
    if (!zem::test::has_plugin("Stereokit")) GTEST_SKIP() << "Stereokit is not built yet";
    std::vector<std::string> const args{"response", "Stereokit", "--impulse", "--length", "1000", "--set", "Delay Link=off",
                                        "--set", "Delay L=5", "--set", "Delay R=-2"};
    // Left 5 ms late, right 2 ms early: 96 frames of latency, the left impulse at 96 + 240.
    auto const peak_at = [](std::string const& out, std::size_t column) {
        std::string header;
        auto const rows = parse_csv(out, header);
        std::size_t best = 0;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            if (std::fabs(rows[n][column]) > std::fabs(rows[best][column])) best = n;
        }
        return best;
    };
    auto r = run_tool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Column 2 is out1 and column 3 is out2. 5 ms at 48 kHz is 240 frames and 2 ms is 96, so the
    // left peak sits at 96 + 240 = 336 and the right at 96 − 96 = 0.
    EXPECT_EQ(peak_at(r.out, 2), 336u);
    EXPECT_EQ(peak_at(r.out, 3), 0u);
    auto with = args;
    with.push_back("--compensate");
    r = run_tool(with);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With the 96 frames of latency removed, the left peak lands at 240. The right channel is not
    // checked here.
    EXPECT_EQ(peak_at(r.out, 2), 240u);
}

TEST(Signal, WritesTheAskedSignal) {
    zem::test::TempFolder tmp;
    auto r = run_tool({"signal", "sine", tmp.file("sine.wav"), "--freq", "1000", "--level", "-6", "--seconds", "0.5",
                       "--channels", "3", "--rate", "44100", "--bits", "24"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto const sine = zem::test::read_audio(tmp.file("sine.wav"));
    // 24-bit PCM WAV, as --bits 24 asked.
    EXPECT_EQ(sine.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(sine.rate, 44100);
    ASSERT_EQ(sine.channels.size(), 3u);
    // 0.5 s at 44100 Hz is 22050 frames.
    ASSERT_EQ(sine.channels[2].size(), 22050u);
    double peak = 0.0;
    for (double x : sine.channels[2]) peak = std::max(peak, std::fabs(x));
    // -6 dB is a peak of 10^(-0.3) ≈ 0.501. The last of the three channels is checked, so the sine
    // reaches beyond the first channel.
    EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20.0), 1e-3);
    // 1 kHz at 44.1 kHz: 441 frames hold exactly ten periods.
    EXPECT_NEAR(sine.channels[0][441], sine.channels[0][0], 1e-6);

    r = run_tool({"signal", "impulse", tmp.file("impulse.wav"), "--level", "0", "--seconds", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto const impulse = zem::test::read_audio(tmp.file("impulse.wav"));
    // A 0 dB impulse is exactly 1.0 at frame 0, and every later frame must be exactly zero.
    EXPECT_EQ(impulse.channels[0][0], 1.0);
    for (std::size_t n = 1; n < impulse.channels[0].size(); ++n) ASSERT_EQ(impulse.channels[0][n], 0.0);

    r = run_tool({"signal", "clicks", tmp.file("clicks.wav"), "--freq", "375", "--level", "0", "--seconds", "0.1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto const clicks = zem::test::read_audio(tmp.file("clicks.wav"));
    // Reading channel index 1 relies on the default of at least two channels. The spacing of 128
    // frames relies on a default rate of 48 kHz.
    for (std::size_t n = 0; n < clicks.channels[1].size(); ++n) {
        ASSERT_EQ(clicks.channels[1][n], n % 128 == 0 ? 1.0 : 0.0) << n;  // 48000 / 375 frames apart
    }

    r = run_tool({"signal", "chirp", tmp.file("x.wav")});
    // Exit code 2 is the usage error's, and the message lists the signals that exist.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("unknown signal 'chirp'; one of: sine, sweep"), std::string::npos) << r.err;
}

// `spectrum`: a sine reads its level at its frequency and far less elsewhere, averaged or
// over time; a sweep's peak moves with it.
TEST(Spectrum, FindsASineAtItsLevelAndFollowsASweep) {
    zem::test::TempFolder tmp;
    std::string const sine = tmp.file("sine.wav");
    ASSERT_EQ(run_tool({"signal", "sine", sine, "--freq", "1000", "--level", "-6", "--seconds", "1"}).exit_code, 0);
    // The middle of three points from 500 to 2000 Hz is expected at 1000 Hz, their geometric mean.
    auto r = run_tool({"spectrum", sine, "--points", "3", "--from", "500", "--to", "2000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream rows(r.out);
    std::string line;
    std::getline(rows, line);
    // Two channel columns: the file written above has two channels, since no --channels was given.
    EXPECT_EQ(line, "frequency_hz,ch1_db,ch2_db");
    std::vector<std::vector<double>> table;
    while (std::getline(rows, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        table.push_back(row);
    }
    ASSERT_EQ(table.size(), 3u);
    EXPECT_NEAR(table[1][0], 1000.0, 1e-6);
    EXPECT_NEAR(table[1][1], -6.0, 0.05);
    EXPECT_LT(table[0][1], -70.0);  // an octave away, outside the window's main lobe
    // Channel 2 at 2000 Hz, the other end of the range, must also stay far below the peak.
    EXPECT_LT(table[2][2], -70.0);

    // A sweep from 100 Hz to 10 kHz over 2 s: at each time the loudest of a few frequencies
    // is the one the sweep passes then.
    std::string const sweep = tmp.file("sweep.wav");
    ASSERT_EQ(run_tool({"signal", "sweep", sweep, "--freq", "100", "--to", "10000", "--seconds", "2", "--channels", "1"}).exit_code, 0);
    // Spectra are taken every 0.5 s over a 2048-frame window and written to a file instead of
    // stdout.
    r = run_tool({"spectrum", sweep, "--every", "0.5", "--points", "5", "--from", "100", "--to", "10000", "--window", "2048",
                  "--output", tmp.file("sweep.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream csv(tmp.file("sweep.csv"));
    std::getline(csv, line);
    EXPECT_EQ(line, "time_s,frequency_hz,ch1_db");
    std::map<double, std::pair<double, double>> loudest;  // time: (frequency, dB)
    int blank = 0;
    while (std::getline(csv, line)) {
        if (line.empty()) {
            ++blank;
            continue;
        }
        double t = 0, f = 0, db = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &t, &f, &db), 3) << line;
        // Keeps the loudest frequency for each time. The map keys are parsed doubles, so the
        // lookups below rely on "0.5" and the literal 0.5 being the same double.
        if (loudest.count(t) == 0 || db > loudest[t].second) loudest[t] = {f, db};
    }
    EXPECT_EQ(blank, 5);  // after each spectrum: 0, 0.5, 1, 1.5 and 2 s
    // The sweep is at 100 * 100^(t / 2) Hz: the five points 100, 316, 1000, 3162 and 10000 Hz.
    EXPECT_NEAR(loudest[0.5].first, 316.2, 0.1);
    EXPECT_NEAR(loudest[1.0].first, 1000.0, 0.1);
    EXPECT_NEAR(loudest[1.5].first, 3162.3, 0.1);
    // At 1 s the sweep sits exactly on a measured point, so its level there must come out close to
    // full.
    EXPECT_GT(loudest[1.0].second, -12.0);
}

}  // namespace
