// zem_count: runs one benchmark case for a fixed number of blocks and nothing
// else, for counting instructions under valgrind, which (unlike timings on a
// shared machine) do not vary from run to run:
//
//   valgrind --tool=cachegrind --cache-sim=no zem_count Echolane 1 float 512 200
//   valgrind --tool=cachegrind --cache-sim=no zem_count Echolane 1 float 512 0
//
// The difference of the two totals over 200 x 512 frames is the cost per frame
// (creation, priming and the harness cancel out). Arguments: plug-in, setting
// (its position among the plug-in's cases in bench/cases.cpp), float or
// double, block size, blocks. --format=lv2 or --format=clap drives that build
// instead of the VST 2.4 one; --change moves the plug-in's change parameter
// (bench/cases.cpp) before every block; --position sends an LV2 build a
// time:Position with every run. --vst_dir, --lv2_dir and --clap_dir as for zem_bench.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "cases.hpp"
#include "harness.hpp"

#if !defined(ZEM_VST_DIR) || !defined(ZEM_LV2_DIR) || !defined(ZEM_CLAP_DIR)
#error "ZEM_VST_DIR, ZEM_LV2_DIR and ZEM_CLAP_DIR must name the folders the plug-ins are built into"
#endif

// Choralis draws its LFO rate from the platform's random source per instance.
// The executable exports this definition (ENABLE_EXPORTS), so plug-ins loaded
// into it bind to it instead of libstdc++'s: every run counts the same, and
// its formats start from the same state.
unsigned int std::random_device::_M_getval() { return 0x9E3779B9u; }

namespace zb = zem::bench;

namespace {

constexpr int kPrimeFrames = 12000;  // as zem_bench
constexpr unsigned int kDefaultMxcsr = 0x1F80;

enum class Calls { steady, change, position };

struct Run {
    zb::Format format = zb::Format::vst;
    Calls calls = Calls::steady;
};

std::optional<zb::Rig> open_rig(zb::Builds const& builds, std::string const& plugin,
                                std::vector<zb::Setting> const& settings, int block, Run run) {
    std::optional<zb::Rig> rig;
    rig.emplace(run.format, builds, plugin, settings, block);
    if (run.calls == Calls::change) {
        auto const change = zb::change_for(plugin);
        if (!change) throw zem::host::Error(plugin + " has no change parameter");
        rig->change_every_call(*change);
    }
    if (run.calls == Calls::position && !rig->send_positions()) throw zem::host::Error(plugin + " has no time port");
    // As in the benchmark: a thread in the processor's default mode.
    _mm_setcsr(kDefaultMxcsr);
    return rig;
}

template <class T>
void calls(zb::Rig& rig, Run run, int block, int count) {
    if (run.calls == Calls::change)
        for (int b = 0; b < count; ++b) rig.process_changing<T>(block);
    else
        for (int b = 0; b < count; ++b) rig.process<T>(block);
}

}  // namespace

int main(int argc, char** argv) {
    zb::Builds builds{ZEM_VST_DIR, ZEM_LV2_DIR, ZEM_CLAP_DIR};
    Run run;
    std::vector<char const*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--vst_dir=", 10) == 0)
            builds.vst = argv[i] + 10;
        else if (std::strncmp(argv[i], "--lv2_dir=", 10) == 0)
            builds.lv2 = argv[i] + 10;
        else if (std::strncmp(argv[i], "--clap_dir=", 11) == 0)
            builds.clap = argv[i] + 11;
        else if (std::strcmp(argv[i], "--format=lv2") == 0)
            run.format = zb::Format::lv2;
        else if (std::strcmp(argv[i], "--format=clap") == 0)
            run.format = zb::Format::clap;
        else if (std::strcmp(argv[i], "--format=vst") == 0)
            run.format = zb::Format::vst;
        else if (std::strcmp(argv[i], "--change") == 0)
            run.calls = Calls::change;
        else if (std::strcmp(argv[i], "--position") == 0)
            run.calls = Calls::position;
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 5) {
        std::fprintf(stderr,
                     "usage: %s [--vst_dir=DIR] [--lv2_dir=DIR] [--clap_dir=DIR] [--format=vst|lv2|clap] "
                     "[--change|--position] PLUGIN SETTING float|double BLOCK BLOCKS\n",
                     argv[0]);
        return 2;
    }
    std::string const plugin = args[0];
    int const setting = std::atoi(args[1]);
    bool const is_double = std::strcmp(args[2], "double") == 0;
    int const block = std::atoi(args[3]);
    int const blocks = std::atoi(args[4]);

    std::vector<zb::Setting> settings;
    int n = 0;
    bool found = false;
    for (zb::Case const& c : zb::our_cases())
        if (c.plugin == plugin && n++ == setting) {
            settings = c.settings;
            found = true;
        }
    if (!found && setting != 0) {
        std::fprintf(stderr, "%s has no setting %d\n", plugin.c_str(), setting);
        return 2;
    }
    try {
        std::optional<zb::Rig> rig = open_rig(builds, plugin, settings, block, run);
        if (is_double) {
            if (!rig->has_double()) throw zem::host::Error(plugin + ": no double precision in this format");
            rig->prime<double>(kPrimeFrames, block);
            calls<double>(*rig, run, block, blocks);
        } else {
            rig->prime<float>(kPrimeFrames, block);
            calls<float>(*rig, run, block, blocks);
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
