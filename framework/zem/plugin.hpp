// zem::Plugin<P>: the format-neutral core of every plug-in. It owns the parameter
// table, the programs, the state chunk and the hand-over of settings to the
// processing thread; each format's glue (zem/vst2/, and beside it the others)
// only translates its host's calls into the interface below.
//
// Lifecycle contract (what a plug-in class P may rely on):
//  - P derives from Plugin<P>, owns its parameter objects as members, passes its
//    parameter table (identifier, name, pointer: one row per parameter, or it
//    does not compile) and the HostLink it was created with to this
//    constructor, and calls initialize() as the last step of its constructor.
//  - P::on_param_value_changed(id) derives P's processing state (coefficients,
//    delays in frames, resets) from the parameter values. It runs on the
//    processing thread, at the start of the first block after the value
//    changed, with the latest values; also in initialize(), and ahead of a new
//    sample rate or a resume. Hosts set values from any thread; this hook and
//    process() are never run concurrently, so P's state needs no defence.
//  - P::on_param_set(id), optional, runs at once on the thread that set the
//    value, for what the host must see at once: a control that follows another
//    (changed_by_plugin) and a changed latency (set_latency). It touches
//    parameter values and those services only, never processing state.
//  - No sample rate is set at creation: P starts at default_sample_rate until
//    the host's rate reaches P::set_samplerate(unsigned). set_samplerate and
//    P::on_resume() run on the host's thread, which never overlaps processing
//    with them; settings still waiting for a block are applied first.
//  - Every hook but process runs rounding to nearest, whatever mode the
//    calling thread is in: derived state never depends on the host's rounding.
//  - P::process<T>(T** in, T** out, unsigned long frames) runs on the audio
//    thread: it opens its floating-point scopes first, allocates nothing, locks
//    nothing and reaches the host only through host_tempo().
//  - No exception leaves the glue towards a host.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "zem/chunk.hpp"
#include "zem/flat_map.hpp"
#include "zem/fpu.hpp"
#include "zem/host_link.hpp"
#include "zem/parameter.hpp"
#include "zem/program.hpp"

namespace zem {

// Where a host's browser files a plug-in.
enum class Category { filter, delay, utility, pitch_shifter, chorus, distortion, splitter };

// Specialised by each plug-in: the Params enumeration of its parameter
// identifiers and its identity constants (num_params, num_programs,
// num_outputs, unique_id, category, description). Optional: reports_latency
// and follows_tempo (true where the plug-in uses set_latency or host_tempo, so
// that formats which declare such ports up front can), output_names (one per
// output channel; "Out L", "Out R" otherwise).
template <class P>
struct plugin_traits;

inline constexpr unsigned int default_sample_rate = 44100;

// Rates a plug-in accepts. Outside it a ring would get no length or gigabytes,
// and a fraction of a hertz would truncate to zero.
inline constexpr double min_sample_rate = 1000.0;
inline constexpr double max_sample_rate = 768000.0;

inline constexpr char const vendor_name[] = "Kelderwick Engineering";

template <class P>
class Plugin {
public:
    using traits = plugin_traits<P>;
    using Params = typename traits::Params;

    static constexpr std::size_t num_params = traits::num_params;
    static constexpr std::size_t num_programs = traits::num_programs;
    static constexpr std::int32_t num_inputs = 2;
    static constexpr std::int32_t num_outputs = traits::num_outputs;
    static constexpr Category category = traits::category;
    static constexpr bool reports_latency = [] {
        if constexpr (requires { traits::reports_latency; })
            return traits::reports_latency;
        else
            return false;
    }();
    static constexpr bool follows_tempo = [] {
        if constexpr (requires { traits::follows_tempo; })
            return traits::follows_tempo;
        else
            return false;
    }();

    static char const* input_name(std::size_t c) noexcept { return c == 0 ? "In L" : "In R"; }
    static char const* output_name(std::size_t c) noexcept {
        if constexpr (requires { traits::output_names; })
            return traits::output_names[c];
        else
            return c == 0 ? "Out L" : "Out R";
    }

    // One bit per table row in the hand-over word, and one for a reset.
    static_assert(num_params >= 1 && num_params < 64, "the hand-over keeps one bit per parameter");

    struct ParamEntry {
        Params id;
        std::string name;
        Parameter* param;
    };
    using ParamTable = std::array<ParamEntry, num_params>;

    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;

    // ---- Parameters, by table position (the host's index). Any thread. ----

    Parameter const& parameter(std::size_t k) const noexcept { return *params[k].param; }
    std::string const& parameter_name(std::size_t k) const noexcept { return params[k].name; }
    // The identifier programs and chunks store the value under: stable for good.
    std::uint32_t parameter_id(std::size_t k) const noexcept { return static_cast<std::uint32_t>(params[k].id); }
    // The value the parameter had when the instance was created.
    double parameter_default(std::size_t k) const noexcept { return defaults[k]; }

    // Table position of an identifier; nothing for an identifier without a row.
    std::optional<std::size_t> position_of(std::uint32_t id) const noexcept {
        for (std::size_t k = 0; k < num_params; ++k)
            if (static_cast<std::uint32_t>(params[k].id) == id) return k;
        return std::nullopt;
    }

    float get_normalized(std::size_t k) const noexcept { return params[k].param->get_nvalue(); }

    // A normalized value from the host, clamped to [0, 1] (a NaN lands on 1).
    void set_normalized(std::size_t k, float n) {
        n = n < 1.0f ? n : 1.0f;
        n = n > 0.0f ? n : 0.0f;
        if (params[k].param->set_nvalue(n)) value_set(k);
    }

    // A value in the parameter's own unit, stored as text entry of that number
    // would store it; true if the value changed.
    bool set_plain(std::size_t k, double x) {
        if (!params[k].param->set_plain(x)) return false;
        value_set(k);
        return true;
    }

    // Typed text. True when the parameter took it; otherwise whether the
    // parameter takes text at all (a scalar answers true to text it cannot read).
    bool enter_text(std::size_t k, char const* text) {
        Parameter& p = *params[k].param;
        if (text && p.set_from_string(text)) {
            value_set(k);
            return true;
        }
        return p.set_from_string(nullptr);
    }

    // ---- Programs and state. A host thread. ----

    std::uint32_t program() const noexcept { return current_program; }
    std::string const& program_name(std::size_t index) const noexcept { return programs[index].name; }
    void rename_program(std::string_view name) { programs[current_program].name = name; }

    // Selecting a program: every parameter takes its stored value, changed or
    // not, and the processing history is cleared; an index outside the
    // programs changes nothing.
    void select_program(std::uint32_t index) {
        if (index >= num_programs) return;
        current_program = index;
        recall_current_program();
    }

    // The bank (every slot) or the current program as chunk bytes, valid until
    // the next call. The live values are stored into the current slot first.
    std::string const& save_state(bool bank) {
        capture_current_program();
        chunk::Writer w(traits::unique_id);
        if (bank)
            for (Program const& slot : programs) w.program(slot);
        else
            w.program(programs[current_program]);
        chunk_data = std::move(w).finish();
        return chunk_data;
    }

    // Stores what it can read, then recalls the current slot whatever happened:
    // a rejected chunk still leaves the live parameters equal to the slot.
    void load_state(bool bank, void const* bytes, std::size_t size) {
        if (bytes && size > 0) {
            try {
                chunk::InputStream in(static_cast<char const*>(bytes), size);
                chunk::Parser parser(in, traits::unique_id);
                if (bank)
                    for (Program& slot : programs) parser.parse_next_program(slot);
                else
                    parser.parse_next_program(programs[current_program]);
            } catch (chunk::FormatError const&) {
            } catch (std::out_of_range const&) {
                // An identifier this plug-in does not have: stop there, as for a
                // malformed record.
            }
        }
        recall_current_program();
    }

    // For formats whose hosts expect a state to load whole or not at all: the
    // bank is read into a copy first, and only a chunk that reads to its end
    // byte is taken (then recalled as load_state does). False, and nothing
    // changed, for anything else.
    bool load_state_whole(void const* bytes, std::size_t size) {
        if (!bytes || size == 0) return false;
        std::array<Program, num_programs> copy = programs;
        try {
            chunk::InputStream in(static_cast<char const*>(bytes), size);
            chunk::Parser parser(in, traits::unique_id);
            for (Program& slot : copy)
                if (!parser.parse_next_program(slot)) return false;
            if (parser.parse_next_program(copy[0])) return false;  // more records than slots
        } catch (chunk::FormatError const&) {
            return false;
        } catch (std::out_of_range const&) {
            return false;
        }
        programs = std::move(copy);
        recall_current_program();
        return true;
    }

    // ---- Rate, resume, latency. A host thread that is not processing. ----

    // False, and nothing changed, for a rate outside the accepted range. A
    // failed allocation throws with the old rate still in force.
    bool set_sample_rate(double rate) {
        if (!(rate >= min_sample_rate && rate <= max_sample_rate)) return false;
        apply_pending();
        ScopedRoundToNearest design_mode;
        plugin().set_samplerate(static_cast<unsigned int>(rate));
        return true;
    }

    void resume() {
        apply_pending();
        plugin().on_resume();
    }

    std::int32_t latency() const noexcept { return latency_frames.load(std::memory_order_relaxed); }

    // ---- Audio. The processing thread. ----

    // Settings that arrived since the last block take effect, then the block runs.
    template <class T>
    void process_block(T** inputs, T** outputs, unsigned long frames) noexcept {
        apply_pending();
        plugin().template process<T>(inputs, outputs, frames);
    }

    // Default hooks: nothing to show at once, nothing to clear on resume.
    void on_param_set(Params) noexcept {}
    void on_resume() noexcept {}

protected:
    // Fields, in this order.
    ParamTable params;
    std::priority_queue<Event> events;
    HostLink* host_link;
    std::string chunk_data;
    std::uint32_t current_program = 0;
    std::array<Program, num_programs> programs;
    flat_map<Params, unsigned int> param_index;
    std::array<double, num_params> defaults{};
    // The hand-over: bit k asks for row k's change hook, reset_bit for on_resume.
    // Host threads set bits after storing values; the processing thread takes
    // the whole word at a block's start and runs what it asked for.
    std::atomic<std::uint64_t> pending{0};
    std::atomic<std::int32_t> latency_frames{0};

    static constexpr std::uint64_t reset_bit = std::uint64_t{1} << 63;

    // A table with another number of rows than the plug-in declares does not compile.
    template <std::size_t N>
    Plugin(ParamEntry const (&rows)[N], HostLink* link) : params(table(rows)), host_link(link) {
        static_assert(N == num_params, "one row per declared parameter");
    }
    ~Plugin() = default;

    // Last step of P's constructor.
    void initialize() {
        Program initial{"<empty>", {}};
        for (std::size_t k = 0; k < num_params; ++k) {
            param_index.append(params[k].id, static_cast<unsigned int>(k));
            initial.values.append(static_cast<unsigned int>(params[k].id), params[k].param->get_variant());
            defaults[k] = params[k].param->get_plain();
        }
        for (Program& slot : programs) slot = initial;
        // Lookups happen from hooks on any thread; sorted now, no later lookup
        // mutates the map.
        param_index.sort();
        for (std::size_t k = 0; k < num_params; ++k) value_set(k);
        apply_pending();
    }

    // For on_param_set: the plug-in moved parameter `id` itself (after
    // storing its value). It takes effect like a host's change, and the host is
    // told.
    void changed_by_plugin(Params id) {
        unsigned int const k = param_index.at(id);
        value_set(k);
        notify_host(id);
    }

    // Tells the host that the plug-in changed parameter `id` itself.
    void notify_host(Params id) {
        unsigned int const k = param_index.at(id);
        if (host_link) host_link->parameter_moved(k, params[k].param->get_nvalue());
    }

    // The latency the host should compensate, in frames; the host hears of a change.
    void set_latency(std::int32_t frames) {
        if (latency_frames.exchange(frames, std::memory_order_relaxed) != frames && host_link)
            host_link->latency_changed(frames);
    }

    std::optional<double> host_tempo() noexcept { return host_link ? host_link->tempo() : std::nullopt; }

private:
    P& plugin() noexcept { return static_cast<P&>(*this); }

    template <std::size_t N>
    static ParamTable table(ParamEntry const (&rows)[N]) {
        ParamTable t;
        for (std::size_t k = 0; k < N; ++k) t[k] = rows[k];
        return t;
    }

    void value_set(std::size_t k) {
        ScopedRoundToNearest design_mode;
        plugin().on_param_set(params[k].id);
        pending.fetch_or(std::uint64_t{1} << k, std::memory_order_release);
    }

    // The processing thread's side of the hand-over. The acquire pairs with the
    // setters' release: every value stored before a bit was set is seen by the
    // hook it asks for. A value stored meanwhile sets its bit again for the next
    // block, so the latest values always arrive. One load when nothing changed.
    void apply_pending() noexcept {
        if (pending.load(std::memory_order_relaxed) == 0) return;
        std::uint64_t const bits = pending.exchange(0, std::memory_order_acquire);
        ScopedRoundToNearest design_mode;
        for (std::uint64_t rows = bits & ~reset_bit; rows != 0; rows &= rows - 1) {
            try {
                plugin().on_param_value_changed(params[static_cast<std::size_t>(std::countr_zero(rows))].id);
            } catch (...) {
            }
        }
        if (bits & reset_bit) plugin().on_resume();
    }

    // Every parameter takes its stored value and its change runs, changed or
    // not; a value that cannot be recalled is skipped. Then a reset.
    void recall_current_program() {
        Program& slot = programs[current_program];
        for (std::size_t k = 0; k < num_params; ++k) {
            try {
                params[k].param->set_variant(slot.values.at(static_cast<unsigned int>(params[k].id)));
                value_set(k);
            } catch (...) {
            }
        }
        pending.fetch_or(reset_bit, std::memory_order_release);
    }

    void capture_current_program() {
        Program& slot = programs[current_program];
        for (ParamEntry const& row : params) slot.values.at(static_cast<unsigned int>(row.id)) = row.param->get_variant();
    }
};

}  // namespace zem
