// Arbitrary text typed into a parameter (effString2Parameter) and handed to the
// host-vendor extension (text to normalized value, display of any normalized
// value, the on/off query). The extension changes nothing; where it reads a text
// as a value, typing that text sets the parameter to the same normalized value;
// every text written back ends inside its buffer.
//
// Nothing here processes audio: two instances, one told of the host's
// extension and one not, are kept for the whole run and reset before each
// input as a host resets an instance it keeps (fuzz::Kept).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"

namespace {

namespace vst = zem::vst;

constexpr std::intptr_t served = 0xBEEF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The query is made once in a run; the glue remembers it for good.
    static fuzz::Kept plain;
    static fuzz::Kept told;
    static bool const asked = [] {
        fuzz::Exact query(sizeof "hasCockosExtensions");
        fuzz::put_text(query, "hasCockosExtensions");
        return fuzz::dispatch(told.reset(), vst::effCanDo, 0, 0, query.data()) != 0;
    }();
    if (!asked) std::abort();
    bool const extensions = in.ConsumeBool();
    fuzz::AEffect* e = (extensions ? told : plain).reset();

    for (int step = 0; step < 16 && in.remaining_bytes() > 0; ++step) {
        int const index = in.ConsumeIntegralInRange(-1, e->numParams);
        bool const valid = index >= 0 && index < e->numParams;
        int const request = in.ConsumeIntegralInRange(0, 3);
        std::string const text = in.ConsumeRandomLengthString(64);
        float const before = e->getParameter(e, index);

        if (request == 0) {
            // Typed text, in a buffer of exactly its length.
            fuzz::Exact typed(text.size() + 1);
            fuzz::put_text(typed, text);
            fuzz::dispatch(e, vst::effString2Parameter, index, 0, typed.data());
        } else if (request == 1) {
            // Text to normalized value through the extension, then typed for real.
            fuzz::Exact buffer(256);
            fuzz::put_text(buffer, text);
            std::intptr_t const answer = fuzz::dispatch(e, vst::effVendorSpecific, vst::effString2Parameter, index,
                                                        buffer.data(), 0.0f);
            fuzz::check_terminated(buffer, buffer.data());
            float const after_query = e->getParameter(e, index);
            if (std::memcmp(&before, &after_query, sizeof before) != 0) std::abort();  // changes nothing
            if (answer != 0 && (!extensions || !valid)) std::abort();
            if (answer == served && !text.empty() && text.find('\0') == std::string::npos) {
                double const n = std::strtod(buffer.data(), nullptr);
                if (!(n >= 0.0 && n <= 1.0)) std::abort();
                fuzz::Exact typed(text.size() + 1);
                fuzz::put_text(typed, text);
                // Switches read no text (the extension answers 0 for any): only
                // parameters that take the typed text must agree.
                if (fuzz::dispatch(e, vst::effString2Parameter, index, 0, typed.data()) == 1) {
                    double const set = e->getParameter(e, index);
                    if (!(std::fabs(set - n) <= 1e-8)) std::abort();
                }
            }
        } else if (request == 2) {
            // Display of any normalized value, into the 32 bytes hosts pass.
            fuzz::Exact buffer(vst::kParamTextSize);
            std::uint32_t const bits = in.ConsumeIntegral<std::uint32_t>();
            float opt;
            std::memcpy(&opt, &bits, sizeof opt);
            if (in.ConsumeBool()) opt = in.ConsumeFloatingPointInRange(-0.5f, 1.5f);
            std::intptr_t const answer =
                fuzz::dispatch(e, vst::effVendorSpecific, vst::effGetParamDisplay, index, buffer.data(), opt);
            fuzz::check_terminated(buffer, buffer.data());
            if (answer != 0 && (!extensions || !valid)) std::abort();
            float const after = e->getParameter(e, index);
            if (std::memcmp(&before, &after, sizeof before) != 0) std::abort();
        } else {
            fuzz::dispatch(e, vst::effVendorSpecific, vst::effGetParamName, index, nullptr, 0.0f);
        }

        float const now = e->getParameter(e, index);
        if (!(now >= 0.0f && now <= 1.0f)) std::abort();
        if (valid) {
            fuzz::Exact display(vst::kParamTextSize);
            fuzz::dispatch(e, vst::effGetParamDisplay, index, 0, display.data());
            fuzz::check_terminated(display, display.data());
        }
    }
    return 0;
}
