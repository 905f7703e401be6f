// A deliberately small plug-in for the host's own tests. Two parameters ("Gain",
// and "Tempo", whose display shows the time info seen by the last process call),
// three programs, bank and program chunks, copying (or, in the legacy slot,
// accumulating) process. It calls back from its entry function and once per
// process call, and performs one allocation of a chosen kind on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zem/vst2/abi.hpp"

using namespace zem::vst;

namespace {

void* volatile g_sink = nullptr;  // keeps the requested allocations from being optimised out
// Serial handed to the host in each entry call; it is never decremented, so serials keep rising
// across instances made from one loaded copy of the library.
int g_serial = 0;
// Instances created and not yet closed: raised in `VSTPluginMain`, lowered by `effClose`.
int g_live = 0;

constexpr int kPrograms = 3;

// Per-instance state that owns its `AEffect`; `effect.object` points back to this struct, which is
// how `self` recovers it from a bare record.
struct Fake {
    AEffect effect{};
    HostCallback host = nullptr;
    // Sized to two in `VSTPluginMain`, before any callback can read it.
    std::vector<float> params;
    int program = 0;
    // Each program keeps its own editable name; the initialisers fill the defaults.
    char program_names[kPrograms][kProgramNameSize] = {"Init", "Second", "Third"};
    std::vector<unsigned char> chunks[2];  // bank, program
    // Set by the last process call; `tempo_seen` and `rate_seen` mean something only while
    // `time_valid` is true.
    bool time_valid = false;
    double tempo_seen = 0.0;
    double rate_seen = 0.0;
};

Fake& self(AEffect* effect) { return *static_cast<Fake*>(effect->object); }

// snprintf truncates to `size - 1` characters and always adds the NUL, so a text of exactly `size
// - 1` characters just fits.
void put(void* destination, std::size_t size, char const* text) {
    std::snprintf(static_cast<char*>(destination), size, "%s", text);
}

// One allocation of the kind `kind` names, freed again; false for an unknown kind.
bool allocate_once(int kind) {
    // The kind comes from `effVendorSpecific`'s index: 0 to 3 are forms of `new`, 4 to 8 C
    // allocation functions, 9 a vector's storage.
    switch (kind) {
        case 0: g_sink = new int(1); delete static_cast<int*>(g_sink); return true;
        case 1: g_sink = new int[4]; delete[] static_cast<int*>(g_sink); return true;
        case 2: g_sink = new (std::nothrow) int(1); delete static_cast<int*>(g_sink); return true;
        case 3:
            g_sink = ::operator new(64, std::align_val_t{64});
            ::operator delete(g_sink, std::align_val_t{64});
            return true;
        case 4: g_sink = std::malloc(16); std::free(g_sink); return true;
        case 5: g_sink = std::calloc(4, 4); std::free(g_sink); return true;
        case 6: g_sink = std::realloc(nullptr, 16); std::free(g_sink); return true;
        case 7: g_sink = std::aligned_alloc(64, 64); std::free(g_sink); return true;
        case 8: {
            void* p = nullptr;
            // A failed posix_memalign counts as an unknown kind and returns false.
            if (posix_memalign(&p, 64, 64) != 0) return false;
            g_sink = p;
            std::free(g_sink);
            return true;
        }
        case 9: {
            // The vector frees its storage at scope exit; only the address stays in `g_sink`.
            std::vector<int> v(100, 1);
            g_sink = v.data();
            return true;
        }
        default: return false;
    }
}

void look_at_time(Fake& fake) {
    // Asks for the time info, passing the tempo and PPQ flags as the request in `value`.
    auto const* info = reinterpret_cast<VstTimeInfo const*>(
        fake.host(&fake.effect, audioMasterGetTime, 0, kVstTempoValid | kVstPpqPosValid, nullptr, 0.0f));
    // Both flags must be set in the answer; otherwise the display reads "none", and any older
    // `tempo_seen` is kept but never shown.
    fake.time_valid = info != nullptr && (info->flags & kVstTempoValid) != 0 && (info->flags & kVstPpqPosValid) != 0;
    if (fake.time_valid) {
        fake.tempo_seen = info->tempo;
        fake.rate_seen = info->sampleRate;
    }
}

std::intptr_t dispatcher(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float /*opt*/) {
    Fake& fake = self(effect);
    switch (opcode) {
        // Deleting the `Fake` also frees the `AEffect` inside it, so the record must not be
        // touched after this call.
        case effClose:
            --g_live;
            delete &fake;
            return 0;
        case effSetProgram:
            // An out-of-range program is ignored and still answers 0.
            if (value >= 0 && value < kPrograms) fake.program = static_cast<int>(value);
            return 0;
        case effGetProgram: return fake.program;
        case effSetProgramName:
            // Renames the current program, not an indexed one.
            put(fake.program_names[fake.program], kProgramNameSize, static_cast<char*>(ptr));
            return 0;
        case effGetProgramName: put(ptr, kProgramNameSize, fake.program_names[fake.program]); return 0;
        case effGetProgramNameIndexed:
            // An out-of-range index answers 0 and writes nothing to the buffer.
            if (index < 0 || index >= kPrograms) return 0;
            put(ptr, kProgramNameSize, fake.program_names[index]);
            return 1;
        // Every index other than 0 gets the "Tempo" texts.
        case effGetParamName: put(ptr, kParamTextSize, index == 0 ? "Gain" : "Tempo"); return 0;
        case effGetParamLabel: put(ptr, kParamTextSize, index == 0 ? "dB" : "bpm"); return 0;
        case effGetParamDisplay:
            if (index == 0) {
                std::snprintf(static_cast<char*>(ptr), kParamTextSize, "%.2f", static_cast<double>(fake.params[0]));
            } else if (fake.time_valid) {
                std::snprintf(static_cast<char*>(ptr), kParamTextSize, "%g@%g", fake.tempo_seen, fake.rate_seen);
            } else {
                put(ptr, kParamTextSize, "none");
            }
            return 0;
        case effGetEffectName: put(ptr, kEffectNameSize, "Fake Effect"); return 1;
        // Exactly fills the buffer: 31 characters and the NUL.
        case effGetProductString: put(ptr, kProductNameSize, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"); return 1;
        // Misbehaves: fills the whole buffer without a terminating NUL.
        case effGetVendorString: std::memset(ptr, 'v', kVendorNameSize); return 1;
        case effGetChunk: {
            // A nonzero index selects the program chunk; zero selects the bank chunk.
            auto& chunk = fake.chunks[index != 0 ? 1 : 0];
            *static_cast<void**>(ptr) = chunk.data();
            return static_cast<std::intptr_t>(chunk.size());
        }
        case effSetChunk: {
            // A null pointer with a nonzero size is refused; a null pointer with size 0 empties
            // the chunk.
            if (ptr == nullptr && value != 0) return 0;
            auto const* bytes = static_cast<unsigned char const*>(ptr);
            fake.chunks[index != 0 ? 1 : 0].assign(bytes, bytes + value);
            return 1;
        }
        case effString2Parameter:
            // Only parameter 0 can be set from text.
            if (index != 0 || ptr == nullptr) return 0;
            fake.params[0] = std::strtof(static_cast<char*>(ptr), nullptr);
            return 1;
        // Answers 1 for "receiveVstTimeInfo" and -1 for any other text.
        case effCanDo: return std::strcmp(static_cast<char*>(ptr), "receiveVstTimeInfo") == 0 ? 1 : -1;
        case effVendorSpecific: return allocate_once(index) ? 1 : 0;
        default: return 0;
    }
}

void process_replacing(AEffect* effect, float** in, float** out, std::int32_t frames) {
    // Copies exactly two channels of `frames` samples each, matching the two inputs and outputs
    // the record advertises.
    for (int c = 0; c < 2; ++c) std::memcpy(out[c], in[c], sizeof(float) * static_cast<std::size_t>(frames));
    look_at_time(self(effect));
}

void process_double(AEffect* effect, double** in, double** out, std::int32_t frames) {
    for (int c = 0; c < 2; ++c) std::memcpy(out[c], in[c], sizeof(double) * static_cast<std::size_t>(frames));
    look_at_time(self(effect));
}

void process_accumulating(AEffect* effect, float** in, float** out, std::int32_t frames) {
    for (int c = 0; c < 2; ++c) {
        // Adds onto what the output already holds, so the result depends on its prior contents.
        for (std::int32_t i = 0; i < frames; ++i) out[c][i] += in[c][i];
    }
    look_at_time(self(effect));
}

void set_parameter(AEffect* effect, std::int32_t index, float value) {
    // Out-of-range indices are ignored, and `get_parameter` answers 0 for them.
    if (index >= 0 && index < 2) self(effect).params[static_cast<std::size_t>(index)] = value;
}

float get_parameter(AEffect* effect, std::int32_t index) {
    return index >= 0 && index < 2 ? self(effect).params[static_cast<std::size_t>(index)] : 0.0f;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) {
    // Called with a null effect, before any record exists, so the host must answer callbacks made
    // during creation.
    host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    auto* fake = new Fake;
    fake->host = host;
    fake->params.assign(2, 0.0f);
    AEffect& e = fake->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    // The legacy slot accumulates, unlike the two replacing slots, which copy.
    e.process = process_accumulating;
    e.setParameter = set_parameter;
    e.getParameter = get_parameter;
    e.numPrograms = kPrograms;
    e.numParams = 2;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsProgramChunks;
    e.initialDelay = 7;
    // The back-pointer `self` uses in every callback.
    e.object = fake;
    e.uniqueID = 0x5A664B31;
    e.version = 1;
    e.processReplacing = process_replacing;
    e.processDoubleReplacing = process_double;
    // Counted as live before the host has even seen the record.
    ++g_live;
    // Before the host knows this record: tells which instance it is.
    host(&e, audioMasterAutomate, ++g_serial, 0, nullptr, 0.5f);
    return &e;
}

// Instances created and not yet closed.
extern "C" __attribute__((visibility("default"))) int zem_fake_live_instances() { return g_live; }
