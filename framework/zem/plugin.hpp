// zem::Plugin<P>: everything a VST 2.4 host sees of a plug-in, written once.
//
// Lifecycle contract (what a plug-in class P may rely on):
//  - P derives from Plugin<P>, owns its parameter objects as members, passes the
//    parameter table (identifier, name, pointer) to this constructor and calls
//    initialize() as the last step of its own constructor. initialize() runs
//    P::on_param_value_changed once per parameter, in table order.
//  - No sample rate is set at creation: P starts at default_sample_rate until
//    the host's effSetSampleRate reaches P::set_samplerate(unsigned).
//  - The host may call setParameter, getParameter and the dispatcher from other
//    threads while P::process runs; state-changing requests (program change,
//    chunk load, sample rate, close) are never overlapped with processing.
//  - P::process<T>(T** in, T** out, unsigned long frames) runs on the audio
//    thread: it opens its floating-point scopes first, allocates nothing, locks
//    nothing and calls the host only where its algorithm says so.
//  - Hooks P supplies, all public and called statically: on_param_value_changed,
//    set_samplerate, process, and optionally on_resume (the default does nothing).
//  - No exception leaves this class towards the host.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <queue>
#include <string>
#include <utility>

#include "zem/chunk.hpp"
#include "zem/flat_map.hpp"
#include "zem/parameter.hpp"
#include "zem/program.hpp"
#include "zem/text.hpp"
#include "zem/vst2.hpp"

namespace zem {

// Specialised by each plug-in: the Params enumeration of its parameter
// identifiers and its identity constants (num_params, num_programs,
// num_outputs, unique_id).
template <class P>
struct plugin_traits;

inline constexpr unsigned int default_sample_rate = 44100;

// Rates a plug-in accepts. Outside it a ring would get no length or gigabytes,
// and a fraction of a hertz would truncate to zero.
inline constexpr double min_sample_rate = 1000.0;
inline constexpr double max_sample_rate = 768000.0;

inline constexpr char const vendor_name[] = "Kelderwick Engineering";

namespace detail {
inline constexpr char const host_vendor_query[] = "hasCockosExtensions";
inline constexpr std::intptr_t host_vendor_can_do = static_cast<std::intptr_t>(0xBEEF0000u);
inline constexpr std::intptr_t host_vendor_served = 0xBEEF;
}  // namespace detail

template <class P>
class Plugin {
public:
    using traits = plugin_traits<P>;
    using Params = typename traits::Params;

    static constexpr std::size_t num_params = traits::num_params;
    static constexpr std::size_t num_programs = traits::num_programs;
    static constexpr std::int32_t num_inputs = 2;
    static constexpr std::int32_t num_outputs = traits::num_outputs;

    struct ParamEntry {
        Params id;
        std::string name;
        Parameter* param;
    };
    using ParamTable = std::array<ParamEntry, num_params>;

    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;

    vst::AEffect* record() noexcept { return &effect; }

    // Any thread. Requests other than parameters and audio.
    static std::intptr_t VSTDispatcher(vst::AEffect* e, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt) noexcept {
        Plugin* self = instance(e);
        if (!self) return 0;
        try {
            return self->dispatch(opcode, index, value, ptr, opt);
        } catch (...) {
            return 0;
        }
    }

    // Any thread.
    static float VSTGetParameter(vst::AEffect* e, std::int32_t index) noexcept {
        Plugin* self = instance(e);
        if (!self || !valid_param(index)) return 0.0f;
        return self->params[static_cast<std::size_t>(index)].param->get_nvalue();
    }

    // Any thread, also the audio thread: no allocation on this path.
    static void VSTSetParameter(vst::AEffect* e, std::int32_t index, float value) noexcept {
        Plugin* self = instance(e);
        if (!self || !valid_param(index)) return;
        // Written so that a NaN lands on 1.
        value = value < 1.0f ? value : 1.0f;
        value = value > 0.0f ? value : 0.0f;
        try {
            ParamEntry const& row = self->params[static_cast<std::size_t>(index)];
            if (row.param->set_nvalue(value)) self->plugin().on_param_value_changed(row.id);
        } catch (...) {
        }
    }

    // Audio thread. Also fills the legacy accumulating slot: hosts calling it get
    // replacing behaviour.
    template <class T>
    static void VSTProcessReplacing(vst::AEffect* e, T** inputs, T** outputs, std::int32_t frames) noexcept {
        Plugin* self = instance(e);
        if (!self || frames < 0 || !inputs || !outputs) return;
        for (std::int32_t c = 0; c < num_inputs; ++c)
            if (!inputs[c]) return;
        for (std::int32_t c = 0; c < num_outputs; ++c)
            if (!outputs[c]) return;
        self->plugin().template process<T>(inputs, outputs, static_cast<unsigned long>(frames));
    }

    // Default hook: nothing to clear on resume.
    void on_resume() noexcept {}

protected:
    // Fields, in this order.
    ParamTable params;
    std::priority_queue<Event> events;
    vst::HostCallback audio_master;
    vst::AEffect effect;
    std::string chunk_data;
    bool host_extensions = false;
    std::int32_t current_program = 0;
    std::array<Program, num_programs> programs;
    flat_map<Params, unsigned int> param_index;

    Plugin(ParamTable const& rows, vst::HostCallback host) : params(rows), audio_master(host), effect{} {
        effect.magic = vst::kEffectMagic;
        effect.dispatcher = &VSTDispatcher;
        effect.process = &VSTProcessReplacing<float>;
        effect.setParameter = &VSTSetParameter;
        effect.getParameter = &VSTGetParameter;
        effect.numPrograms = static_cast<std::int32_t>(num_programs);
        effect.numParams = static_cast<std::int32_t>(num_params);
        effect.numInputs = num_inputs;
        effect.numOutputs = num_outputs;
        effect.flags = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks | vst::effFlagsCanDoubleReplacing;
        effect.ioRatio = 1.0f;
        effect.object = this;
        effect.uniqueID = static_cast<std::int32_t>(traits::unique_id);
        effect.version = 1;
        effect.processReplacing = &VSTProcessReplacing<float>;
        effect.processDoubleReplacing = &VSTProcessReplacing<double>;
    }
    ~Plugin() = default;

    // Last step of P's constructor.
    void initialize() {
        Program initial{"<empty>", {}};
        for (std::size_t k = 0; k < num_params; ++k) {
            param_index.append(params[k].id, static_cast<unsigned int>(k));
            initial.values.append(static_cast<unsigned int>(params[k].id), params[k].param->get_variant());
        }
        for (Program& slot : programs) slot = initial;
        // notify_host looks identifiers up from hooks on any thread; sorted
        // now, no later lookup mutates the map.
        param_index.sort();
        for (ParamEntry const& row : params) plugin().on_param_value_changed(row.id);
    }

    // Tells the host that the plug-in changed parameter `id` itself.
    void notify_host(Params id) {
        unsigned int const position = param_index.at(id);
        float const n = params[position].param->get_nvalue();
        call_host(vst::audioMasterAutomate, static_cast<std::int32_t>(position), 0, nullptr, n);
    }

    // The host callback; answers 0 when the host gave none.
    std::intptr_t call_host(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                            float opt) noexcept {
        if (!audio_master) return 0;
        return audio_master(&effect, opcode, index, value, ptr, opt);
    }

private:
    P& plugin() noexcept { return static_cast<P&>(*this); }

    static Plugin* instance(vst::AEffect* e) noexcept { return e ? static_cast<Plugin*>(e->object) : nullptr; }
    static bool valid_param(std::int32_t index) noexcept { return static_cast<std::uint32_t>(index) < num_params; }
    // Program indexes arrive in 32 or 64 bits; the low 32 bits count, unsigned.
    static bool valid_program(std::int64_t index) noexcept { return static_cast<std::uint32_t>(index) < num_programs; }

    Parameter& param(std::int32_t index) { return *params[static_cast<std::size_t>(index)].param; }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
        using namespace vst;
        if (static_cast<std::uint32_t>(opcode) > static_cast<std::uint32_t>(kLastOpcode)) return 0;
        auto* text = static_cast<char*>(ptr);
        switch (opcode) {
        case effClose:
            delete &plugin();
            return 1;
        case effSetProgram:
            if (valid_program(value)) {
                current_program = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
                recall_current_program();
            }
            return 0;
        case effGetProgram:
            return current_program;
        case effSetProgramName:
            if (text) programs[static_cast<std::size_t>(current_program)].name = text;
            return 0;
        case effGetProgramName:
            copy_text(text, programs[static_cast<std::size_t>(current_program)].name, kProgramNameSize);
            return 0;
        case effGetParamLabel:
            if (text && valid_param(index)) copy_text(text, param(index).label, kParamTextSize);
            return 0;
        case effGetParamDisplay:
            if (text && valid_param(index)) param(index).vstplugin_get_parameter_display(text);
            return 0;
        case effGetParamName:
            if (text && valid_param(index))
                copy_text(text, params[static_cast<std::size_t>(index)].name, kParamTextSize);
            return 0;
        case effSetSampleRate: {
            double const rate = opt;
            if (!(rate >= min_sample_rate && rate <= max_sample_rate)) return 0;
            plugin().set_samplerate(static_cast<unsigned int>(rate));
            return 1;
        }
        case effMainsChanged:
            if (value != 0) plugin().on_resume();
            return 0;
        case effIdentify:
            return kIdentifyAnswer;
        case effGetChunk:
            return get_chunk(index == 0, ptr);
        case effSetChunk:
            set_chunk(index == 0, static_cast<std::int32_t>(value), ptr);
            return 0;
        case effCanBeAutomated:
            return 1;
        case effString2Parameter:
            return string_to_parameter(index, text);
        case effGetProgramNameIndexed:
            if (!valid_program(index) || !text) return 0;
            copy_text(text, programs[static_cast<std::size_t>(index)].name, kProgramNameSize);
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

    std::intptr_t string_to_parameter(std::int32_t index, char const* text) {
        if (!valid_param(index)) return 0;
        ParamEntry const& row = params[static_cast<std::size_t>(index)];
        if (text && row.param->set_from_string(text)) {
            plugin().on_param_value_changed(row.id);
            return 1;
        }
        return row.param->set_from_string(nullptr) ? 1 : 0;
    }

    // The host-vendor extension: display of any value, text to normalized value,
    // and whether a parameter is an on/off switch. Changes nothing.
    std::intptr_t vendor_specific(std::int32_t request, std::intptr_t value, char* text, float opt) {
        if (!host_extensions || value < 0 || static_cast<std::uint64_t>(value) >= num_params) return 0;
        Parameter& p = *params[static_cast<std::size_t>(value)].param;
        if (text && request == vst::effGetParamDisplay) {
            p.vstplugin_get_parameter_display(text, opt);
            return detail::host_vendor_served;
        }
        if (text && request == vst::effString2Parameter) {
            if (text[0] == '\0') return detail::host_vendor_served;
            float n;
            try {
                n = p.string2norm(text);
            } catch (std::invalid_argument const&) {
                return 0;
            } catch (std::out_of_range const&) {
                return 0;
            }
            char out[vst::kParamTextSize];
            auto const r = std::to_chars(out, out + sizeof out - 1, static_cast<double>(n), std::chars_format::fixed, 8);
            if (r.ec != std::errc{}) return 0;
            *r.ptr = '\0';
            copy_text(text, out, vst::kParamTextSize);
            return detail::host_vendor_served;
        }
        if (request == vst::effGetParamName) return p.is_discrete() ? detail::host_vendor_served : 0;
        return 0;
    }

    // Selecting a program: every parameter takes its stored value and its hook
    // runs, changed or not; a value that cannot be recalled is skipped.
    void recall_current_program() {
        Program& slot = programs[static_cast<std::size_t>(current_program)];
        for (ParamEntry const& row : params) {
            try {
                row.param->set_variant(slot.values.at(static_cast<unsigned int>(row.id)));
                plugin().on_param_value_changed(row.id);
            } catch (...) {
            }
        }
        plugin().on_resume();
    }

    void capture_current_program() {
        Program& slot = programs[static_cast<std::size_t>(current_program)];
        for (ParamEntry const& row : params) slot.values.at(static_cast<unsigned int>(row.id)) = row.param->get_variant();
    }

    std::intptr_t get_chunk(bool bank, void* ptr) {
        if (!ptr) return 0;
        capture_current_program();
        chunk::Writer w(traits::unique_id);
        if (bank)
            for (Program const& slot : programs) w.program(slot);
        else
            w.program(programs[static_cast<std::size_t>(current_program)]);
        chunk_data = std::move(w).finish();
        *static_cast<void**>(ptr) = chunk_data.data();
        return static_cast<std::intptr_t>(chunk_data.size());
    }

    // Stores what it can read, then recalls the current slot whatever happened:
    // a rejected chunk still leaves the live parameters equal to the slot.
    void set_chunk(bool bank, std::int32_t size, void const* ptr) {
        if (ptr && size > 0) {
            try {
                chunk::InputStream in(static_cast<char const*>(ptr), static_cast<std::size_t>(size));
                chunk::Parser parser(in, traits::unique_id);
                if (bank)
                    for (Program& slot : programs) parser.parse_next_program(slot);
                else
                    parser.parse_next_program(programs[static_cast<std::size_t>(current_program)]);
            } catch (chunk::FormatError const&) {
            } catch (std::out_of_range const&) {
                // An identifier this plug-in does not have: stop there, as for a
                // malformed record.
            }
        }
        recall_current_program();
    }
};

// Creates one instance for the host; a null record when it cannot be built.
template <class P>
vst::AEffect* create_plugin(vst::HostCallback host) noexcept {
    try {
        return (new P(host))->record();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace zem
