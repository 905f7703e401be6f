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

// The three builds of each of our plug-ins: <vst>/<Name>.so,
// <lv2>/<Name>.lv2/ and <clap>/<Name>.clap.
enum class Format { vst, lv2, clap };
char const* format_name(Format format) noexcept;

struct Builds {
    std::string vst, lv2, clap;  // the folders
};

// A parameter a host moves on every call, between two values given as the
// text a user would type (the same value in every format).
struct Change {
    std::string param;
    std::string a, b;
};

class Lv2Driver;
class ClapDriver;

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
    // Our plug-in `plugin` in one of its formats. An LV2 or CLAP build gets the
    // settings as the state the VST 2.4 build holds once they are applied (the
    // formats share its bank chunk), so every format starts from the same
    // stored values; and the same input buffers.
    Rig(Format format, Builds const& builds, std::string const& plugin, std::vector<Setting> const& settings,
        int max_block, double rate = kRate);
    ~Rig();
    Rig(Rig&&) noexcept;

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

    Format format() const { return format_; }

    // One block through every instance (processReplacing or
    // processDoubleReplacing; LV2's run; CLAP's process).
    template <class T>
    void process(int frames) noexcept;

    // From now on process_changing() moves `change` before every block: a
    // setParameter call, a control port's value, a parameter event. Throws
    // zem::host::Error when a format does not take both values.
    void change_every_call(Change const& change);
    template <class T>
    void process_changing(int frames) noexcept;

    // LV2 only: a time:Position on the time port with every run, instead of
    // an empty sequence. False for a build without a time port.
    bool send_positions();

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
        // The VST 2.4 instance; for the other formats the one whose state
        // their instance took, not processed.
        std::unique_ptr<zem::host::Instance> instance;
        std::unique_ptr<Lv2Driver> lv2;
        std::unique_ptr<ClapDriver> clap;
        Lane<float> f;
        Lane<double> d;
    };

    std::vector<Unit> instances_;
    bool has_double_ = false;
    std::string applied_;
    Format format_ = Format::vst;
    // The change on every call: which value is next, and both values as
    // each format takes them.
    bool flip_ = false;
    int change_index_ = -1;
    float change_normalized_[2] = {};
    float* change_port_ = nullptr;
    float change_port_value_[2] = {};
    double change_plain_[2] = {};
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
