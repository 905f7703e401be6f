// A small VST 2.4 host for tests, tools and benchmarks: loads a plug-in library,
// creates instances, answers and records the plug-in's callbacks, and wraps the
// dispatcher in typed helpers.
//
// Threading: an Instance is driven from one thread at a time (any thread). The
// audio path (process*, set_parameter, get_parameter and the host callback made
// from inside them) neither allocates nor locks. Creating and closing instances
// takes a process-wide mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "zem/vst2/abi.hpp"

namespace zem::host {

// Every failure the host reports: unloadable library, missing entry point, bad record.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plug-in's exported entry function.
using EntryProc = vst::AEffect* (*)(vst::HostCallback host);

// A loaded plug-in library; unloaded (dlclose) when the last owner lets go.
class Library {
public:
    // Loads with RTLD_NOW | RTLD_LOCAL and resolves VSTPluginMain, else main. Throws Error.
    static std::shared_ptr<Library> open(std::string const& path);

    ~Library();
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    // The entry function; valid while this Library lives. Any thread.
    EntryProc entry() const noexcept { return entry_; }
    // The path given to open(). Any thread.
    std::string const& path() const noexcept { return path_; }
    // dlsym in this library (and its dependencies); nullptr when absent. Any thread.
    void* symbol(char const* name) const noexcept;

private:
    Library(std::string path, void* handle, EntryProc entry_proc);

    std::string path_;
    void* handle_;
    EntryProc entry_;
};

// One callback from the plug-in, as received (the pointer argument is not kept).
struct CallbackRecord {
    std::int32_t opcode = 0;
    std::int32_t index = 0;
    std::intptr_t value = 0;
    float opt = 0.0f;

    friend bool operator==(CallbackRecord const&, CallbackRecord const&) = default;
};
std::ostream& operator<<(std::ostream& out, CallbackRecord const& record);

// The host side of one instance: what the callback answers and what it has seen.
// Configure and read it while the plug-in is not running on another thread;
// recording itself is lock-free and allocation-free, from any thread.
class HostState {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    // Reserves room for `capacity` records up front; later records are dropped and counted.
    explicit HostState(std::size_t capacity = kDefaultCapacity);
    HostState(HostState const&) = delete;
    HostState& operator=(HostState const&) = delete;

    // Recorded callbacks, oldest first; the span is invalidated by clear_calls().
    std::span<CallbackRecord const> calls() const noexcept;
    // How many recorded callbacks have this opcode.
    std::size_t count(std::int32_t opcode) const noexcept;
    // Callbacks received after the record was full.
    std::size_t dropped() const noexcept;
    std::size_t capacity() const noexcept { return records_.size(); }
    // Forgets all records and the dropped count.
    void clear_calls() noexcept;

    // nullopt: audioMasterGetTime answers 0. Otherwise it answers time_info() with this
    // tempo (any value, also 0, negative or NaN), the current sample rate and
    // flags = kVstTempoValid | kVstPpqPosValid, positions 0.
    void set_tempo(std::optional<double> bpm) noexcept;
    // The record audioMasterGetTime points to; tests may edit any field after set_tempo.
    vst::VstTimeInfo& time_info() noexcept { return time_; }
    bool has_time_info() const noexcept { return has_time_; }

    // What audioMasterGetSampleRate answers (and time_info().sampleRate); default 44100.
    void set_sample_rate(double rate) noexcept;
    double sample_rate() const noexcept { return sample_rate_; }

    // Records the callback and answers it. Never throws, never allocates.
    std::intptr_t answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) noexcept;

private:
    std::vector<CallbackRecord> records_;  // fixed size: the capacity
    std::atomic<std::size_t> received_{0};
    vst::VstTimeInfo time_{};
    bool has_time_ = false;
    double sample_rate_ = 44100.0;
};

// The callback every instance is created with. Finds the instance by its record
// (or the instance being created on this thread) and lets its HostState answer;
// unknown effects get 0 and are not recorded. Any thread; no locks, no allocation.
std::intptr_t host_callback(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                            std::intptr_t value, void* ptr, float opt) noexcept;

// N channels of M frames, handed to process() as T**.
template <class T>
class Buffers {
public:
    Buffers(int channels, int frames)
        : data_(static_cast<std::size_t>(channels), std::vector<T>(static_cast<std::size_t>(frames))),
          pointers_(static_cast<std::size_t>(channels)) {}

    int channels() const noexcept { return static_cast<int>(data_.size()); }
    int frames() const noexcept { return data_.empty() ? 0 : static_cast<int>(data_[0].size()); }
    std::vector<T>& operator[](int channel) { return data_[static_cast<std::size_t>(channel)]; }
    std::vector<T> const& operator[](int channel) const { return data_[static_cast<std::size_t>(channel)]; }
    void fill(T value) {
        for (auto& channel : data_) channel.assign(channel.size(), value);
    }
    // Channel pointers, refreshed on each call (so copies stay correct). No allocation.
    T** pointers() noexcept {
        for (std::size_t c = 0; c < data_.size(); ++c) pointers_[c] = data_[c].data();
        return pointers_.data();
    }

private:
    std::vector<std::vector<T>> data_;
    std::vector<T*> pointers_;
};

// One live plug-in instance. Construction calls the entry function, registers the
// instance for callbacks and sends effOpen; destruction sends effClose unless
// close() (or dispatch(effClose)) already did. Using a closed instance throws Error.
class Instance {
public:
    // Keeps `library` loaded for the instance's lifetime. Throws Error.
    explicit Instance(std::shared_ptr<Library> library);
    // Opens the library at `path` and creates an instance. Throws Error.
    explicit Instance(std::string const& path);
    ~Instance();
    Instance(Instance const&) = delete;
    Instance& operator=(Instance const&) = delete;

    // effClose, once; later calls do nothing. Setup thread.
    void close() noexcept;
    bool closed() const noexcept { return effect_ == nullptr; }

    // The plug-in's record; nullptr once closed.
    vst::AEffect* effect() noexcept { return effect_; }
    Library& library() noexcept { return *library_; }
    HostState& host() noexcept { return *state_; }

    // Raw access. dispatch(effClose) counts as close().
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
    float get_parameter(int index);              // audio path
    void set_parameter(int index, float value);  // audio path

    // Fields of the record, read as they are now.
    int num_params();
    int num_programs();
    int num_inputs();
    int num_outputs();
    std::int32_t unique_id();
    std::int32_t flags();
    int initial_delay();

    // Texts, each read into a zeroed buffer of exactly the interface's size
    // (kParamTextSize, kEffectNameSize, ...); at most that many bytes are kept.
    std::string param_name(int index);
    std::string param_label(int index);
    std::string param_display(int index);
    std::string effect_name();
    std::string product_string();
    std::string vendor_string();
    std::string program_name();
    std::string program_name_indexed(int index);

    void set_program(int index);
    int get_program();
    // Passes the whole string (a NUL-terminated copy); the plug-in must truncate.
    void set_program_name(std::string const& name);
    // Also sets what audioMasterGetSampleRate answers (before dispatching). Returns the answer.
    std::intptr_t set_sample_rate(float rate);
    void set_block_size(int frames);
    void resume();   // effMainsChanged 1
    void suspend();  // effMainsChanged 0
    std::intptr_t can_do(std::string const& what);
    std::intptr_t string_to_parameter(int index, std::string const& text);

    // effGetChunk; a copy of the bytes (empty if the plug-in gives none).
    std::vector<std::uint8_t> get_chunk(bool program);
    // effSetChunk with value = size; returns the answer. `data` may be null.
    std::intptr_t set_chunk(void const* data, std::size_t size, bool program);
    std::intptr_t set_chunk(std::vector<std::uint8_t> const& bytes, bool program);

    // Audio: processReplacing, processDoubleReplacing, and the legacy accumulating slot.
    // Throw Error if the slot is null. No allocation.
    void process(float** inputs, float** outputs, int frames);
    void process_double(double** inputs, double** outputs, int frames);
    void process_legacy(float** inputs, float** outputs, int frames);

    // Whole buffers (float: processReplacing, double: processDoubleReplacing). Throws Error
    // if the frame counts differ or there are fewer channels than the plug-in declares.
    template <class T>
    void process(Buffers<T>& inputs, Buffers<T>& outputs) {
        check_buffers(inputs.channels(), inputs.frames(), outputs.channels(), outputs.frames());
        if constexpr (std::is_same_v<T, double>) {
            process_double(inputs.pointers(), outputs.pointers(), outputs.frames());
        } else {
            static_assert(std::is_same_v<T, float>, "Buffers<float> or Buffers<double>");
            process(inputs.pointers(), outputs.pointers(), outputs.frames());
        }
    }

private:
    vst::AEffect& live();
    void check_buffers(int in_channels, int in_frames, int out_channels, int out_frames);
    std::string text(std::int32_t opcode, std::int32_t index, std::size_t size);

    std::shared_ptr<Library> library_;
    std::unique_ptr<HostState> state_;
    vst::AEffect* effect_ = nullptr;
};

}  // namespace zem::host
