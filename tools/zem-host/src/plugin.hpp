// A plug-in instance as the commands drive it, whatever its format. Each format has a
// backend (vst/ for VST 2.4) that implements Plugin and describes itself in a
// PluginFormat (formats.hpp); the commands see nothing else of it.
//
// Calls come from one thread. Indexes are the plug-in's own (0 to count - 1); the
// caller keeps them in range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zem::cli {

struct PluginFormat;

// A line of `info` that belongs to one format ("VST version: 2400").
struct Fact {
    std::string label;
    std::string text;
};

enum class Precision { float32, float64 };  // of the samples processed

// The plug-in's state as a whole bank of programs or as the current program alone.
enum class ChunkKind { bank, program };

class Plugin {
public:
    virtual ~Plugin() = default;
    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;

    // --- Identity -------------------------------------------------------------------------
    virtual PluginFormat const& format() const noexcept = 0;
    virtual std::string name() = 0;  // "" when the plug-in gives none
    virtual std::string product() = 0;
    virtual std::string vendor() = 0;
    // The 32-bit ID .fxp/.fxb files and the suite's chunks name their plug-in by (VST 2.4's
    // unique ID); nullopt for a plug-in that has none.
    virtual std::optional<std::int32_t> unique_id() = 0;
    // The plug-in's version as the .fxp/.fxb containers store it.
    virtual std::int32_t version() = 0;
    // `info`'s lines of this format: who the plug-in is (after its file), and what it can
    // do (after its channels).
    virtual std::vector<Fact> identity_facts() = 0;
    virtual std::vector<Fact> capability_facts() = 0;

    // --- Audio channels ----------------------------------------------------------------------
    virtual int num_inputs() = 0;
    virtual int num_outputs() = 0;
    // A channel's name where the format gives channels names, else "".
    virtual std::string input_name(int index) = 0;
    virtual std::string output_name(int index) = 0;

    // --- Parameters ----------------------------------------------------------------------------
    virtual int num_params() = 0;
    virtual std::string param_name(int index) = 0;
    virtual std::string param_label(int index) = 0;    // its unit
    virtual std::string param_display(int index) = 0;  // its value as the plug-in shows it
    virtual float get_parameter(int index) = 0;        // normalised, 0 to 1
    virtual void set_parameter(int index, float normalised) = 0;
    // The plug-in's own text entry: true when it took `text`. False when it has none or
    // refused; params.hpp then searches the displays (and checks what it took either way).
    virtual bool parameter_from_text(int index, std::string const& text) = 0;
    // The value in the parameter's unit, where the format says what that is.
    virtual std::optional<double> plain_value(int index) = 0;

    // --- Programs --------------------------------------------------------------------------------
    virtual int num_programs() = 0;
    virtual int program() = 0;
    virtual void set_program(int index) = 0;
    virtual std::string program_name() = 0;  // the current program's
    // Any program's name without selecting it; "" where the plug-in does not tell.
    virtual std::string program_name_at(int index) = 0;
    virtual void set_program_name(std::string const& name) = 0;

    // --- State -------------------------------------------------------------------------------------
    // Whether the plug-in keeps its state as a chunk of bytes (the suite's chunk format for
    // our own plug-ins); one that does not is saved as its parameter values.
    virtual bool keeps_chunks() = 0;
    virtual std::vector<std::uint8_t> chunk(ChunkKind kind) = 0;  // empty when it gives none
    virtual void load_chunk(std::vector<std::uint8_t> const& bytes, ChunkKind kind) = 0;

    // --- Running -------------------------------------------------------------------------------------
    virtual void set_sample_rate(double rate) = 0;
    virtual void set_block_size(int frames) = 0;  // the most frames one process call gets
    // The time information the plug-in may ask for: a tempo, or none at all.
    virtual void set_tempo(std::optional<double> bpm) = 0;
    // Where the transport stands at the next process call, in frames since the start.
    virtual void set_position(double frames) = 0;
    // Before and after a run of process calls (VST 2.4: resume and suspend).
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual int latency() = 0;  // frames, as reported now
    // Why the plug-in cannot process samples of this precision ("has no processReplacing"),
    // or nullopt when it can.
    virtual std::optional<std::string> cannot_process(Precision precision) = 0;
    // One pointer per channel, `frames` samples each (at most the block size). `bench` moves
    // the input pointers through a longer buffer from call to call: a backend must not keep
    // them between calls. No allocation.
    virtual void process(float** inputs, float** outputs, int frames) = 0;
    virtual void process(double** inputs, double** outputs, int frames) = 0;

protected:
    Plugin() = default;
};

}  // namespace zem::cli
