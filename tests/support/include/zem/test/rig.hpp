// The test rig: one plug-in instance driven as a host drives it, with the helpers
// every plug-in's tests need. Parameters are found by name and set by text the way
// a user types it, and the rig checks that the text really set the parameter: the
// suite answers 1 to text entry even for text a parameter cannot read (the answer
// means "takes text at all"), so a typo in a test would otherwise silently test the
// default. Rendering runs whole signals through processReplacing or
// processDoubleReplacing in blocks.
//
// A rig that cannot do what a test asked throws RigError; the test fails with its
// message (plug-in, parameter, text and the caller's file and line).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zem/host/host.hpp"
#include "zem/test/precision.hpp"

namespace zem::test {

class RigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a rig call was made, for its failure message: as a default argument,
// CallSite::here() names the caller's line. (std::source_location is missing
// where clang builds against this standard library.)
struct CallSite {
    char const* file;
    int line;

    static constexpr CallSite here(char const* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

// Signal channels, each a whole signal: what render takes and gives.
template <class T>
using Channels = std::vector<std::vector<T>>;

// How render cuts a signal into calls: the frame counts in `blocks`, repeated until
// the signal is used up (a 0 makes an empty call); in place, the plug-in writes its
// outputs over the input buffers.
struct BlockPlan {
    std::vector<int> blocks;
    bool in_place = false;
};

// What output buffers hold before a call: a sample the plug-in did not write shows.
inline constexpr double kUnwrittenSample = -7.0;

// Runs `input` (one vector per input channel, all of one length; missing inputs
// are silent) through the instance in precision T and returns its outputs.
template <class T, class U>
Channels<T> render(host::Instance& plugin, Channels<U> const& input, BlockPlan const& plan) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>, "float or double");
    std::size_t const frames = input.empty() ? 0 : input[0].size();
    for (auto const& channel : input)
        if (channel.size() != frames) throw RigError("render: input channels of different lengths");
    if (plan.blocks.empty()) throw RigError("render: a plan without blocks");
    int const outs = plugin.num_outputs();
    int const channels = std::max({plugin.num_inputs(), outs, static_cast<int>(input.size())});
    int const biggest = std::max(1, *std::max_element(plan.blocks.begin(), plan.blocks.end()));
    host::Buffers<T> in(channels, biggest), out(channels, biggest);
    Channels<T> result(static_cast<std::size_t>(outs));
    for (auto& channel : result) channel.reserve(frames);

    std::size_t done = 0;
    std::size_t step = 0;
    std::size_t idle = 0;  // calls in a row that made no progress
    while (done < frames) {
        int const planned = plan.blocks[step++ % plan.blocks.size()];
        if (planned < 0) throw RigError("render: a negative block size");
        std::size_t const n = std::min(static_cast<std::size_t>(planned), frames - done);
        if (n == 0 && ++idle > plan.blocks.size()) throw RigError("render: a plan of empty blocks only");
        if (n > 0) idle = 0;
        for (int c = 0; c < channels; ++c) {
            auto const from = static_cast<std::size_t>(c);
            for (std::size_t i = 0; i < n; ++i) in[c][i] = from < input.size() ? static_cast<T>(input[from][done + i]) : T(0);
            if (!plan.in_place) std::fill_n(out[c].begin(), n, static_cast<T>(kUnwrittenSample));
        }
        host::Buffers<T>& target = plan.in_place ? in : out;
        if constexpr (std::is_same_v<T, double>)
            plugin.process_double(in.pointers(), target.pointers(), static_cast<int>(n));
        else
            plugin.process(in.pointers(), target.pointers(), static_cast<int>(n));
        for (int c = 0; c < outs; ++c)
            result[static_cast<std::size_t>(c)].insert(result[static_cast<std::size_t>(c)].end(), target[c].begin(),
                                                       target[c].begin() + static_cast<std::ptrdiff_t>(n));
        done += n;
    }
    return result;
}

// In blocks of `block` frames (the last one shorter).
template <class T, class U>
Channels<T> render(host::Instance& plugin, Channels<U> const& input, int block) {
    return render<T>(plugin, input, BlockPlan{{block}, false});
}

// All of `input` in one call.
template <class T, class U>
Channels<T> render(host::Instance& plugin, Channels<U> const& input) {
    std::size_t const frames = input.empty() ? 0 : input[0].size();
    return render<T>(plugin, input, BlockPlan{{static_cast<int>(frames)}, false});
}

template <class T>
Channels<double> widen(Channels<T> const& channels) {
    Channels<double> out;
    for (auto const& channel : channels) out.emplace_back(channel.begin(), channel.end());
    return out;
}

class Rig {
public:
    // A new instance of the plug-in this build makes under that name. A sample rate
    // of 0 sends none: the plug-in runs at the rate it starts with.
    explicit Rig(std::string plugin_name, float sample_rate = 0.0f);
    // An instance of any library; `label` names it in failure messages.
    Rig(std::shared_ptr<host::Library> library, std::string label, float sample_rate = 0.0f);
    ~Rig();
    Rig(Rig const&) = delete;
    Rig& operator=(Rig const&) = delete;

    host::Instance& instance() noexcept { return *instance_; }
    host::Instance* operator->() noexcept { return instance_.get(); }
    std::string const& name() const noexcept { return name_; }

    // Host index of the parameter shown under this name. Throws RigError.
    int index(std::string_view parameter, CallSite where = CallSite::here());

    // Enters `text` (a number as a whole: a value in the parameter's unit, or an
    // item's position) through effString2Parameter, and checks that the parameter
    // now holds what the text asks for: the normalized value that the text sets
    // from any starting point. Throws RigError if the text is not a number, the
    // plug-in refuses it, the text sets nothing, or the parameter ends elsewhere.
    void set(std::string_view parameter, std::string_view text, CallSite where = CallSite::here());
    void set(int index, std::string_view text, CallSite where = CallSite::here());

    // setParameter, as automation does.
    void set_normalized(std::string_view parameter, float n, CallSite where = CallSite::here());
    void set_normalized(int index, float n) { instance_->set_parameter(index, n); }

    float normalized(std::string_view parameter, CallSite where = CallSite::here());
    std::string display(std::string_view parameter, CallSite where = CallSite::here());

    // The normalized value `text` sets this parameter to, found on a second instance
    // of the same library (this one is left alone). Throws RigError as set() does.
    float normalized_for(int index, std::string_view text, CallSite where = CallSite::here());

    template <class T, class U>
    Channels<T> render(Channels<U> const& input, BlockPlan const& plan) {
        return zem::test::render<T>(*instance_, input, plan);
    }
    template <class T, class U>
    Channels<T> render(Channels<U> const& input, int block) {
        return zem::test::render<T>(*instance_, input, block);
    }
    template <class T, class U>
    Channels<T> render(Channels<U> const& input) {
        return zem::test::render<T>(*instance_, input);
    }
    // In the precision `p`, widened to double whichever it was.
    Channels<double> render(Precision p, Channels<double> const& input, int block) {
        return with_precision(p, [&]<class T>() { return widen(this->template render<T>(input, block)); });
    }

    // A call of 0 frames, with real buffers.
    template <class T>
    void empty_block() {
        host::Buffers<T> in(buffer_channels(), 1), out(buffer_channels(), 1);
        if constexpr (std::is_same_v<T, double>)
            instance_->process_double(in.pointers(), out.pointers(), 0);
        else
            instance_->process(in.pointers(), out.pointers(), 0);
    }

private:
    int buffer_channels() { return std::max(instance_->num_inputs(), instance_->num_outputs()); }
    [[noreturn]] void fail(CallSite const& where, std::string const& what) const;
    std::string parameter_text(int index);
    std::vector<std::string> const& parameter_names();
    host::Instance& twin();

    std::string name_;
    std::shared_ptr<host::Library> library_;
    std::unique_ptr<host::Instance> instance_;
    std::unique_ptr<host::Instance> twin_;  // reads texts; created on first use
    std::vector<std::string> parameter_names_;
};

}  // namespace zem::test
