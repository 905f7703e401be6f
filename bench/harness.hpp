// One harness for every plug-in, ours and other vendors': loaded through the
// project's host library and driven through the exported record, as a host does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zem/host/host.hpp"

namespace zem::bench {

// A parameter by its name as the plug-in reports it, and the normalized value
// a host would send for it.
struct Setting {
    std::string param;
    float value;
};

// The sample rate every case runs at.
inline constexpr double kRate = 48000.0;

// Instances that together process one stereo stream at one block size: one
// instance for a plug-in with two or more inputs, one per side for a mono one
// (what a host does with a mono plug-in on a stereo track). Inputs are white
// noise at -6 dBFS; inputs past the second and outputs past the declared count
// get buffers of their own.
class Rig {
public:
    // Opens, sets the rate and block size, resumes and applies `settings`.
    // Throws zem::host::Error when the library or a named parameter is missing.
    Rig(std::string const& path, std::vector<Setting> const& settings, int max_block, double rate = kRate);

    // Sends `settings` to every instance, as host automation between blocks.
    void apply(std::vector<Setting> const& settings);
    // The parameter names of the first instance, in host order.
    std::vector<std::string> param_names();

    int instances() const { return static_cast<int>(instances_.size()); }
    // Output channels of instance i (as declared, at least one).
    int outputs(int i) const { return static_cast<int>(instances_[static_cast<std::size_t>(i)].f.out.size()); }
    bool has_double() const { return has_double_; }
    // "Name=display, ..." for the settings applied, as the plug-in shows them.
    std::string const& applied() const { return applied_; }

    // One block through every instance (processReplacing or processDoubleReplacing).
    template <class T>
    void process(int frames) noexcept;

    // Runs `frames` frames in blocks of `block`: filters settle, rings fill.
    template <class T>
    void prime(int frames, int block) noexcept {
        for (int done = 0; done < frames; done += block) process<T>(block);
    }

    // Output channel `c` of instance `i` after the last block (for fingerprints).
    template <class T>
    std::vector<T> const& output(int i, int c) const;
    // Input channel c (0 left, 1 right) fed to every block, replaced by `data`.
    template <class T>
    void set_input(int c, std::vector<T> const& data);

private:
    template <class T>
    struct Lane {
        std::vector<std::vector<T>> in, out;
        std::vector<T*> in_ptr, out_ptr;
    };
    struct Unit {
        std::unique_ptr<zem::host::Instance> instance;
        Lane<float> f;
        Lane<double> d;
    };

    std::vector<Unit> instances_;
    bool has_double_ = false;
    std::string applied_;
};

// Memory one instance of the plug-in holds at `rate`, after creation, the rate,
// resume and one processed block of 512 frames, averaged over eight instances:
// the heap they hold (mallinfo2 over every arena) or, where larger, the
// resident memory they add (a plug-in may map a large ring itself, outside the
// heap). The host's own bookkeeping is left out. -1 when the library cannot be
// loaded.
std::int64_t instance_memory_bytes(std::string const& path, double rate);

// White noise, deterministic: the same samples in every run.
std::vector<double> noise(std::size_t frames, std::uint32_t seed, double amplitude);

}  // namespace zem::bench
