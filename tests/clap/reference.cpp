/*
 * Checks the CLAP edition of each plug-in against its VST 2.4 edition. settings_for gives named
 * settings as display texts. apply_settings reads each text through the CLAP parser, stores the
 * same value in the VST instance and checks that both show the same text. test_signal makes one
 * fixed stereo input, and render_vst and render_clap feed it to each edition in equal blocks,
 * collecting every output frame. Settings must be applied before render_vst, since the VST
 * instance takes them at once, while render_clap gets them only as the returned plain values, sent
 * as events.
 */
#include "reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zem::clap_test {

// Unknown plug-ins fall through to one default entry with no values at tempo 120. An entry with
// std::nullopt renders with no transport, so tempo-dependent settings are checked both with and
// without time.
std::vector<Settings> settings_for(std::string const& plugin) {
    if (plugin == "Slopecut")
        return {{"hp-24-sharp", {{"Type", "HP"}, {"Order", "24dB"}, {"Edge", "Sharp"}, {"Cutoff", "400"}}, 120.0},
                {"lp-12", {{"Type", "LP"}, {"Order", "12dB"}, {"Cutoff", "1000 Hz"}}, 120.0},
                {"lp-6-odd", {{"Cutoff", "123.456"}}, std::nullopt}};
    if (plugin == "Echolane")
        return {{"slapback",
                 {{"Delay Factor L", "1.2"}, {"Delay Factor R", "0.9"}, {"Feedback", "-18"}, {"Wet", "-6"}},
                 120.0},
                {"eighths-110",
                 {{"Delay Base", "1/8 note"}, {"Ping Pong", "L+R In"}, {"Feedback", "-6"}, {"High Cut", "5000"},
                  {"Low Cut", "150"}, {"Dry", "-oo"}},
                 110.0},
                {"eighths-no-time", {{"Delay Base", "1/8 note"}, {"Feedback", "-9"}}, std::nullopt},
                {"linked-modulated",
                 {{"Delay Link", "On"}, {"Delay Factor L", "0.3"}, {"Mod Depth", "70"}, {"Mod Rate", "3"},
                  {"Mod Wave", "Sine"}, {"Mod Stereo", "On"}, {"Input", "Mono"}, {"Width", "150"}},
                 120.0}};
    if (plugin == "Stereokit")
        return {{"haas", {{"Delay Link", "Off"}, {"Delay R", "12"}}, 120.0},
                {"narrow-pan-gain", {{"Width", "30"}, {"Pan", "-40"}, {"Gain", "-3.5"}}, 120.0},
                {"ahead-flipped", {{"Flip L-R", "On"}, {"Invert L", "On"}, {"Delay L", "-5"}}, std::nullopt}};
    if (plugin == "Tonewarp")
        return {{"fifth", {{"Detune", "7"}}, 120.0},
                {"octave-down", {{"Detune", "-12"}, {"Window Size", "80"}}, 120.0},
                {"random", {{"Detune", "3"}, {"Window Mode", "Random"}, {"Window Size", "30"}, {"Overlap", "70"}},
                 120.0}};
    if (plugin == "Choralis")
        return {{"default", {}, 120.0},
                {"deep-stereo", {{"Depth", "3"}, {"Stereo", "On"}, {"Wet", "-3"}}, 120.0},
                {"slow-dry-off", {{"Fast LFO", "Off"}, {"Depth", "2"}, {"Dry", "-oo"}}, 120.0}};
    if (plugin == "Bitgrind")
        return {{"8-bit", {{"Resolution", "8"}}, 120.0},
                {"6-bit-8k", {{"Resolution", "6"}, {"Decimate", "8000"}}, 120.0},
                {"off-3k", {{"Resolution", "<off>"}, {"Decimate", "3000"}}, 120.0}};
    if (plugin == "Bandfork")
        return {{"three", {{"Splite Freq 1", "250"}, {"Splite Freq 2", "2500"}}, 120.0},
                {"two", {{"Splite Freq 1", "800"}}, 120.0}};
    if (plugin == "Softedge")
        return {{"warm", {{"Gain", "6"}, {"Knee", "80"}}, 120.0},
                {"hard", {{"Gain", "18"}, {"Knee", "0"}, {"Volume", "-12"}}, 120.0},
                {"asymmetric", {{"Gain", "9"}, {"Asymmetry", "60"}, {"Volume", "-3"}}, 120.0}};
    return {{"default", {}, 120.0}};
}

namespace {

// Finds a parameter by its display name with a linear scan. When no name matches, it records a
// non-fatal failure and returns 0, so the caller carries on with the first parameter.
int vst_index(zem::host::Instance& vst, std::string const& name) {
    for (int i = 0; i < vst.num_params(); ++i)
        if (vst.param_name(i) == name) return i;
    ADD_FAILURE() << "the VST 2.4 build has no parameter " << name;
    return 0;
}

}  // namespace

std::vector<PlainSetting> apply_settings(Plugin& clap, zem::host::Instance& vst, std::vector<Setting> const& values) {
    std::vector<PlainSetting> plain;
    for (auto const& [name, text] : values) {
        clap::clap_id const id = clap.id_of(name);
        // The stored value is whatever the CLAP parser reads from the text. An unreadable text is
        // reported and skipped, and neither build is touched.
        std::optional<double> const v = clap.parse(id, text);
        if (!v) {
            ADD_FAILURE() << name << ": the CLAP build does not read " << text;
            continue;
        }
        int const k = vst_index(vst, name);
        // The VST index is reused as the CLAP parameter index, so the id check below requires both
        // editions to list their parameters in the same order.
        clap::clap_param_info_t const info = clap.info(static_cast<std::uint32_t>(k));
        EXPECT_EQ(info.id, id) << name;
        // A stepped value goes in as a normalized position: min 0, max 3 and value 2 give 2/3 as a
        // float. A continuous value goes through the VST text entry printed with %.17g, which has
        // enough digits for the double to read back unchanged.
        if (info.flags & clap::param_is_stepped) {
            vst.set_parameter(k, static_cast<float>((*v - info.min_value) / (info.max_value - info.min_value)));
        } else {
            char number[64];
            std::snprintf(number, sizeof number, "%.17g", *v);
            EXPECT_EQ(vst.string_to_parameter(k, number), 1) << name << " = " << number;
        }
        // Both took it: the same text on both sides.
        EXPECT_EQ(vst.param_display(k), clap.text(id, *v)) << name << " = " << text;
        // Only settings that parsed are returned, in the given order, for render_clap to send.
        plain.push_back({id, *v});
    }
    return plain;
}

std::vector<std::vector<double>> test_signal(std::size_t frames) {
    std::vector<std::vector<double>> s(2, std::vector<double>(frames));
    // A fixed seed and a linear congruential step make the noise the same on every call. The top
    // 24 bits divided by 16777216 fall in [0, 1), which the subtraction shifts to [-0.5, 0.5).
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double const n = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
        double const t = static_cast<double>(i) / 44100.0;
        // The left channel stays below 0.4 + 0.2 + 0.1 = 0.7. The right channel carries the same
        // noise, inverted and scaled.
        s[0][i] = 0.4 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 3150.0 * t) + 0.2 * n;
        s[1][i] = 0.5 * std::sin(2 * M_PI * 555.0 * t + 0.3) - 0.15 * n;
    }
    // An impulse three quarters in, to hear echoes and tails.
    s[0][frames * 3 / 4] = 0.9;
    return s;
}

namespace {

// Holds one block of input and output plus the pointer arrays the process calls take. The vectors
// are sized once and never resized, so the pointers stay valid. There are always two inputs.
template <class T>
struct Block {
    std::vector<std::vector<T>> in;
    std::vector<std::vector<T>> out;
    std::vector<T*> in_ptr;
    std::vector<T*> out_ptr;

    Block(int outputs, std::size_t frames)
        : in(2, std::vector<T>(frames)), out(static_cast<std::size_t>(outputs), std::vector<T>(frames)) {
        for (auto& c : in) in_ptr.push_back(c.data());
        for (auto& c : out) out_ptr.push_back(c.data());
    }
    // Copies n frames from frame `at` and resets each output to -7. A frame the plug-in leaves
    // unwritten then holds -7 rather than the previous block's output.
    void fill(std::vector<std::vector<double>> const& input, std::size_t at, std::size_t n) {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < n; ++i) in[c][i] = static_cast<T>(input[c][at + i]);
        for (auto& c : out) std::fill(c.begin(), c.end(), T(-7));
    }
    // Appends only the n frames produced, dropping the unused end of a short block.
    void keep(Channels<T>& result, std::size_t n) {
        for (std::size_t c = 0; c < out.size(); ++c) result[c].insert(result[c].end(), out[c].begin(), out[c].begin() + static_cast<std::ptrdiff_t>(n));
    }
};

}  // namespace

template <class T>
Channels<T> render_vst(zem::host::Instance& vst, std::vector<std::vector<double>> const& input, std::size_t block) {
    int const outputs = vst.num_outputs();
    std::size_t const frames = input[0].size();
    Block<T> b(outputs, block);
    Channels<T> result(static_cast<std::size_t>(outputs));
    // The last block is short when frames is not a multiple of block: 12000 frames in blocks of
    // 333 give 36 full blocks and one of 12.
    for (std::size_t at = 0; at < frames; at += block) {
        std::size_t const n = std::min(block, frames - at);
        b.fill(input, at, n);
        if constexpr (sizeof(T) == 4)
            vst.process(b.in_ptr.data(), b.out_ptr.data(), static_cast<int>(n));
        else
            vst.process_double(b.in_ptr.data(), b.out_ptr.data(), static_cast<int>(n));
        b.keep(result, n);
    }
    return result;
}

template <class T>
Channels<T> render_clap(Plugin& clap, std::vector<std::vector<double>> const& input, std::size_t block,
                        std::vector<PlainSetting> const& settings, std::optional<double> tempo, std::uint32_t at_frame) {
    // Each output port counts as two channels.
    int const outputs = static_cast<int>(clap.ports()->count(clap.raw(), false)) * 2;
    std::size_t const frames = input[0].size();
    Block<T> b(outputs, block);
    Channels<T> result(static_cast<std::size_t>(outputs));
    std::vector<clap::clap_event_param_value_t> events;
    // The events are built once, outside the block loop, and the lists receive the addresses of
    // their headers.
    for (auto const& s : settings) events.push_back(param_event(s.id, s.value, at_frame));
    clap::clap_event_transport_t const time = transport(tempo);
    for (std::size_t at = 0; at < frames; at += block) {
        std::size_t const n = std::min(block, frames - at);
        b.fill(input, at, n);
        // A fresh list per block carries the events only in the first block. Later blocks get an
        // empty list, so each setting is sent once.
        EventList list;
        if (at == 0)
            for (auto const& e : events) list.add(&e.header);
        // The transport is passed only when a tempo is given.
        auto const status = clap.process(b.in_ptr.data(), b.out_ptr.data(), static_cast<std::uint32_t>(n), &list,
                                         tempo ? &time : nullptr);
        EXPECT_EQ(status, clap::process_continue);
        b.keep(result, n);
    }
    return result;
}

// The templates are defined here rather than in the header, so the float and double versions the
// tests call are instantiated explicitly.
template Channels<float> render_vst<float>(zem::host::Instance&, std::vector<std::vector<double>> const&, std::size_t);
template Channels<double> render_vst<double>(zem::host::Instance&, std::vector<std::vector<double>> const&, std::size_t);
template Channels<float> render_clap<float>(Plugin&, std::vector<std::vector<double>> const&, std::size_t,
                                            std::vector<PlainSetting> const&, std::optional<double>, std::uint32_t);
template Channels<double> render_clap<double>(Plugin&, std::vector<std::vector<double>> const&, std::size_t,
                                              std::vector<PlainSetting> const&, std::optional<double>, std::uint32_t);

}  // namespace zem::clap_test
