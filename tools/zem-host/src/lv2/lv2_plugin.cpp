// Plugin over a lilv instance.
//
// LV2 fixes the rate at instantiation and has no call to read a control input back,
// so this backend keeps every port value itself and instantiates lazily, when an
// instance is first needed, at the rate set by then. Our own plug-ins read their
// ports at the start of each run, and after a state restore take the ports as they
// stand at the next run without applying them (zem/lv2/instance.hpp). Two things
// follow here:
//  - a port written after a restore needs a run in between to count, and a state
//    saved after port writes needs a run first to hold them: such runs of 0 frames
//    ("settling") happen only while setting up, never between blocks;
//  - a settled instance has run before its activation, which a host never does
//    before rendering, so activate() renders from a fresh instance with the same
//    state instead: the output is that of a host that restored the state and set
//    the ports before its first run, as the VST 2.4 backend's is.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>

#include "errors.hpp"
#include "fx_container.hpp"
#include "lv2/lv2.hpp"
#include "lv2/world.hpp"
#include "preset_state.hpp"
#include "suite_chunk.hpp"
#include "text.hpp"
#include "zem/lv2/turtle_text.hpp"
#include "zem/lv2/uris.hpp"

namespace zem::cli {

namespace {

using lv2host::World;

// Each atom port's buffer is stored as kAtomBytes / 8 64-bit words (see read_ports), so its start
// is 8-byte aligned. An output port is told it may use this size minus the atom header.
constexpr std::size_t kAtomBytes = 8192;  // each atom port's buffer
// ensure_instance announces max(block size, this) as the maximum block length. A later
// set_block_size up to 8192 frames therefore keeps the instance instead of rebuilding it.
constexpr int kLeastMaxBlock = 8192;      // the most frames per run an instance is told of, at least

enum class Kind { audio_in, audio_out, control_in, control_out, atom_in, atom_out, cv_in, cv_out, other };

struct ScalePoint {
    float value;
    std::string label;
};

// One per port of the plug-in, filled by read_ports from the description. When the description
// gives no numeric bound, minimum and maximum stay 0 and 1, and default_value falls back to
// minimum.
struct Port {
    std::uint32_t index = 0;
    Kind kind = Kind::other;
    std::string symbol;
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float default_value = 0.0f;
    bool toggled = false;
    bool integer = false;
    bool logarithmic = false;
    bool optional = false;
    bool latency = false;   // a control output carrying the latency
    bool position = false;  // an atom input taking time:Position
    std::string unit;       // its symbol
    std::vector<ScalePoint> points;
};

// Properties of a state, by key.
struct Property {
    // One property the plug-in saved: its type URID and flags, with the value bytes copied out
    // during save and handed back by pointer during restore.
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> bytes;
};
using State = std::map<LV2_URID, Property>;

// URIs shortened by their usual prefixes, for `info`.
std::string short_uri(std::string const& uri) {
    static std::pair<char const*, char const*> const prefixes[] = {
        {"http://lv2plug.in/ns/lv2core#", "lv2:"},         {"http://lv2plug.in/ns/ext/urid#", "urid:"},
        {"http://lv2plug.in/ns/ext/state#", "state:"},     {"http://lv2plug.in/ns/ext/options#", "options:"},
        {"http://lv2plug.in/ns/ext/buf-size#", "bufsz:"},  {"http://lv2plug.in/ns/ext/worker#", "worker:"},
        {"http://lv2plug.in/ns/ext/log#", "log:"},         {"http://lv2plug.in/ns/extensions/ui#", "ui:"}};
    for (auto const& [long_form, short_form] : prefixes)
        if (uri.rfind(long_form, 0) == 0) return short_form + uri.substr(std::strlen(long_form));
    return uri;
}

std::string names_of(LilvNodes const* nodes) {
    std::vector<std::string> names;
    LILV_FOREACH (nodes, it, nodes) names.push_back(short_uri(lilv_node_as_string(lilv_nodes_get(nodes, it))));
    // An empty set shows as "none", so the facts line never ends in a blank.
    return names.empty() ? "none" : join(names, ", ");
}

// The symbols of the units the LV2 vocabulary defines, as zem-host shows units.
std::string unit_symbol(World& world, LilvNode const* unit) {
    // A null unit gives empty text. A unit URI in the table maps directly. Any other unit node is
    // looked up for its units:symbol property in the world, which gives empty text when there is
    // none.
    if (!unit) return {};
    if (lilv_node_is_uri(unit)) {
        static std::pair<char const*, char const*> const known[] = {
            {LV2_UNITS__hz, "Hz"}, {LV2_UNITS__khz, "kHz"}, {LV2_UNITS__db, "dB"},  {LV2_UNITS__pc, "%"},
            {LV2_UNITS__ms, "ms"}, {LV2_UNITS__s, "s"},     {LV2_UNITS__semitone12TET, "st"},
            {LV2_UNITS__cent, "ct"}, {LV2_UNITS__frame, "frames"}, {LV2_UNITS__bpm, "BPM"}, {LV2_UNITS__degree, "deg"}};
        for (auto const& [uri, symbol] : known)
            if (std::strcmp(lilv_node_as_uri(unit), uri) == 0) return symbol;
    }
    LilvNode* symbol = lilv_world_get(world.lilv(), unit, world.uri(LV2_UNITS__symbol), nullptr);
    std::string text = symbol ? lilv_node_as_string(symbol) : "";
    lilv_node_free(symbol);
    return text;
}

float as_float(LilvNode const* node, float otherwise) {
    // Only numeric literals count, so a missing bound or a string value falls back to `otherwise`.
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : otherwise;
}

// The shortest text that gives this float back: what a port holds, as typed.
std::string shortest(float x) {
    char text[32];
    // to_chars with no format gives the shortest decimal that reads back as the same float. For
    // example, 0.1f prints as "0.1" rather than "0.100000001", and 32 characters are more than any
    // float needs.
    auto const r = std::to_chars(text, text + sizeof text, x);
    return std::string(text, r.ptr);
}

// Appends bytes into a word vector that an atom port is connected to. The vector is filled in
// place and never resized, so the port's pointer stays valid; a write past its end throws Failure
// instead.
class AtomWriter {
public:
    explicit AtomWriter(std::vector<std::uint64_t>& words) : words_(words) {}
    std::size_t size() const noexcept { return used_; }
    std::size_t put(void const* data, std::size_t size) {
        if (size == 0) return used_;
        std::size_t const at = used_;
        // The bound is in bytes, words * 8. A 1024-word buffer takes puts up to byte 8192 exactly.
        if (used_ + size > words_.size() * 8) throw Failure("an atom sequence outgrew its buffer");
        std::memcpy(reinterpret_cast<unsigned char*>(words_.data()) + used_, data, size);
        used_ += size;
        return at;
    }
    // Rounds the used size up to the next multiple of 8, as atom bodies are padded to 64 bits; for
    // example 13 becomes 16 and 16 stays 16.
    void pad() { used_ = (used_ + 7u) & ~std::size_t{7u}; }
    template <class T>
    T* at(std::size_t offset) {
        // Points into bytes already written, so a header can be patched once the size of what
        // follows it is known.
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(words_.data()) + offset);
    }

private:
    std::vector<std::uint64_t>& words_;
    std::size_t used_ = 0;
};

// Keeps the value of every port in values_, which the instance's control ports are connected to,
// and creates the instance only when first needed. State goes out through the plug-in's state
// interface into a State map and back the same way. Programs, chunks and the unique ID of the
// suite's plug-ins are all read from the bank property of a freshly saved state.
class Lv2Plugin final : public Plugin {
public:
    Lv2Plugin(std::shared_ptr<World> world, LilvPlugin const* plugin, bool probe)
        : world_(std::move(world)), plugin_(plugin), probe_(probe) {
        // Ports are read and required features checked before any instance exists, so a plug-in
        // this backend cannot host fails while it is being opened.
        read_ports();
        check_features();
    }
    ~Lv2Plugin() override { free_instance(); }

    // --- Identity ---
    PluginFormat const& format() const noexcept override { return lv2_format(); }
    std::string name() override {
        // The name node is copied and then freed; a plug-in without a name gives empty text.
        LilvNode* n = lilv_plugin_get_name(plugin_);
        std::string text = n ? lilv_node_as_string(n) : "";
        lilv_node_free(n);
        return text;
    }
    std::string product() override { return name(); }
    std::string vendor() override {
        LilvNode* n = lilv_plugin_get_author_name(plugin_);
        std::string text = n ? lilv_node_as_string(n) : "";
        lilv_node_free(n);
        return text;
    }
    // The suite's chunks name their plug-in by an ID: ours carry it in their state.
    std::optional<std::int32_t> unique_id() override {
        if (!keeps_chunks()) return std::nullopt;
        // The ID is read from a freshly saved bank, so it follows any chunk loaded since. Casting
        // through uint32_t keeps its bit pattern when it does not fit a signed int.
        auto const parsed = parse_chunk(bank());
        if (!parsed) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed->plugin_id));
    }
    // The minor version times 1000 plus the micro version: minorVersion 2 and microVersion 14 give
    // 2014. A missing part counts as 0.
    std::int32_t version() override { return 1000 * version_part(LV2_CORE__minorVersion) + version_part(LV2_CORE__microVersion); }

    std::vector<Fact> identity_facts() override {
        std::vector<Fact> facts{{"URI", lilv_node_as_uri(lilv_plugin_get_uri(plugin_))}};
        // The bundle is listed only when its URI parses as a file URI; the parsed string is owned
        // by lilv and freed after copying.
        if (char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr)) {
            facts.push_back({"bundle", bundle});
            lilv_free(bundle);
        }
        if (LilvPluginClass const* c = lilv_plugin_get_class(plugin_)) {
            facts.push_back({"class", lilv_node_as_string(lilv_plugin_class_get_label(c))});
        }
        facts.push_back({"LV2 version", std::to_string(version_part(LV2_CORE__minorVersion)) + "." +
                                            std::to_string(version_part(LV2_CORE__microVersion))});
        return facts;
    }
    std::vector<Fact> capability_facts() override {
        LilvNodes* required = lilv_plugin_get_required_features(plugin_);
        LilvNodes* optional = lilv_plugin_get_optional_features(plugin_);
        LilvNodes* extensions = lilv_plugin_get_extension_data(plugin_);
        std::vector<Fact> facts{{"features", "required " + names_of(required) + "; optional " + names_of(optional)},
                                {"extensions", names_of(extensions)}};
        lilv_nodes_free(required);
        lilv_nodes_free(optional);
        lilv_nodes_free(extensions);
        int controls_out = 0, atoms = 0;
        std::string special;
        // Counts control outputs and atom ports, and lists the ports that carry latency or take
        // the time position, by index and symbol.
        for (auto const& p : ports_) {
            controls_out += p.kind == Kind::control_out;
            atoms += p.kind == Kind::atom_in || p.kind == Kind::atom_out;
            if (p.latency) special += "; latency: port " + std::to_string(p.index) + " '" + p.symbol + "'";
            if (p.position) special += "; time position: port " + std::to_string(p.index) + " '" + p.symbol + "'";
        }
        facts.push_back({"ports", std::to_string(ports_.size()) + ": " + std::to_string(audio_in_.size()) + " audio in, " +
                                      std::to_string(audio_out_.size()) + " audio out, " + std::to_string(params_.size()) +
                                      " control in, " + std::to_string(controls_out) + " control out, " +
                                      std::to_string(atoms) + " atom" + special});
        // Reports "properties" when the plug-in has a state interface but does not keep the
        // suite's bank, and "none" when it has no state interface.
        facts.push_back({"state", keeps_chunks() ? "the suite's bank chunk and program" : state_interface() ? "properties" : "none"});
        return facts;
    }

    // --- Audio channels ---
    int num_inputs() override { return static_cast<int>(audio_in_.size()); }
    int num_outputs() override { return static_cast<int>(audio_out_.size()); }
    std::string input_name(int index) override { return ports_[audio_in_[static_cast<std::size_t>(index)]].name; }
    std::string output_name(int index) override { return ports_[audio_out_[static_cast<std::size_t>(index)]].name; }

    // --- Parameters: the control inputs ---
    int num_params() override { return static_cast<int>(params_.size()); }
    std::string param_name(int index) override { return param(index).name; }
    std::string param_label(int index) override { return param(index).unit; }
    std::string param_display(int index) override {
        Port const& p = param(index);
        float const v = value(index);
        // A scale point's label is shown only when the value equals it exactly. Otherwise a toggle
        // shows On above 0.5, and any other port shows the shortest text of its value.
        for (auto const& point : p.points)
            if (point.value == v) return point.label;
        if (p.toggled) return v > 0.5f ? "On" : "Off";
        return shortest(v);
    }
    float get_parameter(int index) override {
        Port const& p = param(index);
        float const v = value(index);
        double n = 0.0;
        // The log mapping needs a positive minimum and a rising range. For a port of 20..20000 Hz,
        // 632.5 gives log(31.6) / log(1000) ≈ 0.5. An empty or inverted range gives 0, and any
        // result is clamped to 0..1.
        if (p.logarithmic && p.minimum > 0.0f && p.maximum > p.minimum) {
            n = std::log(static_cast<double>(v) / p.minimum) / std::log(static_cast<double>(p.maximum) / p.minimum);
        } else if (p.maximum > p.minimum) {
            n = (static_cast<double>(v) - p.minimum) / (static_cast<double>(p.maximum) - p.minimum);
        }
        return static_cast<float>(std::clamp(n, 0.0, 1.0));
    }
    void set_parameter(int index, float normalised) override {
        Port const& p = param(index);
        double const n = std::clamp(static_cast<double>(normalised), 0.0, 1.0);
        double v;
        // The inverse of get_parameter. A toggle snaps to its maximum above 0.5 and to its minimum
        // otherwise. On a log port of 20..20000, 0.5 gives 20 * sqrt(1000) ≈ 632.46. Integer and
        // enumeration ports round to the nearest whole value.
        if (p.toggled) {
            v = n > 0.5 ? p.maximum : p.minimum;
        } else if (p.logarithmic && p.minimum > 0.0f && p.maximum > p.minimum) {
            v = p.minimum * std::pow(static_cast<double>(p.maximum) / p.minimum, n);
        } else {
            v = p.minimum + n * (static_cast<double>(p.maximum) - p.minimum);
        }
        if (p.integer) v = std::round(v);
        write(index, static_cast<float>(v));
    }
    // A number in the port's unit, limited to its range as a host limits it.
    bool parameter_from_text(int index, std::string const& text) override {
        Port const& p = param(index);
        auto const x = parse_number(text);
        if (!x) return false;
        float v = static_cast<float>(*x);
        // The clamp applies only to a rising range. A toggle then snaps at 0.5, and an integer
        // port truncates toward zero, so "2.7" on a port of 0..10 gives 2, not the 3 that
        // set_parameter's rounding would.
        if (p.maximum > p.minimum) v = std::clamp(v, p.minimum, p.maximum);
        if (p.toggled) v = v > 0.5f ? p.maximum : p.minimum;
        if (p.integer) v = std::trunc(v);
        write(index, v);
        return true;
    }
    std::optional<double> plain_value(int index) override {
        double x = 0.0;
        // The value goes through its shortest text, so 0.1f comes back as the double 0.1 rather
        // than 0.100000001490116. A parse failure leaves 0.
        std::string const text = shortest(value(index));
        std::from_chars(text.data(), text.data() + text.size(), x);
        return x;
    }

    // --- Programs: the suite's, kept in its state ---
    int num_programs() override {
        if (!keeps_chunks()) return 0;
        // Each call saves the state and parses the whole bank again; no program list is cached.
        auto const parsed = parse_chunk(bank());
        return parsed ? static_cast<int>(parsed->programs.size()) : 0;
    }
    int program() override { return keeps_chunks() ? current_program(save_state()) : 0; }
    // Saving, changing the program property and restoring leaves restored_ set. The next port
    // write therefore settles first, and show_state has already moved the ports to the chosen
    // program.
    void set_program(int index) override {
        if (!keeps_chunks()) return;
        State state = save_state();
        set_program_property(state, index);
        restore_state(state);
    }
    std::string program_name() override { return program_name_at(program()); }
    std::string program_name_at(int index) override {
        if (!keeps_chunks()) return {};
        auto const parsed = parse_chunk(bank());
        if (!parsed || index < 0 || static_cast<std::size_t>(index) >= parsed->programs.size()) return {};
        return parsed->programs[static_cast<std::size_t>(index)].name;
    }
    void set_program_name(std::string const& name) override {
        if (!keeps_chunks()) return;
        State state = save_state();
        auto parsed = parse_chunk(state[bank_key()].bytes);
        int const current = current_program(state);
        // Renaming is skipped without error when the bank does not parse or the current program
        // lies outside it.
        if (!parsed || current < 0 || static_cast<std::size_t>(current) >= parsed->programs.size()) return;
        parsed->programs[static_cast<std::size_t>(current)].name = name;
        state[bank_key()].bytes = encode_chunk(*parsed);
        restore_state(state);
    }

    // --- State ---
    bool keeps_chunks() override {
        // Decided once, on first call, and cached for the object's life. The answer is true only
        // when the plug-in has a state interface and its saved state holds a bank property that
        // parse_chunk accepts.
        if (!suite_) {
            suite_ = false;
            if (state_interface()) {
                State const state = save_state();
                auto const it = state.find(bank_key());
                suite_ = it != state.end() && parse_chunk(it->second.bytes).has_value();
            }
        }
        return *suite_;
    }
    std::vector<std::uint8_t> chunk(ChunkKind kind) override {
        if (!keeps_chunks()) return {};
        State const state = save_state();
        std::vector<std::uint8_t> const bytes = state.at(bank_key()).bytes;
        if (kind == ChunkKind::bank) return bytes;
        // A program chunk is the bank cut down to its current program and encoded again. An
        // out-of-range current program gives an empty chunk.
        auto parsed = parse_chunk(bytes);
        int const current = current_program(state);
        if (!parsed || current < 0 || static_cast<std::size_t>(current) >= parsed->programs.size()) return {};
        ChunkProgram const one = parsed->programs[static_cast<std::size_t>(current)];
        parsed->programs = {one};
        return encode_chunk(*parsed);
    }
    // A bank loads as the VST 2.4 build's does, onto the current program; a program
    // chunk replaces the current program's slot of the bank.
    void load_chunk(std::vector<std::uint8_t> const& bytes, ChunkKind kind) override {
        if (!keeps_chunks()) throw Failure(name() + " keeps no chunks");
        State state = save_state();
        int const current = current_program(state);
        if (kind == ChunkKind::bank) {
            state[bank_key()].bytes = bytes;
        } else {
            auto one = parse_chunk(bytes);
            auto bank_now = parse_chunk(state[bank_key()].bytes);
            // A program chunk must parse to exactly one program with no problem reported, and the
            // bank must have a slot at the current index. A negative index becomes a huge size_t,
            // so it fails that test too. The bank also takes the chunk's plugin_id.
            if (!one || one->programs.size() != 1 || !one->problem.empty() || !bank_now ||
                static_cast<std::size_t>(current) >= bank_now->programs.size()) {
                throw Failure("the program chunk is not one of " + name() + "'s");
            }
            bank_now->programs[static_cast<std::size_t>(current)] = one->programs[0];
            bank_now->plugin_id = one->plugin_id;
            state[bank_key()].bytes = encode_chunk(*bank_now);
        }
        // The program property is written back with the index read before loading, so the same
        // program stays selected after a bank replaces the old one.
        set_program_property(state, current);
        if (!restore_state(state)) throw Failure(name() + " refused the chunk: it is malformed or not its own");
    }

    // --- Running ---
    void set_sample_rate(double rate) override {
        // The rate is fixed at instantiation. A change rebuilds a live instance, while before any
        // instance the next ensure_instance simply uses the new rate.
        if (rate == rate_) return;
        rate_ = rate;
        if (instance_) rebuild();
    }
    void set_block_size(int frames) override {
        block_ = frames;
        // Only a block larger than the maximum the instance was told of forces a rebuild. For
        // example, the first instance at block 512 is told 8192, so 4096 keeps it and 16384
        // rebuilds it with 16384 announced.
        if (instance_ && frames > told_max_block_) rebuild();
    }
    void set_tempo(std::optional<double> bpm) override { tempo_ = bpm; }
    void set_position(double frames) override { position_ = frames; }
    void activate() override {
        ensure_instance();
        // An instance that had a settling run before activation is swapped for a fresh one with
        // the same state and ports, as the opening comment explains. lilv_instance_activate is
        // then called only once per activation.
        if (ran_inactive_) rebuild();
        if (!active_) lilv_instance_activate(instance_);
        active_ = true;
    }
    void deactivate() override {
        if (instance_ && active_) lilv_instance_deactivate(instance_);
        active_ = false;
    }
    int latency() override {
        ensure_instance();
        // Gives the first latency port's value, truncated to int, or 0 when no port reports
        // latency. The value is whatever that control output last held.
        for (auto const& p : ports_)
            if (p.latency) return static_cast<int>(values_[p.index]);
        return 0;
    }
    std::optional<std::string> cannot_process(Precision precision) override {
        if (precision == Precision::float64) return "cannot process double precision (LV2 audio is 32-bit float)";
        return std::nullopt;
    }
    void process(float** inputs, float** outputs, int frames) override {
        ensure_instance();
        // Audio is reconnected on every call because the caller may pass different buffers each
        // block. The inputs and outputs arrays must hold at least num_inputs and num_outputs
        // pointers.
        for (std::size_t c = 0; c < audio_in_.size(); ++c) lilv_instance_connect_port(instance_, audio_in_[c], inputs[c]);
        for (std::size_t c = 0; c < audio_out_.size(); ++c) lilv_instance_connect_port(instance_, audio_out_[c], outputs[c]);
        // Atom inputs carry the time position here, unlike in settling runs. ran() afterwards
        // clears the pending-write and pending-restore flags.
        fill_atoms(true);
        lilv_instance_run(instance_, static_cast<std::uint32_t>(frames));
        ran();
    }
    void process(double**, double**, int) override { throw Failure("LV2 audio is 32-bit float"); }

private:
    std::shared_ptr<World> world_;
    LilvPlugin const* plugin_;
    bool probe_;  // an instance of its own for chunk_keys: it refreshes no port values
    std::vector<Port> ports_;
    std::vector<std::uint32_t> params_;  // control inputs, in port order
    std::vector<std::uint32_t> audio_in_;
    std::vector<std::uint32_t> audio_out_;
    std::vector<float> values_;                         // one per port
    std::vector<std::vector<std::uint64_t>> atoms_;     // one per port, used by atom ports
    std::vector<std::vector<float>> cv_;                // one per port, used by CV ports
    std::vector<float> scratch_audio_;                  // what settling runs connect audio to

    LilvInstance* instance_ = nullptr;
    double rate_ = 44100.0;  // until told: the rate our plug-ins start at
    int block_ = 512;
    // The maximum block length the current instance was told, which is also the length of its CV
    // buffers; 0 before the first instance.
    int told_max_block_ = 0;
    std::optional<double> tempo_;
    double position_ = 0.0;
    bool active_ = false;
    bool dirty_ = false;          // ports written since the last run
    bool restored_ = false;       // a state restored since the last run
    bool ran_inactive_ = false;   // a settling run before activation
    bool state_touched_ = false;  // a state restored into this instance
    // The cached answer of keeps_chunks, empty until it is first asked.
    std::optional<bool> suite_;
    std::optional<std::vector<std::optional<std::uint32_t>>> keys_;  // chunk key per parameter

    // Kept alive for the instance: options and the feature list.
    float option_rate_ = 0.0f;
    std::int32_t option_min_ = 0;
    std::int32_t option_max_ = 0;
    std::int32_t option_nominal_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature options_feature_{LV2_OPTIONS__options, nullptr};
    LV2_Feature bounded_feature_{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<LV2_Feature const*> features_;

    // The index is not range-checked; callers pass 0..num_params()-1.
    Port const& param(int index) const { return ports_[params_[static_cast<std::size_t>(index)]]; }
    float value(int index) const { return values_[params_[static_cast<std::size_t>(index)]]; }

    int version_part(char const* predicate) {
        // Takes the first value of the predicate as an int, giving 0 when the description has
        // none.
        LilvNodes* nodes = lilv_plugin_get_value(plugin_, world_->uri(predicate));
        int v = 0;
        if (nodes && lilv_nodes_size(nodes) > 0) v = lilv_node_as_int(lilv_nodes_get_first(nodes));
        lilv_nodes_free(nodes);
        return v;
    }

    void read_ports() {
        World& w = *world_;
        std::uint32_t const count = lilv_plugin_get_num_ports(plugin_);
        // Every per-port vector is sized to the port count before the loop, so a port's index also
        // indexes values_, atoms_ and cv_. values_ is never resized afterwards, because control
        // ports are connected to its elements.
        ports_.resize(count);
        values_.assign(count, 0.0f);
        atoms_.resize(count);
        cv_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            LilvPort const* lp = lilv_plugin_get_port_by_index(plugin_, i);
            Port& p = ports_[i];
            p.index = i;
            p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, lp));
            LilvNode* n = lilv_port_get_name(plugin_, lp);
            p.name = n ? lilv_node_as_string(n) : p.symbol;
            lilv_node_free(n);
            // Anything not marked as an input port is treated as an output.
            bool const in = lilv_port_is_a(plugin_, lp, w.uri(LV2_CORE__InputPort));
            if (lilv_port_is_a(plugin_, lp, w.uri(LV2_CORE__AudioPort))) {
                p.kind = in ? Kind::audio_in : Kind::audio_out;
            } else if (lilv_port_is_a(plugin_, lp, w.uri(LV2_CORE__ControlPort))) {
                p.kind = in ? Kind::control_in : Kind::control_out;
            } else if (lilv_port_is_a(plugin_, lp, w.uri(LV2_ATOM__AtomPort))) {
                p.kind = in ? Kind::atom_in : Kind::atom_out;
            } else if (lilv_port_is_a(plugin_, lp, w.uri(LV2_CORE__CVPort))) {
                p.kind = in ? Kind::cv_in : Kind::cv_out;
            }
            LilvNode* def = nullptr;
            LilvNode* min = nullptr;
            LilvNode* max = nullptr;
            lilv_port_get_range(plugin_, lp, &def, &min, &max);
            p.minimum = as_float(min, 0.0f);
            p.maximum = as_float(max, 1.0f);
            // A port with no default starts at its minimum, and ensure_instance compares against
            // this value to tell whether ports were set before the instance existed.
            p.default_value = as_float(def, p.minimum);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            p.toggled = lilv_port_has_property(plugin_, lp, w.uri(LV2_CORE__toggled));
            // Enumeration ports count as integer, so normalised values round to one of their whole
            // values.
            p.integer = lilv_port_has_property(plugin_, lp, w.uri(LV2_CORE__integer)) ||
                        lilv_port_has_property(plugin_, lp, w.uri(LV2_CORE__enumeration));
            p.logarithmic = lilv_port_has_property(plugin_, lp, w.uri(LV2_PORT_PROPS__logarithmic));
            p.optional = lilv_port_has_property(plugin_, lp, w.uri(LV2_CORE__connectionOptional));
            // A control output counts as the latency port when it has the reportsLatency property,
            // is typed lv2:latency, or is designated lv2:latency.
            p.latency = p.kind == Kind::control_out &&
                        (lilv_port_has_property(plugin_, lp, w.uri(LV2_CORE__reportsLatency)) ||
                         lilv_port_is_a(plugin_, lp, w.uri(LV2_CORE__latency)) ||
                         [&] {
                             LilvNodes* d = lilv_port_get_value(plugin_, lp, w.uri(LV2_CORE__designation));
                             bool const yes = d && lilv_nodes_contains(d, w.uri(LV2_CORE__latency));
                             lilv_nodes_free(d);
                             return yes;
                         }());
            p.position = p.kind == Kind::atom_in && lilv_port_supports_event(plugin_, lp, w.uri(LV2_TIME__Position));
            if (LilvNode* unit = lilv_port_get(plugin_, lp, w.uri(LV2_UNITS__unit))) {
                p.unit = unit_symbol(w, unit);
                lilv_node_free(unit);
            }
            if (LilvScalePoints* points = lilv_port_get_scale_points(plugin_, lp)) {
                LILV_FOREACH (scale_points, it, points) {
                    LilvScalePoint const* sp = lilv_scale_points_get(points, it);
                    p.points.push_back({lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                        lilv_node_as_string(lilv_scale_point_get_label(sp))});
                }
                lilv_scale_points_free(points);
                // Scale points are kept sorted by value.
                std::sort(p.points.begin(), p.points.end(), [](auto const& a, auto const& b) { return a.value < b.value; });
            }
            switch (p.kind) {
            case Kind::audio_in: audio_in_.push_back(i); break;
            case Kind::audio_out: audio_out_.push_back(i); break;
            case Kind::control_in:
                params_.push_back(i);
                values_[i] = p.default_value;
                break;
            case Kind::atom_in:
            // Atom buffers are allocated here as words, while CV buffers wait for ensure_instance
            // because their length depends on the maximum block.
            case Kind::atom_out: atoms_[i].assign(kAtomBytes / 8, 0); break;
            case Kind::other:
                // A required port of unknown kind makes opening fail. An optional one is left
                // unconnected.
                if (!p.optional) throw Failure(name() + ": port " + std::to_string(i) + " (" + p.symbol + ") is of a kind zem-host cannot connect");
                break;
            default: break;
            }
        }
    }

    void check_features() {
        // Every required feature must appear in this list. All missing ones are named together,
        // shortened by short_uri.
        static char const* const offered[] = {LV2_URID__map,       LV2_URID__unmap, LV2_OPTIONS__options,
                                              LV2_BUF_SIZE__boundedBlockLength, LV2_CORE__hardRTCapable,
                                              LV2_CORE__isLive,    LV2_CORE__inPlaceBroken};
        LilvNodes* required = lilv_plugin_get_required_features(plugin_);
        std::vector<std::string> missing;
        LILV_FOREACH (nodes, it, required) {
            char const* uri = lilv_node_as_uri(lilv_nodes_get(required, it));
            if (std::none_of(std::begin(offered), std::end(offered), [&](char const* o) { return std::strcmp(o, uri) == 0; }))
                missing.push_back(short_uri(uri));
        }
        lilv_nodes_free(required);
        if (!missing.empty()) throw Failure(name() + " needs host features zem-host does not offer: " + join(missing, ", "));
    }

    // ---- The instance ----

    void ensure_instance() {
        if (instance_) return;
        World& w = *world_;
        // option_max_ and the CV buffers both use this size, so a CV port never receives more
        // frames than its buffer holds.
        told_max_block_ = std::max(block_, kLeastMaxBlock);
        option_rate_ = static_cast<float>(rate_);
        option_min_ = 0;
        option_max_ = told_max_block_;
        option_nominal_ = block_;
        LV2_URID const int_type = w.map(LV2_ATOM__Int);
        // The list ends with an all-zero entry. Each value points at a member field so that it
        // stays valid while the instance lives.
        options_ = {{LV2_OPTIONS_INSTANCE, 0, w.map(LV2_PARAMETERS__sampleRate), sizeof(float), w.map(LV2_ATOM__Float), &option_rate_},
                    {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), int_type, &option_min_},
                    {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), int_type, &option_max_},
                    {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), int_type, &option_nominal_},
                    {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        options_feature_.data = options_.data();
        // The feature array is null-terminated, as lilv_plugin_instantiate expects.
        features_ = {w.map_feature(), w.unmap_feature(), &options_feature_, &bounded_feature_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin_, rate_, features_.data());
        if (!instance_) {
            char text[64];
            std::snprintf(text, sizeof text, "%g Hz", rate_);
            throw Failure(name() + " gave no instance at " + text);
        }
        // Settling runs process 0 frames, so their audio pointer only needs to exist, not to hold
        // a block.
        scratch_audio_.assign(16, 0.0f);
        for (auto& p : ports_) {
            void* data = nullptr;
            switch (p.kind) {
            case Kind::control_in:
            // Control ports read and write values_ in place. Values set before this instance
            // existed, or kept across a rebuild, are therefore what it sees at its first run.
            case Kind::control_out: data = &values_[p.index]; break;
            case Kind::atom_in:
            case Kind::atom_out: data = atoms_[p.index].data(); break;
            case Kind::cv_in:
            case Kind::cv_out:
                cv_[p.index].assign(static_cast<std::size_t>(told_max_block_), 0.0f);
                data = cv_[p.index].data();
                break;
            default: break;
            }
            if (data) lilv_instance_connect_port(instance_, p.index, data);
        }
        fill_atoms(false);
        active_ = false;
        // A fresh instance is inactive, has not run and has had no state restored into it.
        restored_ = ran_inactive_ = state_touched_ = false;
        // Ports set before there was an instance count from its first run.
        dirty_ = std::any_of(params_.begin(), params_.end(),
                             [&](std::uint32_t port) { return values_[port] != ports_[port].default_value; });
    }

    void free_instance() {
        if (!instance_) return;
        // A running instance is deactivated before it is freed, so activate/deactivate calls stay
        // paired.
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
        instance_ = nullptr;
        active_ = false;
    }

    // A fresh instance at the current rate, holding what the old one held: its
    // state where one was restored into it, and the ports' values.
    void rebuild() {
        bool const was_active = active_;
        std::optional<State> carried;
        // Only a restored state needs carrying. Port values live in values_, which the new
        // instance is connected to again, and ensure_instance recomputes dirty_ from them.
        if (instance_ && state_touched_ && state_interface()) carried = save_state();
        free_instance();
        ensure_instance();
        if (carried) restore_state(*carried);
        // The new instance has ran_inactive_ cleared, so activate does not rebuild it again.
        if (was_active) activate();
    }

    void ran() {
        dirty_ = false;
        restored_ = false;
        // A run before activation is remembered so that activate replaces the instance.
        if (!active_) ran_inactive_ = true;
    }

    // A run of no frames, for the plug-in to take the ports as they are now.
    void settle() {
        ensure_instance();
        // Every audio port shares the scratch buffer, because no frames are processed.
        for (std::uint32_t port : audio_in_) lilv_instance_connect_port(instance_, port, scratch_audio_.data());
        for (std::uint32_t port : audio_out_) lilv_instance_connect_port(instance_, port, scratch_audio_.data());
        fill_atoms(false);
        lilv_instance_run(instance_, 0);
        ran();
    }

    void write(int index, float v) {
        // Settling first applies a pending restore at a run that still sees the old port values.
        // This write then counts at the following run instead of being ignored along with them.
        if (restored_) settle();
        values_[params_[static_cast<std::size_t>(index)]] = v;
        dirty_ = true;
    }

    // Input sequences: the transport's position with the tempo where a port takes
    // it and `with_time` (an empty sequence otherwise); outputs: their capacity.
    void fill_atoms(bool with_time) {
        World& w = *world_;
        for (auto& p : ports_) {
            if (p.kind == Kind::atom_out) {
                // An output port's atom header announces the free space. It is set again before
                // every run because the plug-in overwrites it with what it wrote.
                LV2_Atom capacity{static_cast<std::uint32_t>(kAtomBytes - sizeof(LV2_Atom)), w.map(LV2_ATOM__Chunk)};
                std::memcpy(atoms_[p.index].data(), &capacity, sizeof capacity);
                continue;
            }
            if (p.kind != Kind::atom_in) continue;
            AtomWriter out(atoms_[p.index]);
            // The sequence starts with size 0; the size is patched below once any events are in.
            LV2_Atom_Sequence sequence{{0, w.map(LV2_ATOM__Sequence)}, {0, 0}};
            out.put(&sequence, sizeof sequence);
            if (with_time && p.position && tempo_) write_position(out);
            // The size excludes the 8-byte atom header. An empty sequence holds only its 8-byte
            // body, so the size is 8.
            out.at<LV2_Atom>(0)->size = static_cast<std::uint32_t>(out.size() - sizeof(LV2_Atom));
        }
    }

    // Adds one event at frame 0 (the zeroed header) carrying a time:Position object, assuming 4
    // beats per bar. At 44100 Hz and 120 BPM, position 88200 gives 88200 / 44100 * 120 / 60 = 4
    // beats, so the bar is 1 and the bar beat 0.
    void write_position(AtomWriter& out) {
        World& w = *world_;
        double const bpm = *tempo_;
        double const beats = position_ / rate_ * bpm / 60.0;
        double const bar = std::floor(beats / 4.0);
        // The event's offset is kept so its body size can be set after the properties are written.
        std::size_t const event = out.size();
        LV2_Atom_Event header{};
        header.body.type = w.map(LV2_ATOM__Object);
        out.put(&header, sizeof header);
        LV2_Atom_Object_Body body{0, w.map(LV2_TIME__Position)};
        out.put(&body, sizeof body);
        // Each property is written as its key and value header, then its value, padded to 8 bytes
        // as atom objects require.
        auto const property = [&](char const* key, char const* type, void const* data, std::uint32_t size) {
            LV2_Atom_Property_Body p{w.map(key), 0, {size, w.map(type)}};
            out.put(&p, sizeof p);
            out.put(data, size);
            out.pad();
        };
        auto const frame = static_cast<std::int64_t>(position_);
        float const speed = 1.0f;
        float const tempo = static_cast<float>(bpm);
        auto const bar_index = static_cast<std::int64_t>(bar);
        float const bar_beat = static_cast<float>(beats - 4.0 * bar);
        float const per_bar = 4.0f;
        std::int32_t const unit = 4;
        property(LV2_TIME__frame, LV2_ATOM__Long, &frame, sizeof frame);
        property(LV2_TIME__speed, LV2_ATOM__Float, &speed, sizeof speed);
        property(LV2_TIME__bar, LV2_ATOM__Long, &bar_index, sizeof bar_index);
        property(LV2_TIME__barBeat, LV2_ATOM__Float, &bar_beat, sizeof bar_beat);
        property(LV2_TIME__beatUnit, LV2_ATOM__Int, &unit, sizeof unit);
        property(LV2_TIME__beatsPerBar, LV2_ATOM__Float, &per_bar, sizeof per_bar);
        property(LV2_TIME__beatsPerMinute, LV2_ATOM__Float, &tempo, sizeof tempo);
        // The body size covers the object body and the padded properties, but not the 16-byte
        // event header of time and atom header.
        out.at<LV2_Atom_Event>(event)->body.size = static_cast<std::uint32_t>(out.size() - event - sizeof(LV2_Atom_Event));
    }

    // ---- State ----

    LV2_State_Interface const* state_interface() {
        // Creates the instance if needed. The result is null when the plug-in has no state
        // extension.
        ensure_instance();
        return static_cast<LV2_State_Interface const*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    }

    LV2_URID bank_key() { return world_->map(zem::lv2::state_bank_uri); }
    LV2_URID program_key() { return world_->map(zem::lv2::state_program_uri); }

    State save_state() {
        LV2_State_Interface const* iface = state_interface();
        State state;
        if (!iface || !iface->save) return state;
        // Pending port writes are settled first, so the saved state holds them.
        if (dirty_) settle();
        auto const store = [](LV2_State_Handle h, std::uint32_t key, void const* value, std::size_t size, std::uint32_t type,
                              std::uint32_t flags) -> LV2_State_Status {
            auto const* bytes = static_cast<std::uint8_t const*>(value);
            (*static_cast<State*>(h))[key] = Property{type, flags, std::vector<std::uint8_t>(bytes, bytes + size)};
            return LV2_STATE_SUCCESS;
        };
        iface->save(lilv_instance_get_handle(instance_), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                    features_.data());
        return state;
    }

    // True when the plug-in took it. The ports then show what it restored.
    bool restore_state(State const& state) {
        LV2_State_Interface const* iface = state_interface();
        if (!iface || !iface->restore) return false;
        // The pointer returned points into the State's own bytes, valid for the duration of the
        // restore call. A missing key returns nullptr.
        auto const retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                 std::uint32_t* flags) -> void const* {
            auto const& s = *static_cast<State const*>(h);
            auto const it = s.find(key);
            if (it == s.end()) return nullptr;
            if (size) *size = it->second.bytes.size();
            if (type) *type = it->second.type;
            if (flags) *flags = it->second.flags;
            return it->second.bytes.data();
        };
        LV2_State_Status const status =
            iface->restore(lilv_instance_get_handle(instance_), retrieve, const_cast<State*>(&state), 0, features_.data());
        if (status != LV2_STATE_SUCCESS) return false;
        // restored_ makes the next port write settle first, and state_touched_ makes rebuild carry
        // this state over.
        restored_ = true;
        state_touched_ = true;
        // The probe skips show_state. This also keeps chunk_keys_by_parameter from creating a
        // probe inside a probe, because show_state would call it again.
        if (!probe_ && keeps_chunks()) show_state(state);
        return true;
    }

    std::vector<std::uint8_t> bank() {
        State const state = save_state();
        auto const it = state.find(bank_key());
        // An empty result means the saved state has no bank property.
        return it == state.end() ? std::vector<std::uint8_t>{} : it->second.bytes;
    }

    int current_program(State const& state) {
        auto const it = state.find(program_key());
        // Gives 0 when the property is missing or is not exactly 4 bytes. The value is read as a
        // raw int32 in the machine's byte order.
        if (it == state.end() || it->second.bytes.size() != sizeof(std::int32_t)) return 0;
        std::int32_t p;
        std::memcpy(&p, it->second.bytes.data(), sizeof p);
        return p;
    }

    void set_program_property(State& state, int index) {
        auto const p = static_cast<std::int32_t>(index);
        // The property is created when missing and typed as an atom Int, matching how
        // current_program reads it back.
        Property& property = state[program_key()];
        property.type = world_->map(LV2_ATOM__Int);
        property.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        property.bytes.assign(reinterpret_cast<std::uint8_t const*>(&p), reinterpret_cast<std::uint8_t const*>(&p) + sizeof p);
    }

    // The ports take the values of the restored program, as a host shows a state
    // it restored (the plug-in itself ignores them at its next run).
    void show_state(State const& state) {
        auto const it = state.find(bank_key());
        if (it == state.end()) return;
        auto const parsed = parse_chunk(it->second.bytes);
        int const current = current_program(state);
        if (!parsed || current < 0 || static_cast<std::size_t>(current) >= parsed->programs.size()) return;
        ChunkProgram const& program = parsed->programs[static_cast<std::size_t>(current)];
        auto const& keys = chunk_keys_by_parameter();
        // Parameters without a chunk key keep their values. When a key appears more than once in a
        // program, the last value wins.
        for (std::size_t i = 0; i < params_.size() && i < keys.size(); ++i) {
            if (!keys[i]) continue;
            for (auto const& v : program.values)
                if (v.key == *keys[i]) values_[params_[i]] = static_cast<float>(v.number);
        }
    }

    // Which chunk key each parameter is stored under, found once on an instance of
    // its own by moving one parameter at a time.
    std::vector<std::optional<std::uint32_t>> const& chunk_keys_by_parameter() {
        if (!keys_) {
            // All parameters start with no key, so indices that chunk_keys does not report stay
            // empty and out-of-range indices are ignored.
            keys_.emplace(params_.size());
            Lv2Plugin probe(world_, plugin_, true);
            // The probe runs at the same rate as this plug-in. Its restores skip show_state, so
            // the search only moves its own ports.
            probe.set_sample_rate(rate_);
            for (auto const& [key, index] : chunk_keys(probe))
                if (index >= 0 && static_cast<std::size_t>(index) < keys_->size()) (*keys_)[static_cast<std::size_t>(index)] = key;
        }
        return *keys_;
    }

public:
    // For preset files: the chunk key of each parameter, with its port symbol.
    std::vector<std::pair<std::optional<std::uint32_t>, std::string>> parameter_keys() {
        // One entry per parameter, in port order, each pairing the parameter's chunk key (if any)
        // with its port symbol.
        auto const& keys = chunk_keys_by_parameter();
        std::vector<std::pair<std::optional<std::uint32_t>, std::string>> out;
        for (std::size_t i = 0; i < params_.size(); ++i) out.emplace_back(keys[i], ports_[params_[i]].symbol);
        return out;
    }
    std::string uri() const { return lilv_node_as_uri(lilv_plugin_get_uri(plugin_)); }
};

}  // namespace

std::unique_ptr<Plugin> open_lv2(std::string const& given) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::shared_ptr<World> world;
    LilvPlugin const* plugin = nullptr;
    // A folder is loaded into a world of its own and must hold exactly one plug-in. Any other text
    // is looked up as a URI among every installed plug-in.
    if (fs::is_directory(given, error)) {
        world = World::of_bundle(given);
        LilvPlugins const* all = lilv_world_get_all_plugins(world->lilv());
        std::vector<std::string> uris;
        LILV_FOREACH (plugins, it, all) {
            // With exactly one plug-in, the last value assigned here is that plug-in.
            plugin = lilv_plugins_get(all, it);
            uris.push_back(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
        }
        if (uris.empty()) throw Failure(given + " holds no LV2 plug-in");
        if (uris.size() > 1) throw Failure(given + " holds several LV2 plug-ins; give one of their URIs: " + join(uris, ", "));
    } else {
        world = World::shared();
        LilvNode* uri = lilv_new_uri(world->lilv(), given.c_str());
        // Text that lilv cannot make into a URI counts as not found.
        plugin = uri ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world->lilv()), uri) : nullptr;
        lilv_node_free(uri);
        if (!plugin) {
            auto const folders = lv2host::search_folders();
            throw Failure("no LV2 plug-in <" + given + "> in " + (folders.empty() ? std::string("any LV2 folder") : join(folders, ", ")) +
                          "; see 'zem-host list'");
        }
    }
    // The description is checked before construction, which reads its ports and features.
    if (!lilv_plugin_verify(plugin)) throw Failure(given + ": the LV2 plug-in's description is incomplete");
    return std::make_unique<Lv2Plugin>(world, plugin, false);
}

namespace {

// A file name from a program's name: letters, digits and '-' only.
std::string file_stem(std::string const& name) {
    // Lowercases ASCII letters and digits, and turns each run of other bytes into one '-',
    // dropping leading and trailing ones. For example, "Warm Pad #2" becomes "warm-pad-2".
    std::string out;
    for (char c : name) {
        auto const u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            out.push_back(static_cast<char>(std::tolower(u)));
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

}  // namespace

std::vector<Lv2PresetWritten> write_lv2_presets(Plugin& plugin, std::string const& preset_file, std::string const& bundle) {
    namespace fs = std::filesystem;
    auto* lv2 = dynamic_cast<Lv2Plugin*>(&plugin);
    if (!lv2) throw Failure(plugin.name() + " is not an LV2 plug-in: give its LV2 build, by URI or bundle");
    if (!lv2->keeps_chunks()) throw Failure(plugin.name() + " keeps no chunk of the suite's: its presets cannot be read for it");
    PresetFile const file = read_preset_file(preset_file);
    // Only opaque chunks are accepted; a file of plain parameter values is refused.
    if (!file.opaque) throw Failure(preset_file + " holds parameter values, not a chunk of the suite's");
    auto const parsed = parse_chunk(file.chunk);
    if (!parsed || !parsed->problem.empty()) throw Failure(preset_file + " does not hold a readable chunk of the suite's");
    auto const own = plugin.unique_id();
    auto const other = [&](std::uint32_t id) {
        return Failure(preset_file + " belongs to the plug-in with ID " + id_text(id) + ", not to " + plugin.name() +
                       " (ID " + (own ? id_text(static_cast<std::uint32_t>(*own)) : std::string("none")) + ")");
    };
    // A container's own ID must match the plug-in's, then the chunk's plugin_id must match too. A
    // plug-in without an ID fails both checks.
    if (file.container != Container::raw && file.fx_id != own) throw other(static_cast<std::uint32_t>(file.fx_id));
    if (!own || static_cast<std::uint32_t>(parsed->plugin_id) != static_cast<std::uint32_t>(*own)) {
        throw other(static_cast<std::uint32_t>(parsed->plugin_id));
    }

    // The defaults: a fresh instance's current program.
    auto const fresh = parse_chunk(plugin.chunk(ChunkKind::program));
    if (!fresh || fresh->programs.size() != 1) throw Failure(plugin.name() + " gave no program chunk of its own");
    // Gives the first value stored under the key, if any.
    auto const value_of = [](ChunkProgram const& p, std::uint32_t key) -> std::optional<ChunkValue> {
        for (auto const& v : p.values)
            if (v.key == key) return v;
        return std::nullopt;
    };
    auto const keys = lv2->parameter_keys();
    std::string const uri = lv2->uri();

    std::vector<zem::lv2::turtle::Preset> presets;
    std::vector<Lv2PresetWritten> written;
    for (std::size_t k = 0; k < parsed->programs.size(); ++k) {
        ChunkProgram const& program = parsed->programs[k];
        zem::lv2::turtle::Preset preset;
        bool carries = false;
        // Each keyed parameter takes the program's value, or the default value when the program
        // lacks it. A program carries settings only when some value it holds differs from a
        // default that exists.
        for (auto const& [key, symbol] : keys) {
            if (!key) continue;
            auto const set = value_of(program, *key);
            auto const standard = value_of(fresh->programs[0], *key);
            if (!set && !standard) continue;
            ChunkValue const v = set ? *set : *standard;
            carries = carries || (standard && !same_value(v, *standard));
            preset.values.emplace_back(symbol, v.number);
        }
        if (!carries) continue;
        std::string label = program.name;
        // Programs are numbered from 0. An unnamed program, or one named like the default program,
        // gets "Program k" as its label.
        if (label.empty() || label == fresh->programs[0].name) label = "Program " + std::to_string(k);
        std::string stem = file_stem(label);
        // A label made only of punctuation gives an empty stem, so the index names the file.
        if (stem.empty()) stem = "program-" + std::to_string(k);
        for (auto const& w : written)
            if (w.file == stem + ".ttl") stem += "-" + std::to_string(k);
        preset.uri = stem + ".ttl";
        preset.label = label;
        written.push_back({preset.uri, label});
        presets.push_back(std::move(preset));
    }
    // Nothing has been written yet, so a file with no settings creates no bundle folder.
    if (presets.empty()) {
        throw Failure(preset_file + ": no program holds other settings than " + plugin.name() + "'s defaults; nothing to write");
    }

    std::error_code error;
    // An existing folder is not an error, and files already in it under the same names are
    // overwritten.
    fs::create_directories(bundle, error);
    if (error) throw Failure("cannot create " + bundle + ": " + error.message());
    auto const save = [&](std::string const& name, std::string const& text) {
        std::string const path = (fs::path(bundle) / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw Failure("cannot write " + path);
        bool const ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // A short write or a failed close both count as failure.
        if (std::fclose(f) != 0 || !ok) throw Failure("cannot write " + path);
    };
    // The manifest starts with the prefixes and gets one entry per preset. Each preset file
    // repeats the prefixes so it reads on its own, and manifest.ttl is written last.
    std::string manifest = zem::lv2::turtle::prefixes;
    for (auto const& p : presets) {
        manifest += "\n" + zem::lv2::turtle::preset_manifest_entry(p, uri, p.uri);
        save(p.uri, std::string(zem::lv2::turtle::prefixes) + "\n" + zem::lv2::turtle::preset_description(p, uri));
    }
    save("manifest.ttl", manifest);
    return written;
}

}  // namespace zem::cli
