// What every VST 2.4 fuzz target shares: the plug-in class under test (chosen
// by the build: ZEM_FUZZ_HEADER names its header, ZEM_FUZZ_CLASS the class), a
// host callback that answers the tempo query with whatever the input chose,
// instances kept across inputs where a target's contract allows, and
// exact-size heap buffers, so that the sanitizer sees any write past the sizes
// hosts allocate.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include ZEM_FUZZ_HEADER
#include "runtime.hpp"
#include "zem/vst2/effect.hpp"

namespace fuzz {

using Plugin = ZEM_FUZZ_CLASS;
using zem::vst::AEffect;

// The time record the host callback hands out; `time_available` false answers 0.
inline zem::vst::VstTimeInfo time_info{};
inline bool time_available = true;

inline std::intptr_t host_callback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    if (opcode == zem::vst::audioMasterGetTime && time_available) return reinterpret_cast<std::intptr_t>(&time_info);
    if (opcode == zem::vst::audioMasterGetSampleRate) return 44100;
    return 0;
}

inline void set_tempo(double bpm, bool available) {
    time_info = {};
    time_info.tempo = bpm;
    time_info.sampleRate = 44100.0;
    time_info.flags = zem::vst::kVstTempoValid | zem::vst::kVstPpqPosValid;
    time_available = available;
}

inline AEffect* create() {
    AEffect* e = zem::vst::create_plugin<Plugin>(&host_callback);
    if (!e) std::abort();
    return e;
}

inline std::intptr_t dispatch(AEffect* e, std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                              void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

inline void close(AEffect* e) { dispatch(e, zem::vst::effClose); }

inline std::string save(AEffect* e, bool bank) {
    void* data = nullptr;
    auto const size = dispatch(e, zem::vst::effGetChunk, bank ? 0 : 1, 0, &data);
    return std::string(static_cast<char const*>(data), static_cast<std::size_t>(size));
}

// The rate a fresh instance starts at, the input's first choice: none (the
// default a host that never sets one gets), mostly low ones, some common ones.
// A ring's length follows the rate, and so does the cost of every reset that
// clears it: at 8 kHz a ring plug-in resets five times faster than at 44.1 kHz,
// and low rates are where frame counts of milliseconds get small.
template <class Provider>
void start_rate(AEffect* e, Provider& in) {
    static constexpr float rates[] = {0.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 11025.0f, 22050.0f, 48000.0f};
    float const rate = in.PickValueInArray(rates);
    if (rate > 0.0f) dispatch(e, zem::vst::effSetSampleRate, 0, 0, nullptr, rate);
}

// A rate for a host's rate change: mostly up to 48 kHz, one in sixteen from
// the top of the range or a rate the plug-in must refuse. A ring plug-in
// allocates and clears a ring for every rate it takes, as long as the rate is
// high: at 768 kHz Tonewarp's is 128 MiB, a hundred inputs' worth of work,
// while the code that sizes it is the same at every rate.
template <class Provider>
float pick_rate(Provider& in) {
    static constexpr float usual[] = {1000.0f, 2000.0f, 4000.0f, 8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f};
    static constexpr float rare[] = {96000.0f, 192000.0f, 384000.0f, 768000.0f, 768001.0f, 999.0f, 0.0f, -1.0f,
                                     std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    if (in.ConsumeIntegralInRange(0, 15) == 0) return in.PickValueInArray(rare);
    if (in.ConsumeBool()) return in.PickValueInArray(usual);
    return in.ConsumeFloatingPointInRange(1000.0f, 48000.0f);
}

// An instance kept for the whole run, for targets that never process audio:
// what an input can change in it is programs, names, values and the current
// program, and reset() puts all of them back as a host would, by loading the
// bank a fresh instance saved and selecting program 0. (Processing state, which
// no host can reset, is never reached by those targets; a target that
// processes creates its instance per input.)
class Kept {
public:
    Kept() : e(create()), pristine(save(e, true)) {}
    ~Kept() { close(e); }
    Kept(Kept const&) = delete;
    Kept& operator=(Kept const&) = delete;

    AEffect* instance() const { return e; }
    AEffect* reset() {
        dispatch(e, zem::vst::effSetChunk, 0, static_cast<std::intptr_t>(pristine.size()), pristine.data());
        dispatch(e, zem::vst::effSetProgram, 0, 0);
        return e;
    }

private:
    AEffect* e;
    std::string pristine;
};

// A heap block of exactly `size` bytes (at least 1): any access past it is a
// sanitizer report.
class Exact {
public:
    explicit Exact(std::size_t size) : size_(size ? size : 1), data_(static_cast<char*>(std::malloc(size_))) {
        std::memset(data_, 0, size_);
    }
    Exact(void const* bytes, std::size_t size) : Exact(size) {
        if (size) std::memcpy(data_, bytes, size);
    }
    ~Exact() { std::free(data_); }
    Exact(Exact const&) = delete;
    Exact& operator=(Exact const&) = delete;

    char* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    char* data_;
};

// A NUL-terminated copy of `text` in a buffer of exactly `size` bytes (cut to fit).
inline void put_text(Exact& buffer, std::string const& text) {
    std::size_t const n = text.size() < buffer.size() - 1 ? text.size() : buffer.size() - 1;
    std::memcpy(buffer.data(), text.data(), n);
    buffer.data()[n] = '\0';
}

// A text the plug-in wrote must end within its buffer.
inline void check_terminated(Exact const& buffer, char const* data) {
    if (std::memchr(data, '\0', buffer.size()) == nullptr) std::abort();
}

// Audio buffers for the plug-in's channel counts, `frames` long each, held in
// exact-size blocks.
template <class T>
class Audio {
public:
    Audio(int channels, int frames) : frames_(frames) {
        for (int c = 0; c < channels; ++c) {
            data_.emplace_back(static_cast<std::size_t>(frames > 0 ? frames : 1));
            pointers_.push_back(data_.back().data());
        }
    }
    T** pointers() { return pointers_.data(); }
    std::vector<T>& operator[](int c) { return data_[static_cast<std::size_t>(c)]; }
    int frames() const { return frames_; }

    bool finite(int channels, int frames) const {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite(data_[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)])) return false;
        return true;
    }

private:
    int frames_;
    std::vector<std::vector<T>> data_;
    std::vector<T*> pointers_;
};

}  // namespace fuzz
