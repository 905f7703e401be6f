// The factory presets. Each one, as built into its .fxp file and its plug-in's .fxb bank:
// holds its name and exactly the settings its text file gives, as a host reads them back
// through the effect record; loads and renders in zem-host; sounds as its name says,
// checked on one or two properties a listener would notice; and, from the LV2 preset
// bundles, plays in an LV2 host as in the VST 2.4 build.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"
#include "zem/test/signal.hpp"

namespace {

using zem::test::Channels;
using zem::test::run_tool;
using zem::test::TempFolder;

constexpr int kRate = 48000;

// ---------------------------------------------------------------------------------------------
// The presets as their text files give them, read here on their own.

struct Preset {
    std::string plugin;
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings;  // parameter name, value text
};

// Strips spaces, tabs and carriage returns from both ends, so a line saved with CRLF endings still
// ends in ']' or in its value. A line of only blanks gives "". Example: "  Gain = 4\r" becomes
// "Gain = 4".
std::string trimmed(std::string const& text) {
    auto const first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Reads the plug-in's text file, named by its lowercased name, from the preset source folder. A
// "[Name]" line starts a preset, and each later "key = value" line adds a setting to the last
// preset begun. Blank lines and lines starting with '#' are skipped. Any other line, including a
// setting before the first header, records a non-fatal failure and is dropped. A file that cannot
// be opened gives an empty list without a failure here; the check for at least three presets then
// reports it.
std::vector<Preset> presets_of(std::string const& plugin) {
    std::string lower = plugin;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ifstream in(std::string(ZEM_PRESET_SOURCE_DIR) + "/" + lower + ".txt");
    std::vector<Preset> presets;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            // The name is everything between the brackets, inner spaces kept, so "[Phone Band: Low
            // Edge]" gives "Phone Band: Low Edge".
            presets.push_back({plugin, line.substr(1, line.size() - 2), {}});
        } else if (!presets.empty() && line.find('=') != std::string::npos) {
            // Splits at the first '=' only, so a value may hold '=' itself. Both sides are trimmed
            // again: "Delay L = 110" gives "Delay L" and "110".
            auto const eq = line.find('=');
            presets.back().settings.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
        } else {
            ADD_FAILURE() << plugin << ": a line outside any preset: " << line;
        }
    }
    return presets;
}

// Plug-ins in the order all_plugins gives, each plug-in's presets in file order; later tests rely
// on this order only within one plug-in.
std::vector<Preset> all_presets() {
    std::vector<Preset> all;
    for (auto const& plugin : zem::test::all_plugins()) {
        auto const p = presets_of(plugin);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// "Phone Band: Low Edge" is built as phone-band-low-edge.fxp.
std::string file_name(std::string const& name) {
    // Each run of characters other than letters and digits becomes one hyphen. Leading runs are
    // dropped because the slug is still empty, and the loop below removes a trailing one. Example:
    // "Three Bands 250 / 2.5k" becomes "three-bands-250-2-5k". Names that differ only in
    // punctuation or case map to the same file.
    std::string slug;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            slug += static_cast<char>(std::tolower(c));
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

// The folder uses the plug-in name as given, case kept, while presets_of lowercases it for the
// text file.
std::string fxp_path(Preset const& p) { return std::string(ZEM_PRESET_DIR) + "/" + p.plugin + "/" + file_name(p.name) + ".fxp"; }
std::string fxb_path(std::string const& plugin) { return std::string(ZEM_PRESET_DIR) + "/" + plugin + "/" + plugin + ".fxb"; }

// ---------------------------------------------------------------------------------------------
// What a host reads back.

std::optional<double> number(std::string const& text) {
    // Only a string that parses completely counts as a number. A unit or word after the digits
    // ("110 ms", "On") gives nullopt, and shows() then compares it as text. strtod skips leading
    // whitespace, so " 2.5" still parses.
    char* end = nullptr;
    double const x = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
    return x;
}

// Lowercases and drops whitespace and angle brackets, so "<On>", "on" and "O n" all fold to "on".
std::string folded(std::string const& text) {
    std::string out;
    for (unsigned char c : text) {
        if (!std::isspace(c) && c != '<' && c != '>') out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// Whether a display shows the value a preset file wrote: the same number to the display's
// last digit, or the same word.
bool shows(std::string const& display, std::string const& written) {
    // Both sides must parse fully as numbers for the numeric rule. The tolerance is half a unit in
    // the display's last printed digit, and only the display's precision counts. Example: display
    // "2.40" has two digits after the dot, so any written value within 0.005 (plus 1e-9 for
    // rounding) passes: "2.4" and "2.404" do, "2.41" does not. A display with no dot allows 0.5.
    auto const shown = number(display);
    auto const wanted = number(written);
    if (shown && wanted) {
        auto const dot = display.find('.');
        int const digits = dot == std::string::npos ? 0 : static_cast<int>(display.size() - dot - 1);
        return std::fabs(*shown - *wanted) <= 0.5 * std::pow(10.0, -digits) + 1e-9;
    }
    return folded(display) == folded(written);
}

// Exact match on the name the plug-in reports. Returns -1 when no parameter has that name, which
// the final loop of expect_program checks for.
int index_of(zem::host::Instance& plugin, std::string const& name) {
    for (int i = 0; i < plugin.num_params(); ++i) {
        if (plugin.param_name(i) == name) return i;
    }
    return -1;
}

// The loaded program against its preset: the named parameters show what the file says; the
// others keep a new instance's defaults, except a right delay that follows its left one
// while "Delay Link" is on.
void expect_program(zem::host::Instance& plugin, Preset const& p) {
    // A new instance supplies the default display of each index. This assumes every instance of a
    // plug-in lists the same parameters in the same order.
    zem::host::Instance fresh(zem::test::plugin_path(p.plugin));
    // Built from the settings vector, so a name given twice keeps its first value.
    std::map<std::string, std::string> named(p.settings.begin(), p.settings.end());
    // Linking counts only when the preset itself sets "Delay Link" to a word that folds to "on". A
    // link that is on only by default leaves the right delays compared against the defaults.
    bool const linked = named.count("Delay Link") > 0 ? folded(named["Delay Link"]) == "on" : false;
    // Only the right-side delay parameters follow, each to its left counterpart; the left ones are
    // always checked against the preset or the default.
    std::map<std::string, std::string> const follows{{"Delay Factor R", "Delay Factor L"}, {"Delay R", "Delay L"}};
    // Walks the plug-in's parameters, not the preset's, so every parameter is checked. A setting
    // whose name matches no parameter is caught only by the loop after this one.
    for (int i = 0; i < plugin.num_params(); ++i) {
        std::string const name = plugin.param_name(i);
        SCOPED_TRACE(name);
        if (auto const it = named.find(name); it != named.end()) {
            EXPECT_TRUE(shows(plugin.param_display(i), it->second)) << plugin.param_display(i) << " for " << it->second;
        } else if (auto const left = follows.find(name); left != follows.end() && linked) {
            EXPECT_EQ(plugin.param_display(i), plugin.param_display(index_of(plugin, left->second)));
        } else {
            EXPECT_EQ(plugin.param_display(i), fresh.param_display(i)) << "not in the preset: the default";
        }
    }
    for (auto const& [name, value] : p.settings) EXPECT_GE(index_of(plugin, name), 0) << "no parameter " << name;
}

// Per plug-in: at least three presets, no more than the program slots an instance offers, names of
// at most 23 characters, one .fxp per preset and one .fxb bank on disk.
TEST(Presets, EveryPluginHasItsPresetsBuilt) {
    for (auto const& plugin : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin);
        auto const presets = presets_of(plugin);
        EXPECT_GE(presets.size(), 3u) << "a plug-in ships at least three factory presets";
        zem::host::Instance instance(zem::test::plugin_path(plugin));
        EXPECT_LE(presets.size(), static_cast<std::size_t>(instance.num_programs())) << "the bank holds them all";
        for (auto const& p : presets) {
            EXPECT_LE(p.name.size(), 23u) << p.name << ": hosts show 23 characters of a program name";
            EXPECT_TRUE(std::filesystem::exists(fxp_path(p))) << fxp_path(p);
        }
        EXPECT_TRUE(std::filesystem::exists(fxb_path(plugin)));
    }
}

// Per preset: a program file ("FPCh") carrying this plug-in's unique id and the preset's name. Its
// chunk is loaded with the second argument true, while the bank test passes false.
TEST(Presets, EachProgramFileHoldsItsNameAndSettings) {
    for (auto const& p : all_presets()) {
        SCOPED_TRACE(p.plugin + ": " + p.name);
        zem::host::Instance plugin(zem::test::plugin_path(p.plugin));
        auto const file = zem::test::read_fx_file(fxp_path(p));
        EXPECT_EQ(file.magic, "FPCh");
        EXPECT_EQ(file.plugin_id, static_cast<std::uint32_t>(plugin.unique_id()));
        EXPECT_EQ(file.program_name, p.name);
        // Into a slot other than the first, as a host loads a program file.
        plugin.set_program(3);
        plugin.set_chunk(file.chunk, true);
        EXPECT_EQ(plugin.get_program(), 3);
        EXPECT_EQ(plugin.program_name(), p.name);
        expect_program(plugin, p);
    }
}

// Loads the bank chunk into one instance, then selects each slot in turn. Slot i holds preset i of
// the text file in order. Every slot after the last preset is named "<empty>" and shows all
// defaults.
TEST(Presets, EachBankHoldsThePresetsInOrderThenEmptySlots) {
    for (auto const& plugin_name : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin_name);
        auto const presets = presets_of(plugin_name);
        auto const file = zem::test::read_fx_file(fxb_path(plugin_name));
        zem::host::Instance plugin(zem::test::plugin_path(plugin_name));
        EXPECT_EQ(file.magic, "FBCh");
        EXPECT_EQ(file.plugin_id, static_cast<std::uint32_t>(plugin.unique_id()));
        // A bank must open on its first program.
        EXPECT_EQ(file.current_program, 0);
        plugin.set_chunk(file.chunk, false);
        zem::host::Instance fresh(zem::test::plugin_path(plugin_name));
        for (int slot = 0; slot < plugin.num_programs(); ++slot) {
            SCOPED_TRACE(slot);
            // Each slot is selected before its name and displays are read, so param_display
            // reports that slot's values.
            plugin.set_program(slot);
            if (static_cast<std::size_t>(slot) < presets.size()) {
                EXPECT_EQ(plugin.program_name_indexed(slot), presets[static_cast<std::size_t>(slot)].name);
                expect_program(plugin, presets[static_cast<std::size_t>(slot)]);
            } else {
                EXPECT_EQ(plugin.program_name_indexed(slot), "<empty>");
                for (int i = 0; i < plugin.num_params(); ++i) EXPECT_EQ(plugin.param_display(i), fresh.param_display(i));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Through zem-host, as a user loads and renders them.

Channels render_preset(Preset const& p, Channels const& input, std::vector<std::string> const& extra = {}) {
    // The input is written as 64-bit float WAV, so the render sees the exact doubles the checks
    // compare against. The fxp is applied through --preset, and extra flags are appended after
    // --quiet.
    TempFolder tmp;
    std::string const in = tmp.file("in.wav");
    std::string const out = tmp.file("out.wav");
    zem::test::write_audio(in, input, kRate, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    std::vector<std::string> args{"render", p.plugin, in, out, "--preset", fxp_path(p), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto const r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // On a failed render, returns two silent channels as long as the input. Callers can then index
    // without going out of range while the failure is already recorded. Bandfork's six-channel
    // check still stops at its channel count.
    if (r.exit_code != 0) return Channels(2, std::vector<double>(input[0].size()));
    return zem::test::read_audio(out).channels;
}

TEST(Presets, ZemHostLoadsAndRendersEach) {
    // kRate / 2 = 24000 frames of a two-channel test signal, shared by every preset.
    auto const input = zem::test::test_signal(2, kRate / 2);
    for (auto const& p : all_presets()) {
        SCOPED_TRACE(p.plugin + ": " + p.name);
        auto const r = run_tool({"preset", "load", p.plugin, fxp_path(p)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // "preset load" must report the file as program 0 under the preset's name and mention each
        // setting's name. Values are not checked here; expect_program covers them.
        EXPECT_NE(r.out.find("program 0 '" + p.name + "'"), std::string::npos) << r.out;
        for (auto const& [name, value] : p.settings) {
            EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
        }
        auto const bank = run_tool({"info", p.plugin, "--preset", fxb_path(p.plugin)});
        EXPECT_EQ(bank.exit_code, 0) << bank.err;
        EXPECT_NE(bank.out.find(p.name), std::string::npos) << bank.out;

        Channels const out = render_preset(p, input);
        double energy = 0.0;
        for (auto const& channel : out) {
            for (double x : channel) {
                // An ASSERT here ends the whole test body at the first non-finite sample, so later
                // presets go unchecked in that run.
                ASSERT_TRUE(std::isfinite(x));
                energy += x * x;
            }
        }
        // Energy is the sum of squares over both channels and every frame; above 1.0 means the
        // output is not near silence.
        EXPECT_GT(energy, 1.0) << "the preset passes sound";
    }
}

// ---------------------------------------------------------------------------------------------
// How each sounds.

Channels stereo(std::vector<double> const& left, std::vector<double> const& right) { return {left, right}; }
Channels both(std::vector<double> const& x) { return {x, x}; }

// A unit sample at frame `at`, silence elsewhere; `at` must be less than `frames`.
std::vector<double> impulse(std::size_t frames, std::size_t at = 0) {
    std::vector<double> x(frames, 0.0);
    x[at] = 1.0;
    return x;
}

std::vector<double> sine(double frequency, std::size_t frames, double amplitude) {
    return zem::test::sine_double(frequency, kRate, frames, amplitude);
}

// |sum h[n] e^{-i w n}| in dB: an impulse response's gain at one frequency.
double gain_db(std::vector<double> const& h, double frequency, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    // Sums only frames from `from` to min(to, size): a plain rectangular window, so a range around
    // one echo measures that echo alone. The 1e-300 keeps log10 finite for a silent window.
    // Example: a pure delay, h[n] = 1 at one n and 0 elsewhere, has magnitude 1, so 0 dB at every
    // frequency.
    std::complex<double> sum(0.0, 0.0);
    double const w = 2.0 * std::numbers::pi * frequency / kRate;
    for (std::size_t n = from; n < std::min(to, h.size()); ++n) sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum) + 1e-300);
}

std::vector<double> last(std::vector<double> const& x, std::size_t frames) {
    // The tail of x, or all of x when it is shorter. Callers use it to skip the frames where a
    // filter or grain engine settles.
    return {x.end() - static_cast<std::ptrdiff_t>(std::min(frames, x.size())), x.end()};
}

double level_db(std::vector<double> const& x, double frequency) { return zem::test::magnitude_db(x, frequency, kRate); }

std::size_t loudest_after(std::vector<double> const& x, std::size_t from) {
    // Index of the largest magnitude at or after `from`; ties keep the earliest. Callers start a
    // little past the input impulse so the dry click is not counted. The result is the single
    // loudest frame, so quieter later repeats do not count. A `from` past the end is returned as
    // is.
    std::size_t best = from;
    for (std::size_t n = from; n < x.size(); ++n) {
        if (std::fabs(x[n]) > std::fabs(x[best])) best = n;
    }
    return best;
}

double peak_between(std::vector<double> const& x, std::size_t from, std::size_t to) {
    // Largest magnitude in [from, to); 0 for an empty range.
    double p = 0.0;
    for (std::size_t n = from; n < std::min(to, x.size()); ++n) p = std::max(p, std::fabs(x[n]));
    return p;
}

// The frequency among `candidates` the output holds most of, in windows of 4096 frames
// (what an ear resolves; a pitch shifter's grains put the shifted tone on lines a grain
// rate apart, which a longer window would see as separate from it).
double strongest(std::vector<double> const& x, std::vector<double> const& candidates) {
    // Adds linear power over 4096-frame windows that advance 2048 frames, half overlapping. On the
    // one-second tails used below (48000 frames), windows start at 0, 2048, ..., 43008: 22
    // windows. A signal shorter than 4096 frames gives zero power for every candidate, so the
    // first candidate wins.
    auto const power = [&](double f) {
        double sum = 0.0;
        for (std::size_t at = 0; at + 4096 <= x.size(); at += 2048) {
            sum += std::pow(10.0, level_db(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(at),
                                                               x.begin() + static_cast<std::ptrdiff_t>(at + 4096)),
                                           f) / 10.0);
        }
        return sum;
    };
    double best = candidates.front();
    // A later candidate wins only with strictly more power, so on a tie the earlier one in the
    // list stays.
    for (double f : candidates) {
        if (power(f) > power(best)) best = f;
    }
    return best;
}

// One table row per factory preset. A null `sounds` marks Bitgrind and Bandfork rows, whose checks
// run from the parameter maps in EachSoundsAsItsNameSays instead.
struct Check {
    std::string plugin;
    std::string preset;
    std::function<void(Preset const&)> sounds;
};

std::vector<Check> const& checks() {
    // Built once on first call and returned by reference. The test calls checks() several times,
    // so begin() and end() must come from the same object.
    static std::vector<Check> const table{
        // Slopecut: gains read from the impulse response.
        {"Slopecut", "Rumble Filter",
         [](Preset const& p) {
             // A one-second impulse at frame 0 into both inputs; only the left output's response
             // is measured, at single frequencies.
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_LT(gain_db(h, 20.0), -20.0);
             EXPECT_NEAR(gain_db(h, 1000.0), 0.0, 0.5);
         }},
        {"Slopecut", "Vocal High-Pass",
         [](Preset const& p) {
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_LT(gain_db(h, 50.0), -10.0);
             EXPECT_NEAR(gain_db(h, 100.0), -3.0, 1.0);
             EXPECT_NEAR(gain_db(h, 1000.0), 0.0, 0.5);
         }},
        {"Slopecut", "Phone Band: Low Edge",
         [](Preset const& p) {
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_LT(gain_db(h, 100.0), -30.0);
             EXPECT_NEAR(gain_db(h, 1000.0), 0.0, 0.5);
         }},
        {"Slopecut", "Phone Band: High Edge",
         [](Preset const& p) {
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_LT(gain_db(h, 8000.0), -25.0);
             EXPECT_NEAR(gain_db(h, 1000.0), 0.0, 0.5);
         }},
        {"Slopecut", "Soft Top Roll-Off",
         [](Preset const& p) {
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_NEAR(gain_db(h, 8000.0), -3.0, 1.0);
             EXPECT_LT(gain_db(h, 16000.0), -5.0);
             EXPECT_NEAR(gain_db(h, 1000.0), 0.0, 0.5);
         }},
        {"Slopecut", "Through The Wall",
         [](Preset const& p) {
             auto const h = render_preset(p, both(impulse(kRate)))[0];
             EXPECT_LT(gain_db(h, 2000.0), -30.0);
             EXPECT_NEAR(gain_db(h, 100.0), 0.0, 2.0);
         }},

        // Echolane: where the echoes of an impulse into the left input land, at 120 BPM.
        {"Echolane", "Slapback",
         [](Preset const& p) {
             auto const out = render_preset(p, stereo(impulse(kRate, kRate / 2), impulse(kRate, kRate / 2)));
             // The impulse is at frame 24000; 110 ms x 48 frames per ms = 5280 frames later.
             std::size_t const echo = kRate / 2 + 5280;  // 110 ms
             // The search starts 100 frames after the impulse, so the dry click is skipped.
             EXPECT_NEAR(static_cast<double>(loudest_after(out[0], kRate / 2 + 100)), echo, 2.0);
             EXPECT_NEAR(static_cast<double>(loudest_after(out[1], kRate / 2 + 100)), echo, 2.0);
             // Silence below 1e-6 from 200 frames past the echo to the end of the second rules out
             // feedback repeats.
             EXPECT_LT(peak_between(out[0], echo + 200, out[0].size()), 1e-6) << "one echo only";
         }},
        {"Echolane", "Dotted-Eighth Ping-Pong",
         [](Preset const& p) {
             std::size_t const start = kRate / 2;
             // Three seconds, impulse into the left input only, right input silent.
             auto const out = render_preset(p, stereo(impulse(3 * kRate, start), std::vector<double>(3 * kRate)));
             std::size_t const dotted = 18000;  // 375 ms at 120 BPM
             // 375 ms x 48 = 18000 frames, so the right output peaks at 24000 + 18000 = 42000 and
             // the left at 24000 + 36000 = 60000.
             EXPECT_NEAR(static_cast<double>(loudest_after(out[1], start + 100)), start + dotted, 2.0) << "first on the right";
             // Each pass through the feedback filters adds a few frames of their delay.
             EXPECT_NEAR(static_cast<double>(loudest_after(out[0], start + 100)), start + 2 * dotted, 5.0) << "then the left";
         }},
        {"Echolane", "Dark Tape Echo",
         [](Preset const& p) {
             std::size_t const start = kRate / 2;
             auto const out = render_preset(p, stereo(impulse(2 * kRate, start), std::vector<double>(2 * kRate)));
             // The echo is found, not assumed, because the wow moves the delay. The expected 16800
             // frames is 350 ms at 48 frames per ms.
             std::size_t const echo = loudest_after(out[0], start + 100);
             EXPECT_NEAR(static_cast<double>(echo), start + 16800, 100.0) << "350 ms, give or take the wow";
             // Both gains use a 1024-frame window centred on the echo, so the dry impulse 16800
             // frames earlier is outside it. 6 kHz must be at least 8 dB below 300 Hz.
             double const lows = gain_db(out[0], 300.0, echo - 512, echo + 512);
             EXPECT_LT(gain_db(out[0], 6000.0, echo - 512, echo + 512), lows - 8.0) << "the repeat is dark";
         }},
        {"Echolane", "Stereo Doubler",
         [](Preset const& p) {
             // After the delays have glided from 0 to their settings.
             std::size_t const start = kRate / 2;
             auto const out = render_preset(p, both(impulse(kRate, start)));
             // The impulse passes through untouched at its own frame.
             EXPECT_NEAR(out[0][start], 1.0, 1e-6) << "the dry signal";
             // 18 ms x 48 = 864 frames and 27 ms x 48 = 1296 frames; the search starts 10 frames
             // past the dry impulse.
             EXPECT_NEAR(static_cast<double>(loudest_after(out[0], start + 10)), start + 864.0, 2.0);   // 18 ms
             EXPECT_NEAR(static_cast<double>(loudest_after(out[1], start + 10)), start + 1296.0, 2.0);  // 27 ms
         }},
        {"Echolane", "Ambient Half-Note Wash",
         [](Preset const& p) {
             std::size_t const start = kRate / 2;
             // Five seconds, so the feedback tail has room to run.
             auto const out = render_preset(p, both(impulse(5 * kRate, start)));
             std::size_t const echo = loudest_after(out[0], start + 100);
             // A half note at 120 BPM is two beats of 0.5 s, so 48000 frames. The window accepts
             // 47600 to 48000 frames after the impulse.
             EXPECT_NEAR(static_cast<double>(echo), start + kRate - 200.0, 200.0) << "a half note at 120 BPM";
             // Some sample past 3 s + 1000 frames after the impulse must still exceed 1e-3, so the
             // repeats have not died away.
             EXPECT_GT(peak_between(out[0], start + 3 * kRate + 1000, out[0].size()), 1e-3) << "still repeating after 4 s";
         }},

        // Stereokit: what comes out of each side, sample for sample.
        {"Stereokit", "Mono Check",
         [](Preset const& p) {
             // A quarter second of the two-channel test signal. Both outputs must agree and equal
             // 0.7 x (L + R) at every frame; the ASSERT stops at the first frame that does not.
             auto const in = zem::test::test_signal(2, kRate / 4);
             auto const out = render_preset(p, in);
             for (std::size_t n = 0; n < in[0].size(); ++n) {
                 ASSERT_NEAR(out[0][n], out[1][n], 1e-7);
                 ASSERT_NEAR(out[0][n], 0.7 * (in[0][n] + in[1][n]), 1e-6);
             }
         }},
        {"Stereokit", "Swap Left And Right",
         [](Preset const& p) {
             auto const in = zem::test::test_signal(2, kRate / 4);
             auto const out = render_preset(p, in);
             // Exact equality: the swap may add no gain, delay or rounding.
             EXPECT_EQ(out[0], in[1]);
             EXPECT_EQ(out[1], in[0]);
         }},
        {"Stereokit", "Flip Left Polarity",
         [](Preset const& p) {
             auto const in = zem::test::test_signal(2, kRate / 4);
             auto const out = render_preset(p, in);
             // Exact negation on the left, the right untouched.
             for (std::size_t n = 0; n < in[0].size(); ++n) ASSERT_EQ(out[0][n], -in[0][n]);
             EXPECT_EQ(out[1], in[1]);
         }},
        {"Stereokit", "Haas Widener",
         [](Preset const& p) {
             auto const in = zem::test::test_signal(2, kRate / 4);
             auto const out = render_preset(p, in);
             EXPECT_EQ(out[0], in[0]);
             // 12 ms x 48 = 576 frames. The right output's first 576 frames are not checked; from
             // then on each matches the input 576 frames earlier.
             for (std::size_t n = 576; n < in[1].size(); ++n) ASSERT_EQ(out[1][n], in[1][n - 576]) << "12 ms later";
         }},
        {"Stereokit", "Wider Image",
         [](Preset const& p) {
             auto const in = zem::test::test_signal(2, kRate / 4);
             auto const out = render_preset(p, in);
             // Side (L - R) against mid (L + R), before and after: the side is lifted 2.4 times.
             std::vector<double> mid_in, side_in, mid_out, side_out;
             for (std::size_t n = 0; n < in[0].size(); ++n) {
                 mid_in.push_back(in[0][n] + in[1][n]);
                 side_in.push_back(in[0][n] - in[1][n]);
                 mid_out.push_back(out[0][n] + out[1][n]);
                 side_out.push_back(out[0][n] - out[1][n]);
             }
             // Comparing the side gain with the mid gain cancels any overall level change.
             // Example: side x 1.2 with mid x 0.5 still gives 2.4.
             double const side_gain = zem::test::rms(side_out) / zem::test::rms(side_in);
             double const mid_gain = zem::test::rms(mid_out) / zem::test::rms(mid_in);
             EXPECT_NEAR(side_gain / mid_gain, 2.4, 0.001);
         }},
        {"Stereokit", "Advance Right 1 ms",
         [](Preset const& p) {
             auto const in = zem::test::test_signal(2, kRate / 4);
             // The left side is held back 48 frames, reported as latency; compensated, the
             // left keeps its time and the right comes 1 ms early.
             auto const out = render_preset(p, in, {"--compensate"});
             EXPECT_EQ(out[0], in[0]);
             // The right output at frame n must equal the right input at n + 48. The last 48
             // frames have no input to compare with and are skipped.
             for (std::size_t n = 0; n + 48 < in[1].size(); ++n) ASSERT_EQ(out[1][n], in[1][n + 48]);
         }},

        // Tonewarp: the strongest frequency out of a 440 Hz tone.
        {"Tonewarp", "Octave Down",
         [](Preset const& p) {
             // Two seconds of 440 Hz at half scale, judged only on the last second after the
             // grains settle. The candidate list holds the unshifted 440 Hz and nearby intervals,
             // so a dry tone or a wrong shift would win instead.
             auto const out = render_preset(p, both(sine(440.0, 2 * kRate, 0.5)));
             EXPECT_EQ(strongest(last(out[0], kRate), {220.0, 329.63, 440.0, 659.26, 880.0}), 220.0);
         }},
        {"Tonewarp", "Octave Up",
         [](Preset const& p) {
             auto const out = render_preset(p, both(sine(440.0, 2 * kRate, 0.5)));
             // 880 Hz is the octave above 440.
             EXPECT_EQ(strongest(last(out[0], kRate), {220.0, 440.0, 587.33, 659.26, 880.0}), 880.0);
         }},
        {"Tonewarp", "Fifth Up",
         [](Preset const& p) {
             auto const out = render_preset(p, both(sine(440.0, 2 * kRate, 0.5)));
             // 659.26 Hz is a fifth above 440, close to 440 x 1.5.
             EXPECT_EQ(strongest(last(out[0], kRate), {220.0, 440.0, 587.33, 659.26, 880.0}), 659.26);
         }},
        {"Tonewarp", "Random Grain Fourth",
         [](Preset const& p) {
             auto const out = render_preset(p, both(sine(440.0, 2 * kRate, 0.5)));
             // 587.33 Hz is a fourth above 440, close to 440 x 4/3.
             EXPECT_EQ(strongest(last(out[0], kRate), {220.0, 440.0, 587.33, 659.26, 880.0}), 587.33);
         }},

        // Choralis: its impulse response, dry at frame 0 and the voices within their delays.
        {"Choralis", "Classic Ensemble",
         [](Preset const& p) {
             // A 4800-frame impulse at frame 0. -6 dB is 10^(-6/20) = 0.501 in amplitude.
             auto const out = render_preset(p, both(impulse(kRate / 10)));
             EXPECT_NEAR(out[0][0], 0.501, 0.001) << "dry at -6 dB";
             EXPECT_NE(out[0], out[1]) << "the voices spread across the sides";
             // 0.1 + 1.5 x 1.5 = 2.35 ms, which is 112.8 frames at 48 per ms; 120 leaves a few
             // frames of margin.
             EXPECT_LT(peak_between(out[0], 120, out[0].size()), 1e-9) << "no voice beyond 0.1 + 1.5 x 1.5 ms";
         }},
        {"Choralis", "Slow Wide Chorus",
         [](Preset const& p) {
             auto const out = render_preset(p, both(impulse(kRate / 10)));
             EXPECT_NE(out[0], out[1]);
             // 3.1 ms is 148.8 frames, so nothing may reach frame 155.
             EXPECT_LT(peak_between(out[0], 155, out[0].size()), 1e-9) << "no voice beyond 0.1 + 3 ms";
         }},
        {"Choralis", "Subtle Thickener",
         [](Preset const& p) {
             auto const out = render_preset(p, both(impulse(kRate / 10)));
             EXPECT_NEAR(out[0][0], 1.0, 1e-6) << "dry at 0 dB";
             EXPECT_EQ(out[0], out[1]) << "mono";
             // Every frame after the dry one stays below 0.25.
             EXPECT_LT(peak_between(out[0], 1, out[0].size()), 0.25) << "the voices well below the dry signal";
         }},
        {"Choralis", "Vibrato",
         [](Preset const& p) {
             auto const out = render_preset(p, both(impulse(kRate / 10)));
             // Exactly zero at frame 0: none of the input passes unswept.
             EXPECT_EQ(out[0][0], 0.0) << "no dry signal";
             // The wet voices must show within frames 4 to 154.
             EXPECT_GT(peak_between(out[0], 4, 155), 0.1) << "only the swept voices";
         }},

        // Bitgrind: a slow ramp comes out in steps of the stated size, held for the stated time.
        {"Bitgrind", "12-Bit Sampler", nullptr},
        {"Bitgrind", "8-Bit Console", nullptr},
        {"Bitgrind", "Lo-Fi Crunch", nullptr},
        {"Bitgrind", "Broken Radio", nullptr},

        // Bandfork: low, mid and high reach their own outputs; the bands add back to the input.
        {"Bandfork", "Two Bands At 800 Hz", nullptr},
        {"Bandfork", "Three Bands 250 / 2.5k", nullptr},
        {"Bandfork", "Sub Split 120 Hz", nullptr},
        {"Bandfork", "Vocal Presence Split", nullptr},

        // Softedge: gains of quiet and loud sines, and the harmonics an asymmetric curve adds.
        {"Softedge", "Gentle Warmth",
         [](Preset const& p) {
             // 0.01 is -40 dB, so adding 40 to the output level gives the small-signal gain in dB.
             // Only the last quarter second is measured.
             auto const quiet = render_preset(p, both(sine(1000.0, kRate / 2, 0.01)))[0];
             auto const loud = render_preset(p, both(sine(1000.0, kRate / 2, 1.0)))[0];
             double const quiet_gain = level_db(last(quiet, kRate / 4), 1000.0) + 40.0;
             EXPECT_NEAR(quiet_gain, 2.0, 0.3) << "Gain +4 and Volume -2 for small signals";
             // The full-scale output level in dB is the gain at 0 dB input; it must fall at least
             // 1 dB below the small-signal gain.
             EXPECT_LT(level_db(last(loud, kRate / 4), 1000.0), quiet_gain - 1.0) << "full scale is rounded off";
         }},
        {"Softedge", "Peak Catcher",
         [](Preset const& p) {
             auto const quiet = render_preset(p, both(sine(1000.0, kRate / 2, 0.03)))[0];
             auto const hot = render_preset(p, both(sine(1000.0, kRate / 2, 2.0)))[0];
             // At 0.03 the curve stays within 0.1 dB of unity.
             EXPECT_NEAR(level_db(last(quiet, kRate / 4), 1000.0) - zem::test::to_db(0.03), 0.0, 0.1);
             // 2.0 is about +6 dB over full scale; its output peak may not exceed 1.01.
             EXPECT_LE(zem::test::peak(last(hot, kRate / 4)), 1.01) << "6 dB over full scale is held at it";
         }},
        {"Softedge", "Tube Drive",
         [](Preset const& p) {
             // One second of 200 Hz at a quarter scale; the last half second is measured.
             auto const out = last(render_preset(p, both(sine(200.0, kRate, 0.25)))[0], kRate / 2);
             // The second harmonic, 400 Hz, comes within 30 dB of the fundamental.
             EXPECT_GT(level_db(out, 400.0), level_db(out, 200.0) - 30.0) << "a strong second harmonic";
         }},
        {"Softedge", "Fuzz",
         [](Preset const& p) {
             auto const out = last(render_preset(p, both(sine(200.0, kRate, 0.25)))[0], kRate / 2);
             EXPECT_GT(level_db(out, 600.0), level_db(out, 200.0) - 15.0) << "squared off: a strong third harmonic";
             EXPECT_LT(level_db(out, 400.0), level_db(out, 200.0) - 40.0) << "symmetric: no second";
         }},
    };
    return table;
}

// The hold length and step size a ramp shows through Bitgrind.
void expect_steps(Preset const& p, double bits, double decimate) {
    // The ramp rises 1.8 per second from -0.9, reaching just under 0.9 at the last of kRate
    // frames.
    std::vector<double> ramp(kRate);
    for (std::size_t n = 0; n < ramp.size(); ++n) ramp[n] = -0.9 + 1.8 * static_cast<double>(n) / kRate;
    auto const out = render_preset(p, both(ramp))[0];
    // Values sit on the grid of 2^bits steps per unit, or half-way (a hold that starts
    // between two frames takes their mean).
    double const grid = std::pow(2.0, bits + 1.0);
    for (std::size_t n = 0; n < out.size(); ++n) {
        double const k = out[n] * grid;
        ASSERT_NEAR(k, std::round(k), 1e-6) << "frame " << n << ": " << out[n];
    }
    std::size_t changes = 0;
    // Since the ramp lasts one second, the count of value changes is the hold rate per second.
    for (std::size_t n = 1; n < out.size(); ++n) changes += out[n] != out[n - 1] ? 1 : 0;
    // Each change starts a held value; a step smaller than the hold changes it every hold.
    double const holds_per_second = static_cast<double>(changes);
    double const steps_passed = 1.8 * std::pow(2.0, bits);  // grid steps the ramp crosses
    // Holds cannot exceed the decimation rate nor twice the grid steps crossed (each may add a
    // half-way value), with 5% slack. There must be at least half the smaller of the two. Example,
    // "8-Bit Console" with 16000 and 8: steps_passed is 460.8, so changes must lie between 230.4
    // and 967.68.
    EXPECT_LE(holds_per_second, std::min(decimate, 2.0 * steps_passed) * 1.05);
    EXPECT_GE(holds_per_second, std::min(decimate, steps_passed) * 0.5);
}

void expect_bands(Preset const& p, std::vector<double> const& bands_hz) {
    // The render must come back with six channels, three stereo pairs. Only the left channel of
    // each pair (0, 2, 4) is measured.
    auto const out = render_preset(p, both(impulse(kRate)));
    ASSERT_EQ(out.size(), 6u);
    // Two bands at f1 (the third output silent), or three at f1 and f2: below f1 / 4 the low
    // output carries the sound, above the last split * 4 the high one, between them the mid.
    std::size_t const high = bands_hz.size() == 1 ? 2 : 4;
    double const low_f = bands_hz.front() / 4.0;
    // Capped at 20 kHz, below the 24 kHz Nyquist limit. Example, 250 / 2500: low_f 62.5 Hz, high_f
    // 10 kHz, mid at sqrt(250 x 2500), about 790.6 Hz.
    double const high_f = std::min(bands_hz.back() * 4.0, 20000.0);
    EXPECT_NEAR(gain_db(out[0], low_f), 0.0, 1.0);
    EXPECT_LT(gain_db(out[0], high_f), -20.0);
    EXPECT_NEAR(gain_db(out[high], high_f), 0.0, 1.0);
    EXPECT_LT(gain_db(out[high], low_f), -20.0);
    if (bands_hz.size() == 2) {
        // The geometric mean of the two splits is the mid band's centre on a log scale.
        double const mid_f = std::sqrt(bands_hz[0] * bands_hz[1]);
        EXPECT_GT(gain_db(out[2], mid_f), -3.0);
        // low_f / 4, for instance 15.6 Hz for a 250 Hz split, must be at least 20 dB down on the
        // mid output.
        EXPECT_LT(gain_db(out[2], low_f / 4.0), -20.0);
    } else {
        EXPECT_LT(zem::test::peak(out[4]), 1e-12) << "two bands leave the third output silent";
    }
    // The sum is flat in magnitude.
    std::vector<double> sum(out[0].size());
    for (std::size_t n = 0; n < sum.size(); ++n) sum[n] = out[0][n] + out[2][n] + out[4][n];
    // All three left outputs are summed; for two bands channel 4 is required silent above, so it
    // adds nothing. The sum must be within 0.1 dB of 0 dB at each of five frequencies.
    for (double f : {50.0, 200.0, 1000.0, 5000.0, 15000.0}) EXPECT_NEAR(gain_db(sum, f), 0.0, 0.1) << f;
}

TEST(Presets, EachSoundsAsItsNameSays) {
    // For each Bitgrind preset: bits and decimation rate, in holds per second, passed to
    // expect_steps.
    std::map<std::string, std::pair<double, double>> const bitgrind{
        {"12-Bit Sampler", {12, 26000}}, {"8-Bit Console", {8, 16000}}, {"Lo-Fi Crunch", {6, 8000}}, {"Broken Radio", {4, 3000}}};
    // For each Bandfork preset: its split frequencies in Hz, one for two bands, two for three.
    std::map<std::string, std::vector<double>> const bandfork{{"Two Bands At 800 Hz", {800}},
                                                              {"Three Bands 250 / 2.5k", {250, 2500}},
                                                              {"Sub Split 120 Hz", {120}},
                                                              {"Vocal Presence Split", {200, 5000}}};
    for (auto const& p : all_presets()) {
        SCOPED_TRACE(p.plugin + ": " + p.name);
        auto const check = std::find_if(checks().begin(), checks().end(),
                                        [&](Check const& c) { return c.plugin == p.plugin && c.preset == p.name; });
        // Every preset in a text file needs a row in the table, or the test stops here. A row with
        // no preset behind it never runs.
        ASSERT_NE(check, checks().end()) << "a new preset comes with a check of how it sounds";
        // A row with a null `sounds` for any plug-in other than Bitgrind or Bandfork checks
        // nothing.
        if (check->sounds) {
            check->sounds(p);
        } else if (p.plugin == "Bitgrind") {
            ASSERT_EQ(bitgrind.count(p.name), 1u);
            expect_steps(p, bitgrind.at(p.name).first, bitgrind.at(p.name).second);
        } else if (p.plugin == "Bandfork") {
            ASSERT_EQ(bandfork.count(p.name), 1u);
            expect_bands(p, bandfork.at(p.name));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The LV2 preset bundles, as an LV2 host sees them: Debian's lv2file lists each plug-in's
// presets by name and plays each one, with the very samples zem-host renders through the VST
// 2.4 build with the preset's .fxp (without time information, which lv2file gives none of).

struct Shell {
    // Stays -1 when popen fails or the command does not exit normally.
    int exit_code = -1;
    std::string output;
};

Shell shell(std::string const& command) {
    // LV2_PATH lists the built plug-ins and then the preset bundles, so the host finds both.
    std::string const lv2_path = std::string(ZEM_LV2_DIR) + ":" + ZEM_PRESET_DIR + "/lv2";
    // popen runs the command through the shell with standard error merged into the captured
    // output.
    std::FILE* pipe = popen(("LV2_PATH='" + lv2_path + "' " + command + " 2>&1").c_str(), "r");
    Shell result;
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Reads until end of file; pclose then waits for the command and returns its wait status.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    int const status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string lv2_uri(std::string const& plugin) {
    std::string lower = plugin;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // A fixed URN prefix followed by the lowercased plug-in name.
    return "urn:kelderwick:lv2:" + lower;
}

TEST(Presets, LV2HostsListAndPlayEach) {
#ifdef ZEM_SANITIZED
    GTEST_SKIP() << "lv2file cannot load libraries built with sanitizers";
#endif
    // A missing lv2file fails the test rather than skipping it.
    if (shell("command -v lv2file").exit_code != 0) FAIL() << "lv2file is missing (scripts/setup-debian.sh installs it)";
    TempFolder tmp;
    std::string const signal = tmp.file("signal.wav");
    // 32-bit float WAV. Both hosts read this same file, so they start from identical samples.
    zem::test::write_audio(signal, zem::test::test_signal(2, kRate / 2), kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Choralis sweeps at a rate drawn per instance: two instances differ in their samples,
    // not in where an impulse's dry part and voices land.
    std::string const click = tmp.file("click.wav");
    zem::test::write_audio(click, both(impulse(kRate / 10)), kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (auto const& plugin : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin);
        auto const presets = presets_of(plugin);
        // Choralis gets the click, others the half-second test signal.
        std::string const in = plugin == "Choralis" ? click : signal;
        Shell const list = shell("lv2file -L " + lv2_uri(plugin));
        ASSERT_EQ(list.exit_code, 0) << list.output;
        std::multiset<std::string> listed;
        std::istringstream lines(list.output);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 checks only for the prefix; substr(8) drops the 8 characters
            // of "Preset: ".
            if (line.rfind("Preset: ", 0) == 0) listed.insert(line.substr(8));
        }
        std::multiset<std::string> named;
        for (auto const& p : presets) named.insert(p.name);
        // Multisets, so every name must be listed as often as the text file gives it, in any
        // order.
        EXPECT_EQ(listed, named);

        for (auto const& p : presets) {
            SCOPED_TRACE(p.name);
            std::string const lv2_out = tmp.file("lv2.wav");
            Shell const play = shell("lv2file --ignore-clipping -i '" + in + "' -o '" + lv2_out + "' -P '" + p.name + "' " +
                                     lv2_uri(plugin));
            ASSERT_EQ(play.exit_code, 0) << play.output;
            Channels const played = zem::test::read_audio(lv2_out).channels;
            // "--tempo none" leaves the VST 2.4 render without host time information, matching
            // what lv2file gives.
            auto const r = run_tool({"render", plugin, in, tmp.file("vst.wav"), "--preset", fxp_path(p), "--tempo", "none", "--quiet"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            Channels const rendered = zem::test::read_audio(tmp.file("vst.wav")).channels;
            ASSERT_EQ(played.size(), rendered.size());
            // Choralis draws its sweep rate per instance, so exact samples cannot match. Only the
            // structure of the impulse response is compared.
            if (plugin == "Choralis") {
                // The same dry level, the same spread (one wet signal on both sides, or three voices
                // apart), and the voices within the same depth.
                EXPECT_EQ(played[0][0], rendered[0][0]);
                EXPECT_EQ(played[0] == played[1], rendered[0] == rendered[1]);
                auto const last_voice = [](std::vector<double> const& x) {
                    std::size_t last = 0;
                    // The index of the last non-zero frame, 0 when every frame after the first is
                    // silent.
                    for (std::size_t n = 1; n < x.size(); ++n) last = x[n] != 0.0 ? n : last;
                    return last;
                };
                // 48 frames per ms x 1.5 x the preset's Depth setting. Example: Depth 1.5 gives
                // 108 frames, so the last voice may sit no later than frame 114.
                double const depth_frames = 48.0 * 1.5 * std::stod(std::find_if(p.settings.begin(), p.settings.end(),
                                                                                 [](auto const& s) { return s.first == "Depth"; })->second);
                EXPECT_LE(last_voice(played[0]), 6 + depth_frames);
                EXPECT_GT(last_voice(played[0]), 1u);
            } else {
                // Exact sample equality between the LV2 and VST 2.4 builds.
                EXPECT_EQ(played, rendered) << "the preset's settings reach the LV2 build as the VST 2.4 build's";
            }
        }
    }
}

}  // namespace
