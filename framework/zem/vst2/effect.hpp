// The VST 2.4 glue: the effect record a host holds, its dispatcher and its
// callbacks, translated into the core's interface (zem/plugin.hpp). Everything
// a VST 2.4 host sees of a plug-in is written here once; the plug-in class
// never sees the record.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "zem/host_link.hpp"
#include "zem/plugin.hpp"
#include "zem/text.hpp"
#include "zem/vst2/abi.hpp"

namespace zem::vst {

namespace detail {
inline constexpr char const host_vendor_query[] = "hasCockosExtensions";
inline constexpr std::intptr_t host_vendor_can_do = static_cast<std::intptr_t>(0xBEEF0000u);
inline constexpr std::intptr_t host_vendor_served = 0xBEEF;
}  // namespace detail

static_assert(kParamTextSize == param_text_size);

// One instance as a VST 2.4 host holds it: the record, the host's callback and
// the plug-in, in one heap object, so the record's address is fixed until
// effClose. The record's `object` points here.
template <class P>
class Effect final : public HostLink {
public:
    using Core = zem::Plugin<P>;
    static constexpr std::size_t num_params = Core::num_params;
    static constexpr std::size_t num_programs = Core::num_programs;

    // The plug-in is built last: its initialisation may already call the host
    // through this object (a linked control reports its value).
    explicit Effect(HostCallback host) : audio_master(host), effect(make_record(this)), plugin(this) {}

    Effect(Effect const&) = delete;
    Effect& operator=(Effect const&) = delete;

    AEffect* record() noexcept { return &effect; }

    // Any thread. Requests other than parameters and audio.
    static std::intptr_t VSTDispatcher(AEffect* e, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt) noexcept {
        Effect* self = instance(e);
        if (!self) return 0;
        try {
            return self->dispatch(opcode, index, value, ptr, opt);
        } catch (...) {
            return 0;
        }
    }

    // Any thread.
    static float VSTGetParameter(AEffect* e, std::int32_t index) noexcept {
        Effect* self = instance(e);
        if (!self || !valid_param(index)) return 0.0f;
        return self->core().get_normalized(static_cast<std::size_t>(index));
    }

    // Any thread, also the audio thread: no allocation on this path.
    static void VSTSetParameter(AEffect* e, std::int32_t index, float value) noexcept {
        Effect* self = instance(e);
        if (!self || !valid_param(index)) return;
        try {
            self->core().set_normalized(static_cast<std::size_t>(index), value);
        } catch (...) {
        }
    }

    // Audio thread. Also fills the legacy accumulating slot: hosts calling it get
    // replacing behaviour.
    template <class T>
    static void VSTProcessReplacing(AEffect* e, T** inputs, T** outputs, std::int32_t frames) noexcept {
        Effect* self = instance(e);
        if (!self || frames < 0 || !inputs || !outputs) return;
        for (std::int32_t c = 0; c < Core::num_inputs; ++c)
            if (!inputs[c]) return;
        for (std::int32_t c = 0; c < Core::num_outputs; ++c)
            if (!outputs[c]) return;
        self->core().process_block(inputs, outputs, static_cast<unsigned long>(frames));
    }

private:
    HostCallback audio_master;
    AEffect effect;
    bool host_extensions = false;
    P plugin;

    Core& core() noexcept { return plugin; }

    static AEffect make_record(Effect* self) noexcept {
        AEffect r{};
        r.magic = kEffectMagic;
        r.dispatcher = &VSTDispatcher;
        r.process = &VSTProcessReplacing<float>;
        r.setParameter = &VSTSetParameter;
        r.getParameter = &VSTGetParameter;
        r.numPrograms = static_cast<std::int32_t>(num_programs);
        r.numParams = static_cast<std::int32_t>(num_params);
        r.numInputs = Core::num_inputs;
        r.numOutputs = Core::num_outputs;
        r.flags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing;
        r.ioRatio = 1.0f;
        r.object = self;
        r.uniqueID = static_cast<std::int32_t>(Core::traits::unique_id);
        r.version = 1;
        r.processReplacing = &VSTProcessReplacing<float>;
        r.processDoubleReplacing = &VSTProcessReplacing<double>;
        return r;
    }

    static Effect* instance(AEffect* e) noexcept { return e ? static_cast<Effect*>(e->object) : nullptr; }
    static bool valid_param(std::int32_t index) noexcept { return static_cast<std::uint32_t>(index) < num_params; }
    // Program indexes arrive in 32 or 64 bits; the low 32 bits count, unsigned.
    static bool valid_program(std::int64_t index) noexcept { return static_cast<std::uint32_t>(index) < num_programs; }

    // ---- What the core asks of the host ----

    // The host callback; answers 0 when the host gave none.
    std::intptr_t call_host(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                            float opt) noexcept {
        if (!audio_master) return 0;
        return audio_master(&effect, opcode, index, value, ptr, opt);
    }

    void parameter_moved(std::size_t index, float normalized) noexcept override {
        call_host(audioMasterAutomate, static_cast<std::int32_t>(index), 0, nullptr, normalized);
    }

    void latency_changed(std::int32_t frames) noexcept override {
        effect.initialDelay = frames;
        call_host(audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    }

    std::optional<double> tempo() noexcept override {
        std::intptr_t const answer = call_host(audioMasterGetTime, 0, kVstPpqPosValid | kVstTempoValid, nullptr, 0.0f);
        if (answer == 0) return std::nullopt;
        return reinterpret_cast<VstTimeInfo const*>(answer)->tempo;
    }

    // ---- The dispatcher ----

    Parameter const& param(std::int32_t index) const { return plugin.parameter(static_cast<std::size_t>(index)); }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
        if (static_cast<std::uint32_t>(opcode) > static_cast<std::uint32_t>(kLastOpcode)) return 0;
        auto* text = static_cast<char*>(ptr);
        switch (opcode) {
        case effClose:
            delete this;
            return 1;
        case effSetProgram:
            if (valid_program(value)) core().select_program(static_cast<std::uint32_t>(value));
            return 0;
        case effGetProgram:
            return static_cast<std::intptr_t>(core().program());
        case effSetProgramName:
            if (text) core().rename_program(text);
            return 0;
        case effGetProgramName:
            copy_text(text, core().program_name(core().program()), kProgramNameSize);
            return 0;
        case effGetParamLabel:
            if (text && valid_param(index)) copy_text(text, param(index).label, kParamTextSize);
            return 0;
        case effGetParamDisplay:
            if (text && valid_param(index)) param(index).vstplugin_get_parameter_display(text);
            return 0;
        case effGetParamName:
            if (text && valid_param(index))
                copy_text(text, core().parameter_name(static_cast<std::size_t>(index)), kParamTextSize);
            return 0;
        case effSetSampleRate:
            return core().set_sample_rate(static_cast<double>(opt)) ? 1 : 0;
        case effMainsChanged:
            if (value != 0) core().resume();
            return 0;
        case effIdentify:
            return kIdentifyAnswer;
        case effGetChunk: {
            if (!ptr) return 0;
            std::string const& bytes = core().save_state(index == 0);
            *static_cast<void**>(ptr) = const_cast<char*>(bytes.data());
            return static_cast<std::intptr_t>(bytes.size());
        }
        case effSetChunk: {
            // A count of 0 or less reads as no bytes at all: treated as a malformed chunk.
            std::int32_t const size = static_cast<std::int32_t>(value);
            core().load_state(index == 0, ptr, size > 0 ? static_cast<std::size_t>(size) : 0);
            return 0;
        }
        case effCanBeAutomated:
            return 1;
        case effString2Parameter:
            if (!valid_param(index)) return 0;
            return core().enter_text(static_cast<std::size_t>(index), text) ? 1 : 0;
        case effGetProgramNameIndexed:
            if (!valid_program(index) || !text) return 0;
            copy_text(text, core().program_name(static_cast<std::size_t>(index)), kProgramNameSize);
            return 1;
        case effGetEffectName:
            if (!text) return 0;
            copy_text(text, P::name, kEffectNameSize);
            return 1;
        case effGetVendorString:
            if (!text) return 0;
            copy_text(text, P::vendor, kVendorNameSize);
            return 1;
        case effGetProductString:
            if (!text) return 0;
            copy_text(text, P::name, kProductNameSize);
            return 1;
        case effVendorSpecific:
            return vendor_specific(index, value, text, opt);
        case effCanDo:
            if (text && std::strcmp(text, detail::host_vendor_query) == 0) {
                host_extensions = true;
                return detail::host_vendor_can_do;
            }
            return 0;
        case effGetVstVersion:
            return kVstVersion;
        default:
            return 0;
        }
    }

    // The host-vendor extension: display of any value, text to normalized value,
    // and whether a parameter is an on/off switch. Changes nothing.
    std::intptr_t vendor_specific(std::int32_t request, std::intptr_t value, char* text, float opt) {
        if (!host_extensions || value < 0 || static_cast<std::uint64_t>(value) >= num_params) return 0;
        Parameter const& p = plugin.parameter(static_cast<std::size_t>(value));
        if (text && request == effGetParamDisplay) {
            p.vstplugin_get_parameter_display(text, opt);
            return detail::host_vendor_served;
        }
        if (text && request == effString2Parameter) {
            if (text[0] == '\0') return detail::host_vendor_served;
            float n;
            try {
                n = p.string2norm(text);
            } catch (std::invalid_argument const&) {
                return 0;
            } catch (std::out_of_range const&) {
                return 0;
            }
            char out[kParamTextSize];
            auto const r = std::to_chars(out, out + sizeof out - 1, static_cast<double>(n), std::chars_format::fixed, 8);
            if (r.ec != std::errc{}) return 0;
            *r.ptr = '\0';
            copy_text(text, out, kParamTextSize);
            return detail::host_vendor_served;
        }
        if (request == effGetParamName) return p.is_discrete() ? detail::host_vendor_served : 0;
        return 0;
    }
};

// Creates one instance for the host; a null record when it cannot be built.
template <class P>
AEffect* create_plugin(HostCallback host) noexcept {
    try {
        return (new Effect<P>(host))->record();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace zem::vst
