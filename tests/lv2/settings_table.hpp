// The settings both formats are compared at, with the host's tempo: for every
// plug-in its defaults and settings that reach each parameter kind (items,
// switches, words for an end of the range, numbers of several digits), linked
// controls and latency included. Written as zem-host's --set takes them.
// An LV2 host's port decides a control the plug-in moved itself, so a linked
// right delay is named with the value its port holds: the left one's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zem::test {

struct TableCase {
    std::string plugin;
    std::vector<std::string> settings;
    std::optional<double> tempo;  // the host's; none: no time information
};

inline std::vector<TableCase> const settings_table{
    {"Slopecut", {}, {}},
    {"Slopecut", {"Type=HP", "Order=24dB", "Edge=Sharp", "Cutoff=400"}, {}},
    {"Slopecut", {"Order=6dB", "Cutoff=2500.5"}, {}},
    {"Slopecut", {"Order=12dB", "Edge=Soft", "Cutoff=19999"}, {}},
    {"Echolane", {}, 120.0},
    {"Echolane", {"Delay Factor L=1.2", "Delay Factor R=0.9", "Feedback=-18", "Wet=-6"}, {}},
    {"Echolane", {"Delay Base=1/8 note", "Ping Pong=L+R In", "Feedback=-6", "High Cut=5000", "Wet=-3"}, 110.0},
    {"Echolane", {"Delay Base=1/8 note", "Delay Factor L=0.5", "Feedback=-12"}, {}},
    {"Echolane",
     {"Delay Factor L=0.3", "Feedback=-9", "Mod Depth=70", "Mod Rate=0.6", "Mod Wave=Sine", "Mod Stereo=On"},
     {}},
    {"Echolane", {"Delay Link=On", "Delay Factor L=0.37", "Delay Factor R=0.37", "Low Cut=150", "Input=Mono",
                  "Width=150", "Dry=-oo"},
     {}},
    {"Stereokit", {}, {}},
    {"Stereokit", {"Delay Link=Off", "Delay R=12"}, {}},
    {"Stereokit", {"Delay L=-20", "Delay R=-20"}, {}},
    {"Stereokit", {"Width=30", "Pan=-40", "Gain=-6.5"}, {}},
    {"Stereokit", {"Flip L-R=On", "Invert L=On", "Delay Link=Off", "Delay L=3.3", "Delay R=-7.1"}, {}},
    {"Tonewarp", {}, {}},
    {"Tonewarp", {"Detune=7"}, {}},
    {"Tonewarp", {"Detune=-12", "Window Size=80"}, {}},
    {"Tonewarp", {"Detune=3.25", "Window Mode=Random", "Window Size=30", "Overlap=80"}, {}},
    {"Choralis", {}, {}},
    {"Choralis", {"Depth=3", "Stereo=On", "Wet=-3"}, {}},
    {"Choralis", {"Fast LFO=Off", "Depth=2", "Dry=-oo"}, {}},
    {"Bitgrind", {}, {}},
    {"Bitgrind", {"Resolution=8"}, {}},
    {"Bitgrind", {"Resolution=6", "Decimate=8000"}, {}},
    {"Bitgrind", {"Resolution=3.3", "Decimate=333.3"}, {}},
    {"Bandfork", {}, {}},
    {"Bandfork", {"Splite Freq 1=250", "Splite Freq 2=2500"}, {}},
    {"Bandfork", {"Splite Freq 1=800"}, {}},
    {"Softedge", {}, {}},
    {"Softedge", {"Gain=6", "Knee=80"}, {}},
    {"Softedge", {"Gain=18", "Knee=0", "Volume=-12"}, {}},
    {"Softedge", {"Gain=9", "Asymmetry=60", "Volume=-3"}, {}},
};

// Block sizes: one frame, two powers of two and an odd size.
inline std::vector<int> const table_blocks{1, 64, 512, 433};

}  // namespace zem::test
