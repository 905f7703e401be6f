// What every fuzz target shares: the plug-in class under test (chosen by the
// build: ZEM_FUZZ_HEADER names its header, ZEM_FUZZ_CLASS the class), a host
// callback that answers the tempo query with whatever the input chose, and
// exact-size heap buffers, so that the sanitizer sees any write past the sizes
// hosts allocate.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include ZEM_FUZZ_HEADER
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
