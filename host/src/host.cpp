/*
 * Loads a VST 2.4 plug-in library, creates its effect, and routes the plug-in's calls back to the
 * host to a per-instance HostState. HostState stores each callback in a fixed-size log and answers
 * the version, I/O change, time and sample-rate queries. A fixed table maps each effect record to
 * its state for the callback. While the entry function runs, a thread-local pointer stands in
 * because the record is not yet known. Instance checks the record, registers it, opens it, and
 * wraps every plug-in call. Any effClose sent through dispatch unregisters the instance and marks
 * it closed.
 */
#include "zem/host/host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <ostream>
#include <utility>

namespace zem::host {

namespace {

// Live instances: (record, state) pairs in a fixed table. The callback scans it
// without locking; registration and removal take the mutex and publish with
// release stores, so a reader that sees a record also sees its state.
constexpr std::size_t kMaxInstances = 256;

// An empty slot has a null effect; state is written before effect and cleared after it.
struct Slot {
    std::atomic<vst::AEffect*> effect{nullptr};
    std::atomic<HostState*> state{nullptr};
};

Slot g_slots[kMaxInstances];
// Only ever raised, never lowered, so scans stop at the highest slot ever filled.
std::atomic<std::size_t> g_slots_used{0};  // slots at or past this index were never used
std::mutex g_registry_mutex;

// The instance whose entry function is running on this thread: the plug-in may call
// back before its record is known.
thread_local HostState* t_creating = nullptr;

// Linear scan over the slots in use; nullptr for a null or unregistered record. A slot cleared
// between its two loads can also yield nullptr.
HostState* find_state(vst::AEffect* effect) noexcept {
    if (effect == nullptr) return nullptr;
    std::size_t const used = g_slots_used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        if (g_slots[i].effect.load(std::memory_order_acquire) == effect) {
            return g_slots[i].state.load(std::memory_order_acquire);
        }
    }
    return nullptr;
}

// Takes the lowest free slot, which may be one freed earlier. It stores the state before the
// effect so that a reader matching the effect finds its state. It returns false only when all 256
// slots hold records.
bool register_instance(vst::AEffect* effect, HostState* state) {
    std::lock_guard lock(g_registry_mutex);
    for (std::size_t i = 0; i < kMaxInstances; ++i) {
        if (g_slots[i].effect.load(std::memory_order_relaxed) == nullptr) {
            g_slots[i].state.store(state, std::memory_order_release);
            g_slots[i].effect.store(effect, std::memory_order_release);
            if (i >= g_slots_used.load(std::memory_order_relaxed)) {
                g_slots_used.store(i + 1, std::memory_order_release);
            }
            return true;
        }
    }
    return false;
}

// Clears the effect first so readers stop matching before the state goes; an unknown record
// changes nothing.
void unregister_instance(vst::AEffect* effect) {
    std::lock_guard lock(g_registry_mutex);
    std::size_t const used = g_slots_used.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < used; ++i) {
        if (g_slots[i].effect.load(std::memory_order_relaxed) == effect) {
            g_slots[i].effect.store(nullptr, std::memory_order_release);
            g_slots[i].state.store(nullptr, std::memory_order_release);
            return;
        }
    }
}

// Restores the previous value rather than null, so a creation nested on the same thread keeps
// working; the destructor also runs when the entry function throws.
class CreatingScope {
public:
    explicit CreatingScope(HostState* state) noexcept : previous_(t_creating) { t_creating = state; }
    ~CreatingScope() { t_creating = previous_; }
    CreatingScope(CreatingScope const&) = delete;
    CreatingScope& operator=(CreatingScope const&) = delete;

private:
    HostState* previous_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Library

std::shared_ptr<Library> Library::open(std::string const& path) {
    // Clears any earlier error so the message read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here rather than mid-call;
    // RTLD_LOCAL keeps its symbols from later libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        char const* why = dlerror();
        throw Error("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    // VSTPluginMain is preferred; main is the fallback name.
    void* entry = dlsym(handle, "VSTPluginMain");
    if (entry == nullptr) entry = dlsym(handle, "main");
    if (entry == nullptr) {
        dlclose(handle);
        throw Error(path + " is not a VST 2.4 plug-in: no VSTPluginMain or main");
    }
    // If building the Library throws, the handle is closed here; once built, its destructor owns
    // the handle.
    try {
        return std::shared_ptr<Library>(new Library(path, handle, reinterpret_cast<EntryProc>(entry)));
    } catch (...) {
        dlclose(handle);
        throw;
    }
}

Library::Library(std::string path, void* handle, EntryProc entry_proc)
    : path_(std::move(path)), handle_(handle), entry_(entry_proc) {}

Library::~Library() { dlclose(handle_); }

// nullptr when the library has no such symbol.
void* Library::symbol(char const* name) const noexcept { return dlsym(handle_, name); }

// ---------------------------------------------------------------------------------------------
// Callback records and answers

std::ostream& operator<<(std::ostream& out, CallbackRecord const& record) {
    return out << "{opcode " << record.opcode << ", index " << record.index << ", value " << record.value
               << ", opt " << record.opt << "}";
}

// The log size is fixed here; later calls are only counted.
HostState::HostState(std::size_t capacity) : records_(capacity) {}

// received_ may pass the capacity: with capacity 4 and 6 calls, four records are returned.
std::span<CallbackRecord const> HostState::calls() const noexcept {
    return {records_.data(), std::min(received_.load(std::memory_order_acquire), records_.size())};
}

std::size_t HostState::count(std::int32_t opcode) const noexcept {
    auto const all = calls();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [opcode](CallbackRecord const& r) { return r.opcode == opcode; }));
}

// With capacity 4 and 6 calls received, 2 were dropped.
std::size_t HostState::dropped() const noexcept {
    std::size_t const received = received_.load(std::memory_order_acquire);
    return received > records_.size() ? received - records_.size() : 0;
}

// Only the counter is reset; old records are overwritten as new calls arrive.
void HostState::clear_calls() noexcept { received_.store(0, std::memory_order_release); }

// nullopt makes GetTime answer 0. Otherwise the time info is rebuilt with the tempo, the current
// sample rate and the tempo and PPQ flags, and every other field is zero.
void HostState::set_tempo(std::optional<double> bpm) noexcept {
    has_time_ = bpm.has_value();
    if (!bpm) return;
    time_ = vst::VstTimeInfo{};
    time_.tempo = *bpm;
    time_.sampleRate = sample_rate_;
    time_.flags = vst::kVstTempoValid | vst::kVstPpqPosValid;
}

// Also updates an existing time info so the rate it reports stays current.
void HostState::set_sample_rate(double rate) noexcept {
    sample_rate_ = rate;
    time_.sampleRate = rate;
}

std::intptr_t HostState::answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* /*ptr*/,
                                float opt) noexcept {
    // fetch_add gives each call its own index even when callbacks overlap; calls past the capacity
    // are counted but not stored.
    std::size_t const slot = received_.fetch_add(1, std::memory_order_acq_rel);
    if (slot < records_.size()) records_[slot] = CallbackRecord{opcode, index, value, opt};

    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterIOChanged:
            return 1;
        case vst::audioMasterGetTime:
            // Hands out a pointer to this object's own time info, which is valid while the
            // HostState lives.
            return has_time_ ? reinterpret_cast<std::intptr_t>(&time_) : 0;
        // The cast truncates: a rate of 44100.7 answers 44100.
        case vst::audioMasterGetSampleRate:
            // Integer answer; a rate a test set to something unrepresentable answers 0.
            return std::isfinite(sample_rate_) && std::fabs(sample_rate_) < 1e15
                       ? static_cast<std::intptr_t>(sample_rate_)
                       : 0;
        default:  // audioMasterAutomate and everything else
            return 0;
    }
}

// A registered record finds its state; before registration, the state of the entry call running on
// this thread is used. A call with neither is answered 0 and not recorded.
std::intptr_t host_callback(vst::AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                            void* ptr, float opt) noexcept {
    HostState* state = find_state(effect);
    if (state == nullptr) state = t_creating;
    if (state == nullptr) return 0;
    return state->answer(opcode, index, value, ptr, opt);
}

// ---------------------------------------------------------------------------------------------
// Instance

Instance::Instance(std::string const& path) : Instance(Library::open(path)) {}

// The entry function runs inside a CreatingScope so that callbacks made during creation reach
// state_. The record is then checked, registered and opened, in that order.
Instance::Instance(std::shared_ptr<Library> library)
    : library_(std::move(library)), state_(std::make_unique<HostState>()) {
    if (!library_) throw Error("no plug-in library given");
    std::string const& path = library_->path();

    vst::AEffect* effect = nullptr;
    {
        CreatingScope creating(state_.get());
        effect = library_->entry()(&host_callback);
    }
    if (effect == nullptr) throw Error(path + ": the entry function returned no effect");
    if (effect->magic != vst::kEffectMagic) {
        throw Error(path + ": the entry function returned a record without the 'VstP' magic");
    }
    if (effect->dispatcher == nullptr) throw Error(path + ": the effect record has no dispatcher");
    // With the table full, the record is closed directly through its dispatcher, because it is
    // unregistered and effect_ is still null.
    if (!register_instance(effect, state_.get())) {
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
        throw Error("too many plug-in instances (at most " + std::to_string(kMaxInstances) + ")");
    }
    // Set before dispatch, which goes through live().
    effect_ = effect;
    dispatch(vst::effOpen);
}

Instance::~Instance() { close(); }

// Once closed, effect_ is null, so a second close or the destructor sends no second effClose.
void Instance::close() noexcept {
    if (effect_ != nullptr) dispatch(vst::effClose);
}

vst::AEffect& Instance::live() {
    if (effect_ == nullptr) throw Error("the instance of " + library_->path() + " is closed");
    return *effect_;
}

// After the plug-in returns from effClose, sent from close or by a caller, the record is
// unregistered and the instance counts as closed.
std::intptr_t Instance::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                 float opt) {
    vst::AEffect& effect = live();
    std::intptr_t const result = effect.dispatcher(&effect, opcode, index, value, ptr, opt);
    if (opcode == vst::effClose) {
        unregister_instance(&effect);
        effect_ = nullptr;
    }
    return result;
}

float Instance::get_parameter(int index) {
    vst::AEffect& effect = live();
    if (effect.getParameter == nullptr) throw Error(library_->path() + ": no getParameter");
    return effect.getParameter(&effect, index);
}

void Instance::set_parameter(int index, float value) {
    vst::AEffect& effect = live();
    if (effect.setParameter == nullptr) throw Error(library_->path() + ": no setParameter");
    effect.setParameter(&effect, index, value);
}

int Instance::num_params() { return live().numParams; }
int Instance::num_programs() { return live().numPrograms; }
int Instance::num_inputs() { return live().numInputs; }
int Instance::num_outputs() { return live().numOutputs; }
std::int32_t Instance::unique_id() { return live().uniqueID; }
std::int32_t Instance::flags() { return live().flags; }
int Instance::initial_delay() { return live().initialDelay; }

std::string Instance::text(std::int32_t opcode, std::int32_t index, std::size_t size) {
    // Heap buffer of the exact size, so a sanitizer sees any write past it.
    std::vector<char> buffer(size, '\0');
    dispatch(opcode, index, 0, buffer.data());
    // strnlen caps the result at the buffer size even if the plug-in writes no NUL: "Gain" in an
    // 8-byte buffer gives "Gain".
    return {buffer.data(), strnlen(buffer.data(), size)};
}

std::string Instance::param_name(int index) { return text(vst::effGetParamName, index, vst::kParamTextSize); }
std::string Instance::param_label(int index) { return text(vst::effGetParamLabel, index, vst::kParamTextSize); }
std::string Instance::param_display(int index) {
    return text(vst::effGetParamDisplay, index, vst::kParamTextSize);
}
std::string Instance::effect_name() { return text(vst::effGetEffectName, 0, vst::kEffectNameSize); }
std::string Instance::product_string() { return text(vst::effGetProductString, 0, vst::kProductNameSize); }
std::string Instance::vendor_string() { return text(vst::effGetVendorString, 0, vst::kVendorNameSize); }
std::string Instance::program_name() { return text(vst::effGetProgramName, 0, vst::kProgramNameSize); }
std::string Instance::program_name_indexed(int index) {
    return text(vst::effGetProgramNameIndexed, index, vst::kProgramNameSize);
}

void Instance::set_program(int index) { dispatch(vst::effSetProgram, 0, index); }
int Instance::get_program() { return static_cast<int>(dispatch(vst::effGetProgram)); }

void Instance::set_program_name(std::string const& name) {
    std::string copy = name;
    // The copy supplies a writable pointer for the dispatcher's void* argument.
    dispatch(vst::effSetProgramName, 0, 0, copy.data());
}

std::intptr_t Instance::set_sample_rate(float rate) {
    // Updated before dispatching so that a GetSampleRate callback made during effSetSampleRate
    // sees the new rate.
    state_->set_sample_rate(rate);
    return dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
}

void Instance::set_block_size(int frames) { dispatch(vst::effSetBlockSize, 0, frames); }
// effMainsChanged with 1 resumes and with 0 suspends.
void Instance::resume() { dispatch(vst::effMainsChanged, 0, 1); }
void Instance::suspend() { dispatch(vst::effMainsChanged, 0, 0); }

std::intptr_t Instance::can_do(std::string const& what) {
    std::string copy = what;
    return dispatch(vst::effCanDo, 0, 0, copy.data());
}

std::intptr_t Instance::string_to_parameter(int index, std::string const& text) {
    std::string copy = text;
    return dispatch(vst::effString2Parameter, index, 0, copy.data());
}

// The plug-in writes its buffer pointer into data and returns the size; the bytes are copied out.
// The result is empty for a non-positive size or a null pointer. An index of 1 asks for the
// current program only.
std::vector<std::uint8_t> Instance::get_chunk(bool program) {
    void* data = nullptr;
    std::intptr_t const size = dispatch(vst::effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    auto const* bytes = static_cast<std::uint8_t const*>(data);
    return {bytes, bytes + size};
}

std::intptr_t Instance::set_chunk(void const* data, std::size_t size, bool program) {
    // The size goes in the value argument; const_cast fits the dispatcher's void* parameter.
    return dispatch(vst::effSetChunk, program ? 1 : 0, static_cast<std::intptr_t>(size), const_cast<void*>(data));
}

std::intptr_t Instance::set_chunk(std::vector<std::uint8_t> const& bytes, bool program) {
    return set_chunk(bytes.data(), bytes.size(), program);
}

void Instance::process(float** inputs, float** outputs, int frames) {
    vst::AEffect& effect = live();
    if (effect.processReplacing == nullptr) throw Error(library_->path() + ": no processReplacing");
    effect.processReplacing(&effect, inputs, outputs, frames);
}

void Instance::process_double(double** inputs, double** outputs, int frames) {
    vst::AEffect& effect = live();
    if (effect.processDoubleReplacing == nullptr) throw Error(library_->path() + ": no processDoubleReplacing");
    effect.processDoubleReplacing(&effect, inputs, outputs, frames);
}

void Instance::process_legacy(float** inputs, float** outputs, int frames) {
    vst::AEffect& effect = live();
    if (effect.process == nullptr) throw Error(library_->path() + ": no legacy process");
    effect.process(&effect, inputs, outputs, frames);
}

// Only checks, and throws; a plug-in with 2 inputs given 1 input channel fails even when the frame
// counts match.
void Instance::check_buffers(int in_channels, int in_frames, int out_channels, int out_frames) {
    vst::AEffect& effect = live();
    if (in_frames != out_frames) {
        throw Error("input and output buffers differ in length: " + std::to_string(in_frames) + " and " +
                    std::to_string(out_frames) + " frames");
    }
    if (in_channels < effect.numInputs || out_channels < effect.numOutputs) {
        throw Error(library_->path() + " needs " + std::to_string(effect.numInputs) + " inputs and " +
                    std::to_string(effect.numOutputs) + " outputs, given " + std::to_string(in_channels) +
                    " and " + std::to_string(out_channels));
    }
}

}  // namespace zem::host
