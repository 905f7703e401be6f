// zem_fingerprint: one 64-bit hash of every output bit each built plug-in
// produces for a few seconds of noise, per setting and precision. A speed change
// must leave every line unchanged: run it against the old and the new libraries
// and compare.
//
//   zem_fingerprint [--vst_dir=DIR] > before.txt   (old libraries)
//   zem_fingerprint [--vst_dir=DIR] > after.txt    (new libraries)
//   diff before.txt after.txt
//
// --mxcsr=HEX runs every render under that floating-point control word, e.g.
// 1f80 (the processor's default: no flush-to-zero) or 7f80 (rounding toward zero).
// Per plug-in: its benchmark settings, then seeded random settings of every
// parameter at 44.1, 48 and 96 kHz, changed again half-way (automation between
// blocks); blocks of irregular length, from 1 to 512 frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "cases.hpp"
#include "harness.hpp"
#include "zem/host/built_plugins.hpp"

#ifndef ZEM_VST_DIR
#error "ZEM_VST_DIR must name the folder the plug-ins are built into"
#endif

namespace zb = zem::bench;

// Choralis draws its LFO rate from the platform's random source per instance.
// The executable exports this definition (ENABLE_EXPORTS), so plug-ins loaded
// into it bind to it instead of libstdc++'s: every draw is the same, and so is
// every run's output.
unsigned int std::random_device::_M_getval() { return 0x9E3779B9u; }

namespace {

constexpr int kBlocks[] = {64, 1, 512, 17, 333, 32, 100, 7, 256};

std::optional<unsigned int> g_mxcsr;

struct Hash {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    void add(void const* data, std::size_t n) {
        auto const* p = static_cast<unsigned char const*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
};

std::uint32_t next(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<zb::Setting> random_settings(std::vector<std::string> const& names, std::uint32_t& seed) {
    std::vector<zb::Setting> out;
    for (std::string const& n : names) {
        std::uint32_t const r = next(seed);
        // Ends of the travel are where switches and off positions live: a quarter
        // of the values land exactly on 0 or 1.
        float v = static_cast<float>(r >> 8) / 16777216.0f;
        if ((r & 7) == 0) v = 0.0f;
        if ((r & 7) == 1) v = 1.0f;
        out.push_back({n, v});
    }
    return out;
}

template <class T>
std::uint64_t render(std::string const& path, std::vector<zb::Setting> const& first,
                     std::vector<zb::Setting> const& second, double rate, int seconds) {
    zb::Rig rig(path, first, 512, rate);
    // The thread's floating-point mode as a host might have left it (loading a
    // library of ours set flush-to-zero and denormals-are-zero on this thread).
    if (g_mxcsr) _mm_setcsr(*g_mxcsr);
    int const total = static_cast<int>(rate) * seconds;
    auto const left = zb::noise(static_cast<std::size_t>(total), 0xC0FFEEu, 0.7);
    auto const right = zb::noise(static_cast<std::size_t>(total), 0xBADF00Du, 0.7);
    Hash hash;
    int done = 0;
    int k = 0;
    bool switched = false;
    while (done < total) {
        int const n = std::min(kBlocks[k++ % std::size(kBlocks)], total - done);
        if (!switched && done >= total / 2 && !second.empty()) {
            rig.apply(second);
            switched = true;
        }
        std::vector<T> l(left.begin() + done, left.begin() + done + n);
        std::vector<T> r(right.begin() + done, right.begin() + done + n);
        rig.set_input<T>(0, l);
        rig.set_input<T>(1, r);
        rig.process<T>(n);
        for (int i = 0; i < rig.instances(); ++i)
            for (int c = 0; c < rig.outputs(i); ++c)
                hash.add(rig.output<T>(i, c).data(), sizeof(T) * static_cast<std::size_t>(n));
        done += n;
    }
    return hash.h;
}

}  // namespace

int main(int argc, char** argv) {
    std::string vst_dir = ZEM_VST_DIR;
    int random_cases = 6;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--vst_dir=", 10) == 0) vst_dir = argv[i] + 10;
        else if (std::strncmp(argv[i], "--random=", 9) == 0) random_cases = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--mxcsr=", 8) == 0)
            g_mxcsr = static_cast<unsigned int>(std::strtoul(argv[i] + 8, nullptr, 16));
        else {
            std::fprintf(stderr, "usage: %s [--vst_dir=DIR] [--random=N] [--mxcsr=HEX]\n", argv[0]);
            return 2;
        }
    }
    for (std::string_view const listed : zem::host::built_plugins) {
        std::string const name(listed);
        std::string const path = vst_dir + "/" + name + ".so";
        if (!std::filesystem::exists(path)) continue;
        try {
            auto line = [&](std::string const& label, std::vector<zb::Setting> const& a,
                            std::vector<zb::Setting> const& b, double rate) {
                std::printf("%s | %s | %g Hz | float %016llx | double %016llx\n", name.c_str(), label.c_str(), rate,
                            static_cast<unsigned long long>(render<float>(path, a, b, rate, 3)),
                            static_cast<unsigned long long>(render<double>(path, a, b, rate, 3)));
                std::fflush(stdout);
            };
            for (zb::Case const& c : zb::our_cases())
                if (c.plugin == name) line(c.setting, c.settings, {}, zb::kRate);
            std::vector<std::string> const names = zb::Rig(path, {}, 64).param_names();
            std::uint32_t seed = 0x5EED0000u + static_cast<std::uint32_t>(name.size());
            double const rates[] = {44100.0, 48000.0, 96000.0};
            for (int k = 0; k < random_cases; ++k) {
                auto const a = random_settings(names, seed);
                auto const b = random_settings(names, seed);
                line("random " + std::to_string(k), a, b, rates[k % 3]);
            }
        } catch (std::exception const& e) {
            std::printf("%s | error: %s\n", name.c_str(), e.what());
        }
    }
    return 0;
}
