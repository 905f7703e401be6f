#include "cases.hpp"

#include <algorithm>

namespace zem::bench {

double Roofline::estimate_ns(Machine const& m) const {
    return std::max({chain_ns(m), issue_ns(m), divider_ns(m)});
}

double Roofline::ports_ns(Machine const& m, bool is_double) const {
    return std::max((vector_ops + io_vector_ops(is_double)) * m.vector_issue_ns, adds * m.add_issue_ns);
}

char const* Roofline::bound(Machine const& m) const {
    double const c = chain_ns(m), i = issue_ns(m), d = divider_ns(m);
    if (c >= i && c >= d) return "chain";
    return d > i ? "divider" : "issue";
}

namespace {

// A first- or second-order section in transposed form: its state feeds the
// output through an addition, the output feeds the state back through a
// multiplication and a subtraction.
constexpr double section_chain_adds = 2;
constexpr double section_chain_muls = 1;

// The last numbers of each roofline are for the vector ports: the two-lane
// vector operations the algorithm needs per frame (frame input and output are
// added per precision by Roofline::io_vector_ops), and how many of them are
// additions or subtractions. Conversions count two (they take a shuffle-port
// micro-operation besides), square roots and divisions one (their port time is
// the divider bound's).
std::vector<Case> make_cases() {
    std::vector<Case> c;

    // ---- Softedge: every setting runs the same operations.
    // gain, bias: mul add; knee select: cmp + and/andnot/or; |x|; (m+m)*k: add mul;
    // (1+m)^2 - t: add mul sub; (1+m - sqrt u)/k: sub sqrt div; sign: 3 logic;
    // DC tracker: sub mul add; output: sub mul. The DC tracker is the only recursion.
    // Vector: 23 with the square root and the division, 9 of them additions.
    Roofline const softedge{section_chain_adds, section_chain_muls, 0, io_uops + 24, 1, 1,
                            "sqrt + div per frame share the divider; DC tracker chain add-mul-add",
                            23, 9};
    c.push_back({"Softedge", "default", {}, softedge});
    c.push_back({"Softedge", "Gain +12 dB, Asymmetry 50 %", {{"Gain", 0.6667f}, {"Asymmetry", 0.75f}}, softedge});

    // ---- Slopecut: chain is one section's add-mul-add whatever the order; the
    // second section of 24 dB runs beside the first, a frame behind.
    c.push_back({"Slopecut",
                 "default",
                 {},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 5, 0, 0, "one first-order section: 3 mul 2 add", 5, 2}});
    c.push_back({"Slopecut",
                 "24 dB sharp, 632 Hz",
                 {{"Order", 1.0f}, {"Edge", 1.0f}, {"Cutoff", 0.5f}},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 18, 0, 0,
                  "two second-order sections: 10 mul 8 add; chains overlap", 18, 8}});

    // ---- Bitgrind: the hold clock advances two half-samples per frame; each
    // step is an increment and a wrap (compare, select): 2 x 2 cycles.
    // Hold: (prev + x) * 0.5 and two selects.
    c.push_back({"Bitgrind",
                 "default",
                 {},
                 {0, 0, 4, io_uops + 14, 0, 0, "hold clock: 2 increments with wrap; hold: add mul, 2 selects", 2, 1}});
    // Quantiser: mul, NaN mask (cmp and), clamp (min max), round trip through
    // 32-bit integers (2 x 2), mul.
    c.push_back({"Bitgrind",
                 "8 bits, 2 kHz",
                 {{"Resolution", 0.4375f}, {"Decimate", 0.5f}},
                 {0, 0, 4, io_uops + 24, 0, 0, "as default plus the quantiser: 10 operations", 12, 1}});

    // ---- Stereokit: no recursion but the ring's write position.
    c.push_back({"Stereokit",
                 "default",
                 {},
                 {0, 0, 0, io_uops + 4, 0, 0, "2x2 matrix: 2 mul, swap, add", 4, 1}});
    c.push_back({"Stereokit",
                 "L +10 ms, R -5 ms, Width 150 %, Pan 30 %",
                 {{"Delay Link", 0.0f}, {"Delay L", 0.55f}, {"Delay R", 0.475f}, {"Width", 0.75f}, {"Pan", 0.65f}},
                 {0, 0, 2, io_uops + 14, 0, 0,
                  "ring: position step and mask, 16-byte store, two 8-byte loads at own indexes; matrix", 5, 1}});

    // ---- Tonewarp: the tap's delay steps by one addition per frame. A tap reads
    // the same delay in both lanes: truncate, convert back, subtract, two indexes,
    // two 16-byte loads, lerp (sub mul add): about 12. At unison the tap rests at
    // delay 0 inside a fade zone of one frame, so the crossfade runs there too:
    // both settings pay two taps and one division per frame. Vector: per tap a
    // truncation and its conversion back (2 + 2), the fraction and its broadcast,
    // the interpolation (3); the partner's delay, the lerp (3), the step, three
    // compares: 26, 10 of them additions.
    Roofline const tonewarp{1, 0, 0, io_uops + 4 + 2 * 12 + 3 + 3 + 8, 1, 0,
                            "two taps, fade gain delay/fade_len (one division), lerp between taps", 26, 10};
    c.push_back({"Tonewarp", "default (unison)", {}, tonewarp});
    c.push_back({"Tonewarp", "+5 st, Overlap 100 % (always crossfading)", {{"Detune", 0.70833f}, {"Overlap", 1.0f}},
                 tonewarp});

    // ---- Choralis: each quadrature oscillator is a recursion of a broadcast,
    // a multiplication and an addition per frame; two of them run side by side.
    // Per oscillator: 2 broadcasts 2 mul 1 add, voices 8; delays 7; two taps
    // (one same-lane ~12, one per-lane ~20); wet and mix 5; mono sum 4; ring 4.
    // Vector: oscillators and voices 13, delays 12, taps 9 + 11, wet 2, mono 4,
    // output 3: 54 (50 in stereo), 20 of them additions (19).
    c.push_back({"Choralis",
                 "default",
                 {},
                 {1, 1, 1, io_uops + 2 * 13 + 7 + 12 + 20 + 5 + 4 + 4, 0, 0,
                  "two oscillators, two taps, mono sum of the wet pair", 54, 20}});
    c.push_back({"Choralis",
                 "Fast LFO, Stereo, Depth 4 ms",
                 {{"Fast LFO", 1.0f}, {"Stereo", 1.0f}, {"Depth", 1.0f}},
                 {1, 1, 1, io_uops + 2 * 13 + 7 + 12 + 20 + 5 + 4, 0, 0, "two oscillators, two taps", 50, 19}});

    // ---- Bandfork: each crossover holds two first-order sections in series,
    // each with its own add-mul-add loop; the three-band all-pass has the same.
    // Outputs: three pairs instead of one (8 more instructions).
    c.push_back({"Bandfork",
                 "default (two bands)",
                 {},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 8 + 10, 0, 0,
                  "one crossover: 4 mul 6 add; six output channels", 10, 6, 3}});
    // 220 and 2000 Hz, the crossovers of the peer.
    c.push_back({"Bandfork",
                 "three bands, 220 Hz / 2 kHz",
                 {{"Splite Freq 1", 0.3424f}, {"Splite Freq 2", 0.6576f}},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 8 + 24, 0, 0,
                  "two crossovers and the all-pass: 10 mul 14 add", 24, 14, 3}});

    // ---- Echolane: the delay glide is two one-pole smoothers in series
    // (sub-mul-add loops); the echo path feeds back only through the ring, a
    // whole delay later. Per frame: glide 6, LFO ~11, modulated delay 3, ring
    // read ~20 and write 4, routing and feedback 3, output 6. Vector: glide 6,
    // triangle 11 (two selects of three), delay 3, read 11, feedback 3, output 6:
    // 40, 14 of them additions; the sine case trades the triangle for the
    // oscillator (5), the LFO value and its stereo select (6), and adds the two
    // cuts (10): 50, 18.
    c.push_back({"Echolane",
                 "default",
                 {},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 6 + 11 + 3 + 24 + 3 + 6, 0, 0,
                  "delay glide (two smoothers), triangle LFO, one interpolated read per lane", 40, 14}});
    c.push_back({"Echolane",
                 "sine mod 50 %, both cuts, Feedback -6 dB, Mod Stereo",
                 {{"Mod Wave", 1.0f},
                  {"Mod Depth", 0.5f},
                  {"Mod Stereo", 1.0f},
                  {"Low Cut", 0.5f},
                  {"High Cut", 0.5f},
                  {"Feedback", 0.5f}},
                 {section_chain_adds, section_chain_muls, 0, io_uops + 6 + 8 + 3 + 24 + 3 + 10 + 6, 0, 0,
                  "as default with the sine oscillator and two first-order cuts in the loop", 50, 18}});
    return c;
}

std::vector<Peer> make_peers() {
    std::string const dpf = "/usr/lib/vst/";
    std::string const lsp = "/usr/lib/vst/lsp-plugins/";
    return {
        {"3 Band Splitter", "dpf-plugins-vst", dpf + "3BandSplitter-vst.so", {}, "Bandfork",
         "three bands, 220 Hz / 2 kHz", "its defaults: crossovers at 220 Hz and 2 kHz, six outputs"},
        {"Crossover Stereo x8", "lsp-plugins-vst", lsp + "crossover-stereo.so",
         {{"frs_2", 0.25f}, {"sf_2", 0.4f}, {"frs_4", 0.25f}, {"sf_4", 0.7f}, {"frs_6", 0.0f},
          {"ife_l", 0.0f}, {"ofe_l", 0.0f}, {"ife_r", 0.0f}, {"ofe_r", 0.0f}, {"flt", 0.0f}},
         "Bandfork", "three bands, 220 Hz / 2 kHz",
         "two splits (209 Hz, 2045 Hz) at its gentlest slope, LR4 (Bandfork is LR2); analysers off"},
        {"MaBitcrush", "dpf-plugins-vst", dpf + "MaBitcrush-vst.so", {{"resolution", 0.4667f}}, "Bitgrind",
         "8 bits, 2 kHz", "8 bits; it has no decimator; mono input, one instance per side"},
        {"MaPitchshift", "dpf-plugins-vst", dpf + "MaPitchshift-vst.so",
         {{"ratio", 0.2893f}, {"window", 0.0399f}, {"xfade", 1.0f}}, "Tonewarp",
         "+5 st, Overlap 100 % (always crossfading)",
         "ratio 1.33 (+5 st), 40 ms window, full crossfade; mono input, one instance per side"},
        {"Ping Pong Pan", "dpf-plugins-vst", dpf + "PingPongPan-vst.so", {}, "Stereokit",
         "L +10 ms, R -5 ms, Width 150 %, Pan 30 %", "its defaults: a modulated pan, a 2x2 gain per frame"},
        {"Delay Compensator Stereo", "lsp-plugins-vst", lsp + "comp-delay-stereo.so",
         {{"mode", 1.0f}, {"time", 0.01f}}, "Stereokit", "L +10 ms, R -5 ms, Width 150 %, Pan 30 %",
         "10 ms delay on both channels"},
        {"ZamDelay", "zam-plugins", dpf + "ZamDelay-vst.so", {{"Feedback", 0.5f}, {"Dry/Wet", 0.5f}}, "Echolane",
         "sine mod 50 %, both cuts, Feedback -6 dB, Mod Stereo",
         "160 ms, low-pass 6 kHz in the loop, feedback 0.5; mono, one instance per side"},
        {"Slapback Delay Stereo", "lsp-plugins-vst", lsp + "slap-delay-stereo.so",
         {{"dm0", 0.35f}, {"dt0", 0.1f}, {"eq0", 1.0f}, {"lfc0", 1.0f}, {"hfc0", 1.0f}}, "Echolane",
         "sine mod 50 %, both cuts, Feedback -6 dB, Mod Stereo",
         "one 100 ms tap with its low and high cut; it has no feedback and no modulation"},
        {"ZamAutoSat", "zam-plugins", dpf + "ZamAutoSat-vst.so", {}, "Softedge", "default",
         "its only setting: a saturator; mono, one instance per side"},
        {"Parametric Equalizer x16 Stereo", "lsp-plugins-vst", lsp + "para-equalizer-x16-stereo.so",
         {{"ft_0", 0.5f}, {"s_0", 0.35f}, {"f_0", 0.533f}}, "Slopecut", "24 dB sharp, 632 Hz",
         "one low-pass band, slope x2 (24 dB per octave), 633 Hz, analyser off (its default)"},
    };
}

}  // namespace

std::vector<Case> const& our_cases() {
    static std::vector<Case> const cases = make_cases();
    return cases;
}

std::optional<Change> change_for(std::string const& plugin) {
    static std::vector<std::pair<std::string, Change>> const changes = {
        {"Bandfork", {"Splite Freq 1", "350", "400"}},
        {"Bitgrind", {"Decimate", "10000", "12000"}},
        {"Choralis", {"Wet", "-7", "-8"}},
        {"Echolane", {"Wet", "-1", "-2"}},
        {"Slopecut", {"Cutoff", "1000", "1100"}},
        {"Softedge", {"Volume", "-1", "-2"}},
        {"Stereokit", {"Gain", "-1", "-2"}},
        {"Tonewarp", {"Overlap", "60", "70"}},
    };
    for (auto const& [name, change] : changes)
        if (name == plugin) return change;
    return std::nullopt;
}

std::vector<Peer> const& peers() {
    static std::vector<Peer> const list = make_peers();
    return list;
}

}  // namespace zem::bench
