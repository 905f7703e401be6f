// The dispatcher driven with random opcodes, indexes, values and opts, as a
// confused host might: every pointer is a valid buffer (of the size hosts
// allocate for the request, else 512 bytes, or now and then null), every string
// is NUL-terminated. In between: parameter reads and writes with any index and
// value, and short blocks of audio, whose output must stay finite. Texts written
// back must end inside their buffers; chunks handed out must be readable whole.
// Each input starts a fresh instance at a rate the input picks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.hpp"

namespace {

namespace vst = zem::vst;

float pick_opt(FuzzedDataProvider& in) {
    static constexpr float table[] = {0.0f,      1.0f,     44100.0f, 8000.0f, 384000.0f, 768000.0f, 768001.0f,
                                      999.0f,    1000.0f,  -1.0f,    1e30f,   0.5f,
                                      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()};
    if (in.ConsumeBool()) return in.PickValueInArray(table);
    std::uint32_t const bits = in.ConsumeIntegral<std::uint32_t>();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::size_t out_size(std::int32_t opcode) {
    switch (opcode) {
    case vst::effGetProgramName:
    case vst::effGetProgramNameIndexed: return vst::kProgramNameSize;
    case vst::effGetParamLabel:
    case vst::effGetParamDisplay:
    case vst::effGetParamName: return vst::kParamTextSize;
    case vst::effGetEffectName: return vst::kEffectNameSize;
    case vst::effGetProductString: return vst::kProductNameSize;
    case vst::effGetVendorString: return vst::kVendorNameSize;
    default: return 0;
    }
}

template <class T>
void process_block(fuzz::AEffect* e, FuzzedDataProvider& in) {
    int const frames = in.ConsumeIntegralInRange(0, 96);
    int const channels = e->numOutputs > 2 ? e->numOutputs : 2;
    fuzz::Audio<T> input(channels, frames), output(channels, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            input[c][static_cast<std::size_t>(i)] = static_cast<T>(std::sin(0.05 * (i + 7 * c)) * 0.8);
    if constexpr (sizeof(T) == sizeof(double))
        e->processDoubleReplacing(e, input.pointers(), output.pointers(), frames);
    else
        e->processReplacing(e, input.pointers(), output.pointers(), frames);
    if (!output.finite(e->numOutputs, frames)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::set_tempo(in.ConsumeBool() ? 120.0 : in.ConsumeFloatingPoint<double>(), in.ConsumeBool());
    fuzz::AEffect* e = fuzz::create();
    fuzz::start_rate(e, in);
    int const span = (e->numParams > e->numPrograms ? e->numParams : e->numPrograms) + 2;

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            int const index = in.ConsumeIntegralInRange(-2, e->numParams + 1);
            e->setParameter(e, index, pick_opt(in));
            float const v = e->getParameter(e, index);
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
            continue;
        }
        case 1:
            if (in.ConsumeBool())
                process_block<float>(e, in);
            else
                process_block<double>(e, in);
            continue;
        default: break;
        }

        std::int32_t opcode = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, vst::kLastOpcode + 3)
                                               : in.ConsumeIntegral<std::int32_t>();
        if (opcode == vst::effClose) continue;  // closed once, at the end
        std::int32_t const index =
            in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, span) : in.ConsumeIntegral<std::int32_t>();
        std::intptr_t const value = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::intptr_t>(-2, span)
                                                     : in.ConsumeIntegral<std::intptr_t>();
        float const opt = opcode == vst::effSetSampleRate ? fuzz::pick_rate(in) : pick_opt(in);
        bool const null_pointer = in.ConsumeIntegralInRange(0, 15) == 0;

        if (opcode == vst::effSetChunk) {
            std::string const bytes = in.ConsumeRandomLengthString(512);
            fuzz::Exact chunk(bytes.data(), bytes.size());
            // The count never exceeds the bytes handed over: the host's side of the contract.
            std::intptr_t const count = in.ConsumeBool() ? static_cast<std::intptr_t>(bytes.size())
                                                         : in.ConsumeIntegralInRange<std::intptr_t>(
                                                               -1, static_cast<std::intptr_t>(bytes.size()));
            fuzz::dispatch(e, opcode, index, count, null_pointer ? nullptr : chunk.data(), opt);
        } else if (opcode == vst::effGetChunk) {
            void* out = nullptr;
            std::intptr_t const n = fuzz::dispatch(e, opcode, index, value, null_pointer ? nullptr : &out, opt);
            if (n < 0 || (n > 0 && out == nullptr)) std::abort();
            if (n > 0) {
                fuzz::Exact copy(out, static_cast<std::size_t>(n));  // reads every byte
            }
        } else if (std::size_t const n = out_size(opcode)) {
            fuzz::Exact text(n);
            std::memset(text.data(), 'x', n);
            fuzz::dispatch(e, opcode, index, value, null_pointer ? nullptr : text.data(), opt);
            // Untouched ('x' everywhere) or terminated inside.
            if (!null_pointer && text.data()[0] != 'x') fuzz::check_terminated(text, text.data());
        } else {
            std::string s;
            if (opcode == vst::effCanDo && in.ConsumeBool())
                s = "hasCockosExtensions";
            else
                s = in.ConsumeRandomLengthString(600);
            fuzz::Exact buffer(512);
            fuzz::put_text(buffer, s);
            fuzz::dispatch(e, opcode, index, value, null_pointer ? nullptr : buffer.data(), opt);
            if (!null_pointer) fuzz::check_terminated(buffer, buffer.data());
        }
    }
    fuzz::close(e);
    return 0;
}
