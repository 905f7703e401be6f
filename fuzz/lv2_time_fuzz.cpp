// Arbitrary atom sequences in the time port of the plug-in class the build chose
// (one that follows the tempo), its Delay Base on the eighth note so the tempo
// is used: events, objects and properties of any type and size, sizes that
// overrun what contains them, and a port connected to a lone float. Nothing may
// crash or read outside the buffer the host connected.
//
// Input: byte 0 picks the connection (0: a float of bytes 1-4; otherwise an atom
// buffer) and with bits 5-7 the rate (48 kHz, else low ones, where Echolane's
// ring is short), the rest is the buffer's bytes, header included. A header size larger
// than the bytes given is kept and the buffer extended with zeros to hold it, as
// a host's buffer would be; one the glue takes for no sequence at all (above a
// mebibyte) is kept as it is.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include ZEM_FUZZ_HEADER
#include "lv2_fuzz_support.hpp"
#include "runtime.hpp"
#include "zem/lv2/instance.hpp"

namespace {

using Plugin = ZEM_FUZZ_CLASS;
using Descriptor = zem::lv2::Descriptor<Plugin>;
using Layout = zem::lv2::Ports<Plugin>;
static_assert(Layout::time != zem::lv2::no_port, "the plug-in has a time port");

// Fixed numbers, listed first so that inputs can name them: 1 Sequence,
// 2 Object, 3 Blank, 4 Position, 5 beatsPerMinute, 6 Float, 7 Double, 8 Int, 9 Long.
char const* const known[] = {LV2_ATOM__Sequence, LV2_ATOM__Object, LV2_ATOM__Blank,  LV2_TIME__Position,
                             LV2_TIME__beatsPerMinute, LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Int,
                             LV2_ATOM__Long};

struct Map : fuzz_lv2::UridMap {
    Map() : UridMap({std::begin(known), std::end(known)}) {}
};

constexpr std::size_t bound = zem::lv2::TimeReader::max_sequence_bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    Map map;
    LV2_Feature const* features[] = {&map.feature, nullptr};
    LV2_Descriptor const* d = Descriptor::get();
    static constexpr double rates[] = {48000.0, 1000.0, 2000.0, 4000.0, 8000.0, 11025.0, 22050.0, 44100.0};
    LV2_Handle h = d->instantiate(d, rates[data[0] >> 5], "", features);
    if (!h) std::abort();

    auto& core = static_cast<zem::lv2::Instance<Plugin>*>(h)->core();
    std::vector<float> controls(Layout::num_controls);
    for (std::uint32_t k = 0; k < Layout::num_controls; ++k) {
        controls[k] = static_cast<float>(core.parameter_default(k));
        d->connect_port(h, Layout::first_control + k, &controls[k]);
    }
    controls[0] = 1.0f;  // Delay Base: the eighth note

    // The buffer the host connects, exactly as large as the host made it.
    std::size_t length;
    if (data[0] == 0) {
        // A lone float. Only a subnormal one reads as a plausible sequence size,
        // after which the glue reads the header's second word: a host's control
        // value is never subnormal, and such a float gets a neighbour (0) here.
        float value = 0.0f;
        std::memcpy(&value, data + 1, std::min(sizeof value, size - 1));
        length = std::fpclassify(value) == FP_SUBNORMAL ? sizeof(LV2_Atom) : sizeof(float);
    } else {
        // An atom port's buffer holds at least a header.
        length = std::max(size - 1, sizeof(LV2_Atom));
        {
            std::uint32_t declared = 0;
            std::memcpy(&declared, data + 1, std::min(sizeof declared, size - 1));
            if (declared <= bound && sizeof(LV2_Atom) + declared > length) length = sizeof(LV2_Atom) + declared;
        }
    }
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(length ? length : 1, 1));
    std::memcpy(buffer, data + 1, std::min(data[0] == 0 ? sizeof(float) : length, size - 1));
    d->connect_port(h, Layout::time, buffer);

    std::vector<float> in(64, 0.25f);
    std::vector<std::vector<float>> out(Layout::num_outputs, std::vector<float>(64));
    for (std::uint32_t c = 0; c < Layout::num_inputs; ++c) d->connect_port(h, Layout::first_input + c, in.data());
    for (std::uint32_t c = 0; c < Layout::num_outputs; ++c) d->connect_port(h, Layout::first_output + c, out[c].data());
    d->activate(h);
    d->run(h, 64);
    d->run(h, 0);
    d->run(h, 64);
    d->cleanup(h);
    std::free(buffer);
    return 0;
}
