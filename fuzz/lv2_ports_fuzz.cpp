// Control ports written between runs, as a host automates them, for the two
// plug-ins whose controls move each other (Echolane's and Stereokit's delay
// links): any port, any float bits (NaN, infinities, values past the range),
// several ports in one run, ports left unconnected or connected late, and runs
// of any length. The glue's reading of the ports, its pass for a control the
// plug-in moved itself, and Stereokit's latency port are what this reaches;
// nothing may crash, no input port may be written by the plug-in, and the
// latency port always holds a whole number of frames.
//
// Input: byte 0 picks the plug-in (bit 0) and with bits 5-7 the rate (48 kHz,
// else low ones, where the rings are short); then rounds of a byte (bits 0-1:
// how many writes, bit 2: connect one more port, bits 3-7: the run's length in
// 8-frame steps) followed by the writes, each a port byte and four bytes of the
// float.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include ZEM_FUZZ_HEADER_A
#include ZEM_FUZZ_HEADER_B
#include "runtime.hpp"
#include "zem/lv2/instance.hpp"

namespace {

template <class Plugin>
void session(std::uint8_t const* data, std::size_t size) {
    using Descriptor = zem::lv2::Descriptor<Plugin>;
    using Layout = zem::lv2::Ports<Plugin>;
    static constexpr double rates[] = {48000.0, 1000.0, 2000.0, 4000.0, 8000.0, 11025.0, 22050.0, 44100.0};
    LV2_Descriptor const* d = Descriptor::get();
    // No features: a plain host's ports are what is fuzzed, not its map.
    LV2_Feature const* features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, rates[data[0] >> 5], "", features);
    if (!h) std::abort();

    auto& core = static_cast<zem::lv2::Instance<Plugin>*>(h)->core();
    std::vector<float> controls(Layout::num_controls);
    for (std::uint32_t k = 0; k < Layout::num_controls; ++k) controls[k] = static_cast<float>(core.parameter_default(k));
    // Half the ports from the start; the rest as the input connects them.
    std::uint32_t connected = Layout::num_controls / 2;
    for (std::uint32_t k = 0; k < connected; ++k) d->connect_port(h, Layout::first_control + k, &controls[k]);
    float latency = -1.0f;
    if constexpr (Layout::latency != zem::lv2::no_port) d->connect_port(h, Layout::latency, &latency);

    std::vector<float> in(256, 0.25f);
    std::vector<std::vector<float>> out(Layout::num_outputs, std::vector<float>(256));
    for (std::uint32_t c = 0; c < Layout::num_inputs; ++c) d->connect_port(h, Layout::first_input + c, in.data());
    for (std::uint32_t c = 0; c < Layout::num_outputs; ++c) d->connect_port(h, Layout::first_output + c, out[c].data());
    d->activate(h);

    std::size_t at = 1;
    for (int round = 0; round < 32 && at < size; ++round) {
        std::uint8_t const step = data[at++];
        if ((step & 4) && connected < Layout::num_controls) {
            d->connect_port(h, Layout::first_control + connected, &controls[connected]);
            ++connected;
        }
        for (int w = 0; w < (step & 3) && at + 5 <= size; ++w, at += 5) {
            std::uint32_t bits;
            std::memcpy(&bits, data + at + 1, sizeof bits);
            std::memcpy(&controls[data[at] % Layout::num_controls], &bits, sizeof bits);
        }
        std::vector<float> const written(controls);
        d->run(h, static_cast<std::uint32_t>(step >> 3) * 8u);
        // Input ports belong to the host: the plug-in never writes one.
        if (std::memcmp(written.data(), controls.data(), controls.size() * sizeof(float)) != 0) std::abort();
        if constexpr (Layout::latency != zem::lv2::no_port)
            if (!(latency >= 0.0f) || latency != std::floor(latency)) std::abort();
    }
    d->deactivate(h);
    d->cleanup(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        session<ZEM_FUZZ_CLASS_B>(data, size);
    else
        session<ZEM_FUZZ_CLASS_A>(data, size);
    return 0;
}
