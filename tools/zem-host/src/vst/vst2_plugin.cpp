// Plugin over zem::host::Instance: each call is the matching dispatcher opcode or field
// of the effect record.
#include <cstdio>

#include "crash.hpp"
#include "errors.hpp"
#include "text.hpp"
#include "vst/vst2.hpp"
#include "zem/host/host.hpp"

namespace zem::cli {

namespace {

// effGetPlugCategory's answers, by number.
std::string category_name(std::intptr_t category) {
    // Indexed by the category number the plug-in reports.
    static char const* const names[] = {"unknown",     "effect",  "instrument", "analysis", "mastering", "spatializer",
                                        "room effect", "surround", "restoration", "offline",  "shell",     "generator"};
    // 2 gives "instrument", 12 gives "other (12)", and a negative answer gives "other (-1)".
    if (category >= 0 && category < static_cast<std::intptr_t>(std::size(names))) return names[category];
    return "other (" + std::to_string(category) + ")";
}

// Names the known flags in table order, then shows any bits no entry named as one hex value.
std::string flag_names(std::int32_t flags) {
    struct Flag {
        std::int32_t bit;
        char const* name;
    };
    static Flag const known[] = {{vst::effFlagsHasEditor, "editor"},
                                 {vst::effFlagsCanReplacing, "replacing"},
                                 {vst::effFlagsProgramChunks, "chunks"},
                                 {vst::effFlagsIsSynth, "instrument"},
                                 {vst::effFlagsNoSoundInStop, "no-sound-in-stop"},
                                 {vst::effFlagsCanDoubleReplacing, "double"}};
    std::string out;
    std::int32_t rest = flags;
    for (auto const& f : known) {
        if (flags & f.bit) {
            out += std::string(out.empty() ? "" : " ") + f.name;
            // `rest` keeps only the bits still unnamed.
            rest &= ~f.bit;
        }
    }
    if (rest != 0) out += std::string(out.empty() ? "" : " ") + "other " + hex_id(static_cast<std::uint32_t>(rest));
    // "none" only when no bit is set.
    return out.empty() ? "none" : out;
}

// Program scope asks for the current program's chunk; anything else asks for the whole bank.
bool program_scope(ChunkKind kind) { return kind == ChunkKind::program; }

class Vst2Plugin final : public Plugin {
public:
    // The Instance takes shared ownership of the library. A host::Error thrown while creating it
    // is caught in open_vst2.
    explicit Vst2Plugin(std::shared_ptr<host::Library> library) : instance_(std::move(library)) {}

    PluginFormat const& format() const noexcept override { return vst2_format(); }
    std::string name() override { return instance_.effect_name(); }
    std::string product() override { return instance_.product_string(); }
    std::string vendor() override { return instance_.vendor_string(); }
    std::optional<std::int32_t> unique_id() override { return instance_.unique_id(); }
    std::int32_t version() override { return instance_.effect()->version; }

    std::vector<Fact> identity_facts() override {
        // The signed ID is shown as unsigned hex, as signed decimal and, when printable, as
        // letters.
        std::int32_t const id = instance_.unique_id();
        auto const letters = id_letters(static_cast<std::uint32_t>(id));
        char version[64];
        // The dispatcher answer is cast to long to match %ld.
        std::snprintf(version, sizeof version, "%d (vendor version %ld)", instance_.effect()->version,
                      static_cast<long>(instance_.dispatch(vst::effGetVendorVersion)));
        return {{"unique ID", hex_id(static_cast<std::uint32_t>(id)) + " (" + std::to_string(id) +
                                  (letters ? ", '" + *letters + "'" : std::string()) + ")"},
                {"version", version},
                {"VST version", std::to_string(static_cast<long>(instance_.dispatch(vst::effGetVstVersion)))},
                {"category", category_name(instance_.dispatch(vst::effGetPlugCategory))}};
    }
    std::vector<Fact> capability_facts() override {
        std::int32_t const flags = instance_.flags();
        return {{"flags", hex_id(static_cast<std::uint32_t>(flags)) + " (" + flag_names(flags) + ")"}};
    }

    int num_inputs() override { return instance_.num_inputs(); }
    int num_outputs() override { return instance_.num_outputs(); }
    // effGetInputProperties could name them; no command shows channel names yet.
    std::string input_name(int) override { return {}; }
    std::string output_name(int) override { return {}; }

    int num_params() override { return instance_.num_params(); }
    std::string param_name(int index) override { return instance_.param_name(index); }
    std::string param_label(int index) override { return instance_.param_label(index); }
    std::string param_display(int index) override { return instance_.param_display(index); }
    float get_parameter(int index) override { return instance_.get_parameter(index); }
    void set_parameter(int index, float normalised) override { instance_.set_parameter(index, normalised); }
    bool parameter_from_text(int index, std::string const& text) override {
        // A non-zero dispatcher answer means the plug-in accepted the text.
        return instance_.string_to_parameter(index, text) != 0;
    }
    // VST 2.4 parameters are normalised only; their unit is known from the display alone.
    std::optional<double> plain_value(int) override { return std::nullopt; }

    int num_programs() override { return instance_.num_programs(); }
    int program() override { return instance_.get_program(); }
    void set_program(int index) override { instance_.set_program(index); }
    std::string program_name() override { return instance_.program_name(); }
    std::string program_name_at(int index) override { return instance_.program_name_indexed(index); }
    void set_program_name(std::string const& name) override { instance_.set_program_name(name); }

    // Read from the effect's flags on each call.
    bool keeps_chunks() override { return (instance_.flags() & vst::effFlagsProgramChunks) != 0; }
    std::vector<std::uint8_t> chunk(ChunkKind kind) override { return instance_.get_chunk(program_scope(kind)); }
    void load_chunk(std::vector<std::uint8_t> const& bytes, ChunkKind kind) override {
        instance_.set_chunk(bytes, program_scope(kind));
    }

    // The host's rate (audioMasterGetSampleRate, the time record) follows the plug-in's.
    void set_sample_rate(double rate) override {
        // Kept for set_position's conversion of frames to beats.
        rate_ = rate;
        instance_.set_sample_rate(static_cast<float>(rate));
    }
    void set_block_size(int frames) override { instance_.set_block_size(frames); }
    void set_tempo(std::optional<double> bpm) override { instance_.host().set_tempo(bpm); }
    // Does nothing without a time record. Example: frame 96000 at 48000 Hz and 120 bpm gives
    // samplePos 96000 and ppqPos 2 s × 2 beats/s = 4.
    void set_position(double frames) override {
        auto& host = instance_.host();
        if (!host.has_time_info()) return;
        auto& t = host.time_info();
        t.samplePos = frames;
        t.ppqPos = frames / rate_ * t.tempo / 60.0;
    }
    // Activation maps to the resume and suspend opcodes.
    void activate() override { instance_.resume(); }
    void deactivate() override { instance_.suspend(); }
    int latency() override { return instance_.initial_delay(); }

    // Double precision needs both the flag and the function pointer; single precision needs only
    // the pointer. nullopt means the plug-in can process.
    std::optional<std::string> cannot_process(Precision precision) override {
        vst::AEffect const& effect = *instance_.effect();
        if (precision == Precision::float64) {
            if ((effect.flags & vst::effFlagsCanDoubleReplacing) == 0 || effect.processDoubleReplacing == nullptr) {
                return "cannot process double precision (no processDoubleReplacing)";
            }
        } else if (effect.processReplacing == nullptr) {
            return "has no processReplacing";
        }
        return std::nullopt;
    }
    // The overload is chosen by sample type: float goes to processReplacing, double to
    // process_double.
    void process(float** inputs, float** outputs, int frames) override { instance_.process(inputs, outputs, frames); }
    void process(double** inputs, double** outputs, int frames) override {
        instance_.process_double(inputs, outputs, frames);
    }

private:
    host::Instance instance_;
    // Used by set_position until set_sample_rate is called.
    double rate_ = 44100.0;  // the host library's rate until told otherwise
};

}  // namespace

// Two stages, each in its own CrashScope naming it. The library's scope closes with its block,
// before the instance is created.
std::unique_ptr<Plugin> open_vst2(std::string const& path) {
    std::shared_ptr<host::Library> library;
    {
        CrashScope scope("loading the plug-in library");
        try {
            library = host::Library::open(path);
        } catch (host::Error const& e) {
            // A host::Error becomes a Failure that adds a hint about the file; other exceptions
            // pass through unchanged.
            throw Failure(std::string(e.what()) + " (is it a VST 2.4 plug-in library for this machine?)");
        }
    }
    CrashScope scope("creating a plug-in instance");
    try {
        // The library pointer is copied into the plug-in, which keeps the library alive as long as
        // the instance.
        return std::make_unique<Vst2Plugin>(library);
    } catch (host::Error const& e) {
        throw Failure(std::string(e.what()) + ": not a usable VST 2.4 plug-in");
    }
}

}  // namespace zem::cli
