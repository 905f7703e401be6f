/*
 * Carries Name=Value settings into a VST 2.4 instance and an LV2 instance and compares what they
 * render bit for bit. The set_ helpers apply a setting and record a failure when it is not taken.
 * test_signal builds the same input on every call, render_vst feeds it in blocks, and
 * first_difference finds the first mismatch. chunk_contents turns a chunk into key-sorted programs
 * so that chunks compare by content.
 */
#include "cross.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zem/test/plugin_path.hpp"

namespace zem::test::cross {

namespace {

// Text counts only when strtod consumes all of it: "6 dB" stops at the space and "" consumes
// nothing, so both give nullopt.
std::optional<double> as_number(std::string const& text) {
    char* end = nullptr;
    double const x = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return x;
}

bool same_text(std::string const& a, std::string const& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Whether a display shows `value`: to its last digit, or as the same word.
bool shows(std::string const& display, std::string const& value) {
    auto const wanted = as_number(value);
    auto const shown = as_number(display);
    if (!wanted || !shown) return same_text(display, value);
    auto const dot = display.find('.');
    // The tolerance is half a unit of the display's last digit, widened by 0.01%. "6.0" has one
    // decimal, so 6.04 matches and 6.06 does not, and a display without a dot allows ±0.5.
    int const decimals = dot == std::string::npos ? 0 : static_cast<int>(display.size() - dot - 1);
    return std::fabs(*shown - *wanted) <= 0.5 * std::pow(10.0, -decimals) * 1.0001;
}

}  // namespace

std::vector<Setting> parse_settings(std::vector<std::string> const& texts) {
    std::vector<Setting> out;
    for (auto const& t : texts) {
        auto const eq = t.find('=');
        out.push_back({t.substr(0, eq), t.substr(eq + 1)});
    }
    return out;
}

std::string vst_path(std::string const& name) { return zem::test::plugin_path(name); }

int vst_parameter(host::Instance& vst, std::string const& name) {
    for (int i = 0; i < vst.num_params(); ++i)
        if (vst.param_name(i) == name) return i;
    throw std::runtime_error("no VST 2.4 parameter " + name);
}

void set_vst(host::Instance& vst, Setting const& s) {
    int const i = vst_parameter(vst, s.name);
    if (as_number(s.value)) {
        // A return of 1 shows only that the parameter takes text, so the display check at the end
        // proves the value arrived. ASSERT returns from set_vst alone, and the test goes on with
        // the failure recorded.
        ASSERT_EQ(vst.string_to_parameter(i, s.value), 1) << s.name << "=" << s.value;
    } else {
        // A word: a switch state or an end of the range, by setParameter; an item
        // by the text of its position.
        bool done = false;
        // Normalized 0, then 1, covers switch states and both ends of the range, and the first
        // value whose display matches stays set.
        for (float n : {0.0f, 1.0f}) {
            vst.set_parameter(i, n);
            if (same_text(vst.param_display(i), s.value)) {
                done = true;
                break;
            }
        }
        // Tries the text of positions 0 to 31 until one displays the word; if none does, the last
        // position tried stays set.
        for (int item = 0; !done && item < 32; ++item) {
            vst.string_to_parameter(i, std::to_string(item));
            done = same_text(vst.param_display(i), s.value);
        }
        ASSERT_TRUE(done) << s.name << " has no value shown as " << s.value;
    }
    EXPECT_TRUE(shows(vst.param_display(i), s.value)) << s.name << " shows " << vst.param_display(i) << ", not " << s.value;
}

void set_lv2(lv2::Plugin& plugin, Setting const& s) {
    std::size_t const k = plugin.control(s.name);
    lv2::PortInfo const& port = plugin.control_info(k);
    // Numbers are checked first, so "1" on a toggle is written as 1 directly, with no clamping in
    // this function.
    if (auto const x = as_number(s.value)) {
        plugin.set_control(k, std::strtof(s.value.c_str(), nullptr));
        return;
    }
    if (port.toggled && (same_text(s.value, "On") || same_text(s.value, "Off"))) {
        plugin.set_control(k, same_text(s.value, "On") ? 1.0f : 0.0f);
        return;
    }
    for (auto const& point : port.scale_points) {
        if (same_text(point.label, s.value)) {
            plugin.set_control(k, point.value);
            return;
        }
    }
    FAIL() << s.name << " has no scale point " << s.value;
}

Audio test_signal(std::size_t frames) {
    Audio out(2, std::vector<float>(frames));
    std::uint32_t state = 12345;
    for (std::size_t f = 0; f < frames; ++f) {
        double const t = static_cast<double>(f) / 48000.0;
        // The phase 2π(50t + 4000t²) makes the frequency rise as 50 + 8000t Hz, reaching 1050 Hz
        // at frame 6000 (0.125 s). The time base is always 48 kHz.
        out[0][f] = static_cast<float>(0.6 * std::sin(2.0 * 3.141592653589793 * (50.0 + 4000.0 * t) * t));
        // A fixed-seed linear congruential step. The top 24 bits divided by 2^24 give [0, 1),
        // which is mapped to [-1, 1). The envelope restarts every 2400 frames and falls to e^-3 ≈
        // 0.05.
        state = state * 1664525u + 1013904223u;
        double const noise = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
        out[1][f] = static_cast<float>(0.5 * noise * std::exp(-std::fmod(t, 0.05) * 60.0));
    }
    if (frames > 6000) out[0][6000] = out[1][6000] = 0.9f;
    return out;
}

Audio render_vst(host::Instance& vst, Audio const& input, int block) {
    std::size_t const frames = input[0].size();
    Audio output(static_cast<std::size_t>(vst.num_outputs()), std::vector<float>(frames));
    Audio in = input;
    std::vector<float*> ins(in.size());
    std::vector<float*> outs(output.size());
    vst.resume();
    for (std::size_t done = 0; done < frames;) {
        // The last block takes what is left: 6000 frames in blocks of 512 are eleven blocks of 512
        // and one of 368.
        int const n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - done));
        for (std::size_t c = 0; c < in.size(); ++c) ins[c] = in[c].data() + done;
        for (std::size_t c = 0; c < output.size(); ++c) outs[c] = output[c].data() + done;
        vst.process(ins.data(), outs.data(), n);
        done += static_cast<std::size_t>(n);
    }
    return output;
}

std::vector<ChunkProgram> chunk_contents(std::vector<std::uint8_t> const& chunk) {
    // Skips 16 bytes unread. Each program then starts with a byte, and a zero byte there ends the
    // list. Next comes a NUL-terminated name, then values, each a kind byte (zero ends the
    // program), a 4-byte key in host byte order, and a payload of 8 bytes for kind 0x01, 4 for
    // 0x10 and 1 otherwise.
    std::size_t pos = 16;
    auto const need = [&](std::size_t n) {
        if (chunk.size() - pos < n || pos > chunk.size()) throw std::runtime_error("chunk ends early");
    };
    std::vector<ChunkProgram> programs;
    for (;;) {
        need(1);
        if (chunk[pos++] == 0x00) return programs;
        ChunkProgram p;
        for (need(1); chunk[pos] != 0; need(1)) p.name.push_back(static_cast<char>(chunk[pos++]));
        ++pos;
        for (;;) {
            need(1);
            std::uint8_t const kind = chunk[pos++];
            if (kind == 0) break;
            need(4);
            ChunkValue v{0, kind, {}};
            std::memcpy(&v.key, &chunk[pos], 4);
            pos += 4;
            std::size_t const size = kind == 0x01 ? 8 : kind == 0x10 ? 4 : 1;
            need(size);
            v.payload.assign(chunk.begin() + static_cast<std::ptrdiff_t>(pos), chunk.begin() + static_cast<std::ptrdiff_t>(pos + size));
            pos += size;
            p.values.push_back(std::move(v));
        }
        std::sort(p.values.begin(), p.values.end(), [](auto const& a, auto const& b) { return a.key < b.key; });
        programs.push_back(std::move(p));
    }
}

std::string first_difference(Audio const& a, Audio const& b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " channels against " + std::to_string(b.size());
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return "channel " + std::to_string(c) + " differs in length";
        for (std::size_t f = 0; f < a[c].size(); ++f) {
            // Compares bit patterns, so 0.0 and -0.0 differ. Channel 0 is scanned in full before
            // channel 1.
            std::uint32_t x, y;
            std::memcpy(&x, &a[c][f], 4);
            std::memcpy(&y, &b[c][f], 4);
            if (x != y)
                return "channel " + std::to_string(c) + " frame " + std::to_string(f) + ": " + std::to_string(a[c][f]) +
                       " against " + std::to_string(b[c][f]);
        }
    }
    return {};
}

}  // namespace zem::test::cross
