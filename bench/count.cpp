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
// double, block size, blocks; --vst_dir=DIR as for the other tools.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "cases.hpp"
#include "harness.hpp"

#ifndef ZEM_VST_DIR
#error "ZEM_VST_DIR must name the folder the plug-ins are built into"
#endif

namespace zb = zem::bench;

int main(int argc, char** argv) {
    std::string vst_dir = ZEM_VST_DIR;
    std::vector<char const*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--vst_dir=", 10) == 0)
            vst_dir = argv[i] + 10;
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s [--vst_dir=DIR] PLUGIN SETTING float|double BLOCK BLOCKS\n", argv[0]);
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
        zb::Rig rig(vst_dir + "/" + plugin + ".so", settings, block);
        // As in the benchmark: a thread in the processor's default mode.
        _mm_setcsr(0x1F80);
        if (is_double) {
            rig.prime<double>(12000, block);
            for (int b = 0; b < blocks; ++b) rig.process<double>(block);
        } else {
            rig.prime<float>(12000, block);
            for (int b = 0; b < blocks; ++b) rig.process<float>(block);
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
