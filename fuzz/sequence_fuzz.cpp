// A host session in fast motion: random sequences of parameter writes, program
// selections, chunk loads (saved ones and damaged ones), sample rates, tempo
// changes, suspend and resume, and blocks of audio of random length in single or
// double precision, in place or not. Input is bounded by full scale; the output
// must stay finite through all of it. Each input starts a fresh instance (what
// it processes depends on nothing before it) at a rate the input picks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.hpp"

namespace {

namespace vst = zem::vst;

constexpr int max_frames = 2048;

struct Session {
    explicit Session(fuzz::AEffect* effect) : e(effect) {}
    fuzz::AEffect* e;
    fuzz::Audio<float> in_f{8, max_frames}, out_f{8, max_frames};
    fuzz::Audio<double> in_d{8, max_frames}, out_d{8, max_frames};
    std::string saved;  // a chunk saved earlier in this session
    long clock = 0;
};

float pick_value(FuzzedDataProvider& in) {
    static constexpr float table[] = {0.0f, 1.0f, 0.5f, 0.0005f, 0.001f, 0.999f, 0.9995f, 1e-7f};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray(table);
    case 1: {
        std::uint32_t const bits = in.ConsumeIntegral<std::uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;  // NaN, infinities and out-of-range values too: the host clamps nothing
    }
    default: return in.ConsumeProbability<float>();
    }
}

template <class T>
void fill(fuzz::Audio<T>& buffer, FuzzedDataProvider& in, int frames, long clock) {
    int const kind = in.ConsumeIntegralInRange(0, 3);
    double const amplitude = in.ConsumeProbability<double>();
    double const f = 20.0 + 20000.0 * in.ConsumeProbability<double>();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            double x = 0.0;
            switch (kind) {
            case 0: x = amplitude * std::sin(6.283185307179586 * f * static_cast<double>(clock + i) / 44100.0 + c); break;
            case 1: x = ((clock + i) / 31) % 2 ? amplitude : -amplitude; break;
            case 2: x = c ? 1.0 : -1.0; break;
            default: break;  // silence
            }
            buffer[c][static_cast<std::size_t>(i)] = static_cast<T>(x);
        }
}

template <class T>
void run_block(Session& s, fuzz::Audio<T>& input, fuzz::Audio<T>& output, FuzzedDataProvider& in) {
    int const frames = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 64) : in.ConsumeIntegralInRange(0, max_frames);
    fill(input, in, frames, s.clock);
    bool const in_place = in.ConsumeIntegralInRange(0, 3) == 0;
    fuzz::Audio<T>& target = in_place ? input : output;
    if constexpr (sizeof(T) == sizeof(double))
        s.e->processDoubleReplacing(s.e, input.pointers(), target.pointers(), frames);
    else
        s.e->processReplacing(s.e, input.pointers(), target.pointers(), frames);
    if (!target.finite(s.e->numOutputs, frames)) std::abort();
    s.clock += frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::set_tempo(120.0, true);
    Session s(fuzz::create());
    fuzz::start_rate(s.e, in);

    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0:
        case 1:
        case 2: {
            int const index = in.ConsumeIntegralInRange(0, s.e->numParams - 1);
            s.e->setParameter(s.e, index, pick_value(in));
            break;
        }
        case 3: fuzz::dispatch(s.e, vst::effSetProgram, 0, in.ConsumeIntegralInRange(0, s.e->numPrograms - 1)); break;
        case 4: {
            void* out = nullptr;
            bool const bank = in.ConsumeBool();
            std::intptr_t const n = fuzz::dispatch(s.e, vst::effGetChunk, bank ? 0 : 1, 0, &out);
            s.saved.assign(static_cast<char const*>(out), static_cast<std::size_t>(n));
            break;
        }
        case 5: {
            // A saved chunk, damaged where the input says, or none saved yet: raw bytes.
            std::string bytes = s.saved;
            if (bytes.empty() || in.ConsumeBool()) bytes = in.ConsumeRandomLengthString(256);
            int const flips = in.ConsumeIntegralInRange(0, 3);
            for (int k = 0; k < flips && !bytes.empty(); ++k)
                bytes[in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
            fuzz::Exact chunk(bytes.data(), bytes.size());
            fuzz::dispatch(s.e, vst::effSetChunk, in.ConsumeBool() ? 0 : 1, static_cast<std::intptr_t>(bytes.size()),
                           chunk.data());
            break;
        }
        case 6: fuzz::dispatch(s.e, vst::effSetSampleRate, 0, 0, nullptr, fuzz::pick_rate(in)); break;
        case 7: {
            double const bpm = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(20.0, 300.0)
                                                : in.ConsumeFloatingPoint<double>();
            fuzz::set_tempo(bpm, in.ConsumeIntegralInRange(0, 7) != 0);
            break;
        }
        case 8: fuzz::dispatch(s.e, vst::effMainsChanged, 0, in.ConsumeBool() ? 1 : 0); break;
        case 9: run_block(s, s.in_d, s.out_d, in); break;
        default: run_block(s, s.in_f, s.out_f, in); break;
        }
    }
    fuzz::close(s.e);
    return 0;
}
