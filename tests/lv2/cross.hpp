// The same settings into both formats: a VST 2.4 instance gets them as a host's
// text entry (items by their text, switches by their state), an LV2 instance as
// the port values a host would write (items by their scale point). Each helper
// checks that the plug-in took the setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lv2_host.hpp"
#include "zem/host/host.hpp"

namespace zem::test::cross {

using lv2::Audio;

// "Name=Value", as zem-host takes it.
struct Setting {
    std::string name;
    std::string value;
};
std::vector<Setting> parse_settings(std::vector<std::string> const& texts);

std::string vst_path(std::string const& name);

// Index of the VST 2.4 parameter called `name`, or throws.
int vst_parameter(host::Instance& vst, std::string const& name);

// The setting through effString2Parameter (numbers, and items by their
// position's text), or setParameter for a switch and for a word naming an end
// of the range ("-oo"). Fails the test unless the display then shows the value.
void set_vst(host::Instance& vst, Setting const& s);

// The setting as a port value: a number as a host parses it, an item or a word
// by the port's scale point, On/Off for a toggle. Fails the test otherwise.
void set_lv2(lv2::Plugin& plugin, Setting const& s);

// A stereo signal whose channels differ (a sweep, decaying noise bursts, an
// impulse late enough for every glide to have settled), exact in float.
Audio test_signal(std::size_t frames);

// Blocks of at most `block` frames through processReplacing after a resume.
Audio render_vst(host::Instance& vst, Audio const& input, int block);

// A chunk's programs as names and values by key, for comparing what two chunks
// hold: the core writes a program's values in table order until it first looks
// one up by key, and in key order after, so equal contents may differ in order.
struct ChunkValue {
    std::uint32_t key;
    std::uint8_t kind;
    std::vector<std::uint8_t> payload;
    bool operator==(ChunkValue const&) const = default;
};
struct ChunkProgram {
    std::string name;
    std::vector<ChunkValue> values;  // by key
    bool operator==(ChunkProgram const&) const = default;
};
// Throws for bytes that are no chunk of the suite.
std::vector<ChunkProgram> chunk_contents(std::vector<std::uint8_t> const& chunk);

// Empty when equal; else where the first difference is.
std::string first_difference(Audio const& a, Audio const& b);

}  // namespace zem::test::cross
