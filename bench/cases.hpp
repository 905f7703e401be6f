// What is measured: each of our plug-ins at its default and at its most
// expensive setting, the peers from Debian's packages at comparable settings,
// and the roofline each of our settings is held against.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "machine.hpp"

namespace zem::bench {

// The least time one stereo frame can take, from the operations the algorithm
// needs per frame and the recursion it cannot spread over time. Counts are of
// two-lane SSE2 operations (both channels in one) as the formulas require them,
// plus the fixed cost of a frame: reading, widening, narrowing and writing both
// channels and the loop itself (io_uops).
struct Roofline {
    // The longest loop-carried chain, per frame: each step waits for the last.
    double chain_adds = 0;
    double chain_muls = 0;
    double chain_cycles = 0;  // integer and shuffle steps in that chain, one cycle each
    // Instructions per frame, against the core's issue width.
    double uops = 0;
    // Divider work per frame (divisions and square roots share one unit).
    double divs = 0;
    double sqrts = 0;
    std::string note;  // what the chain and the work are
    // The vector ports (this core starts three two-lane operations per cycle,
    // additions on two of them): the algorithm's vector operations per frame
    // (frame input and output not counted), how many of them are additions or
    // subtractions, and how many output pairs the frame writes.
    double vector_ops = 0;
    double adds = 0;
    double pairs = 1;

    double chain_ns(Machine const& m) const {
        return chain_adds * m.add_ns + chain_muls * m.mul_ns + chain_cycles * m.cycle_ns;
    }
    double issue_ns(Machine const& m) const { return uops / m.issue_width * m.cycle_ns; }
    double divider_ns(Machine const& m) const { return divs * m.div_issue_ns + sqrts * m.sqrt_issue_ns; }
    double estimate_ns(Machine const& m) const;
    // "chain", "issue" or "divider": which bound sets the estimate.
    char const* bound(Machine const& m) const;

    // Vector operations a frame's input and output take on top: single
    // precision widens two frames with two conversions and two shuffles, and
    // narrows each pair with a conversion of two micro-operations and a shift;
    // double precision puts the right sample into the high lane.
    double io_vector_ops(bool is_double) const { return is_double ? 1.0 : 2.0 + 3.0 * pairs; }
    // The vector ports' bound: all operations at the measured mixed rate, the
    // additions at the addition ports' rate, whichever is longer.
    double ports_ns(Machine const& m, bool is_double) const;
};

// Reading, widening, narrowing and writing one stereo frame, and the loop:
// 2 loads + 1 combine + 1 widen, 1 narrow + 1 shuffle + 2 stores, counter + branch.
inline constexpr double io_uops = 10;

struct Case {
    std::string plugin;   // effect name: the library is <vst dir>/<plugin>.so
    std::string setting;  // "default" or what the expensive setting is
    std::vector<Setting> settings;
    Roofline roofline;
};

// Every setting of every plug-in we know how to drive; plug-ins that are not
// built are skipped by the caller. A plug-in missing from this table is still
// benchmarked at its default setting, without a roofline.
std::vector<Case> const& our_cases();

struct Peer {
    std::string name;     // as the peer calls itself
    std::string package;  // the Debian package it comes from
    std::string path;
    std::vector<Setting> settings;
    std::string ours;          // our plug-in it is compared with
    std::string our_setting;   // and at which of its settings
    std::string comparable;    // why the settings are comparable
};

std::vector<Peer> const& peers();

// The parameter each of our plug-ins gets moved on every call when the format
// glue's cost of a change is measured (a level or a frequency, as automation
// moves it), between two values; nothing for a plug-in not in the list.
std::optional<Change> change_for(std::string const& plugin);

// The block size of the format glue's measurements.
inline constexpr int kGlueBlock = 64;

}  // namespace zem::bench
