/*
 * Builds and drives benchmark rigs around plug-ins loaded through zem::host, and measures how much
 * memory one instance holds. A Rig opens a VST 2.4 library and uses the first instance's input
 * count to choose between one instance and one instance per stereo side. Each instance gets float
 * and double lanes of noise-filled input buffers and output buffers. For LV2 and CLAP, the VST
 * instance's bank chunk goes to a driver that processes the same float buffers (and, for CLAP, the
 * double ones). change_every_call() must run before process_changing(), which alternates two
 * prepared parameter values block by block, while instance_memory_bytes() drives the raw AEffect
 * with a minimal callback instead of zem::host.
 */
#include "harness.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "clap_driver.hpp"
#include "lv2_driver.hpp"

namespace zem::bench {

namespace vst = zem::vst;

// Maps each format to the name used in reports; a value outside the three enumerators falls
// through to an empty name.
char const* format_name(Format format) noexcept {
    switch (format) {
    case Format::vst: return "VST 2.4";
    case Format::lv2: return "LV2";
    case Format::clap: return "CLAP";
    }
    return "";
}

std::vector<double> noise(std::size_t frames, std::uint32_t seed, double amplitude) {
    std::vector<double> out(frames);
    // A zero state would stay zero under xorshift forever, so seed 0 is replaced by 1; the state
    // is then never zero and ranges over 1 to 2^32-1.
    std::uint32_t s = seed ? seed : 1u;
    for (double& x : out) {
        // xorshift32: uniform in [-1, 1).
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Dividing by 2^31 maps the state into (0, 2), so subtracting 1 gives (-1, 1); with
        // amplitude 0.5, as make_lane passes, every sample lies within ±0.5.
        x = amplitude * (static_cast<double>(s) / 2147483648.0 - 1.0);
    }
    return out;
}

namespace {

// Linear search by exact reported name, so with duplicate names the lowest index wins; a missing
// name throws with the library path in the message, which is how both constructors and apply()
// reject unknown settings.
int find_param(zem::host::Instance& in, std::string const& name) {
    for (int i = 0; i < in.num_params(); ++i)
        if (in.param_name(i) == name) return i;
    throw zem::host::Error(in.library().path() + ": no parameter named '" + name + "'");
}

template <class T>
void make_lane(auto& lane, int inputs, int outputs, int frames, int side, int sides) {
    auto const left = noise(static_cast<std::size_t>(frames), 0x1234567u, 0.5);
    auto const right = noise(static_cast<std::size_t>(frames), 0x7654321u, 0.5);
    // At least one buffer per direction, even for a plug-in declaring zero, so in_ptr and out_ptr
    // are never empty and output(i, 0) always exists.
    lane.in.assign(static_cast<std::size_t>(std::max(inputs, 1)), std::vector<T>(static_cast<std::size_t>(frames)));
    lane.out.assign(static_cast<std::size_t>(std::max(outputs, 1)), std::vector<T>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < static_cast<int>(lane.in.size()); ++c) {
        // One instance: channel 0 left, 1 right. One per side: its side's signal.
        int const source = sides == 1 ? c : side;
        // With one instance, channels 2 and up stay silent; with one instance per side the source
        // is always that side, so every input channel of a mono instance carries it.
        if (source > 1) continue;
        auto const& from = source == 0 ? left : right;
        std::transform(from.begin(), from.end(), lane.in[static_cast<std::size_t>(c)].begin(),
                       [](double x) { return static_cast<T>(x); });
    }
    // The pointer arrays are rebuilt after assign() created the buffers; moving the Unit into
    // instances_ moves the vectors without reallocating their storage, so these pointers stay
    // valid.
    lane.in_ptr.clear();
    lane.out_ptr.clear();
    for (auto& ch : lane.in) lane.in_ptr.push_back(ch.data());
    for (auto& ch : lane.out) lane.out_ptr.push_back(ch.data());
}

}  // namespace

Rig::Rig(std::string const& path, std::vector<Setting> const& settings, int max_block, double rate) {
    auto library = zem::host::Library::open(path);
    auto first = std::make_unique<zem::host::Instance>(library);
    // Two or more inputs means one stereo instance; fewer means a mono plug-in, run as two
    // instances as a host does on a stereo track.
    int const sides = first->num_inputs() >= 2 ? 1 : 2;
    for (int side = 0; side < sides; ++side) {
        Unit unit;
        unit.instance = side == 0 ? std::move(first) : std::make_unique<zem::host::Instance>(library);
        zem::host::Instance& in = *unit.instance;
        in.set_sample_rate(static_cast<float>(rate));
        in.set_block_size(max_block);
        // Rate and block size are set before resume(), and the settings after it, on every
        // instance alike.
        in.resume();
        for (Setting const& s : settings) in.set_parameter(find_param(in, s.param), s.value);
        int const inputs = in.num_inputs();
        int const outputs = in.num_outputs();
        make_lane<float>(unit.f, inputs, outputs, max_block, side, sides);
        make_lane<double>(unit.d, inputs, outputs, max_block, side, sides);
        // Double processing needs both the function pointer and the capability flag; both sides
        // come from one library, so the second assignment repeats the first.
        has_double_ = in.effect()->processDoubleReplacing != nullptr &&
                      (in.flags() & vst::effFlagsCanDoubleReplacing) != 0;
        // The summary is built once, from the first instance, after all settings are in, so each
        // entry shows the final value as "name display label", the label dropped when empty.
        if (side == 0) {
            for (Setting const& s : settings) {
                int const index = find_param(in, s.param);
                if (!applied_.empty()) applied_ += ", ";
                std::string label = in.param_label(index);
                applied_ += s.param + " " + in.param_display(index) + (label.empty() ? "" : " " + label);
            }
        }
        instances_.push_back(std::move(unit));
    }
}

Rig::Rig(Format format, Builds const& builds, std::string const& plugin, std::vector<Setting> const& settings,
         int max_block, double rate)
    : Rig(builds.vst + "/" + plugin + ".so", settings, max_block, rate) {
    format_ = format;
    if (format == Format::vst) return;
    // The LV2 and CLAP drivers serve exactly one stereo instance, so a mono build, which gets two
    // instances, is rejected here.
    if (instances_.size() != 1) throw zem::host::Error(plugin + ": a stereo plug-in has one instance");
    Unit& u = instances_.front();
    // The whole bank chunk is what the LV2 state restore and the CLAP driver receive, so they
    // start from the values the settings left in the VST instance.
    std::vector<std::uint8_t> const bank = u.instance->get_chunk(false);
    try {
        if (format == Format::lv2) {
            u.lv2 = std::make_unique<Lv2Driver>(builds.lv2, plugin, rate, bank);
            // The float lane's output count is the VST build's declared count (at least one), so
            // the LV2 build must match it and take exactly the two inputs the lane fills.
            if (u.lv2->num_inputs() != 2 || u.lv2->num_outputs() != static_cast<int>(u.f.out.size()))
                throw zem::host::Error(plugin + ": the LV2 build's audio ports differ from the VST 2.4 build's");
            u.lv2->connect_audio(u.f.in_ptr.data(), u.f.out_ptr.data());
            // LV2 runs float buffers only; clearing the flag tells callers not to ask for double
            // blocks, which process<double> skips for LV2 anyway.
            has_double_ = false;
        } else {
            u.clap = std::make_unique<ClapDriver>(builds.clap + "/" + plugin + ".clap", rate, max_block, bank);
            if (u.clap->num_outputs() != static_cast<int>(u.f.out.size()))
                throw zem::host::Error(plugin + ": the CLAP build's outputs differ from the VST 2.4 build's");
            // CLAP is given both lanes, so it can process in either precision over the same
            // buffers the VST build would use.
            u.clap->connect_audio(u.f.in_ptr.data(), u.f.out_ptr.data(), u.d.in_ptr.data(), u.d.out_ptr.data());
        }
    } catch (zem::host::Error const&) {
        throw;
    } catch (std::exception const& e) {
        throw zem::host::Error(e.what());
    }
}

Rig::~Rig() = default;
Rig::Rig(Rig&&) noexcept = default;

namespace {

// The number a display or an entered text shows, to compare the two.
std::optional<double> shown_number(std::string const& text) {
    // strtod reads only the leading number and ignores any trailing unit; text with no leading
    // number yields nullopt. For example " -3.50 dB" gives -3.5 and "Off" gives nothing.
    char const* begin = text.c_str();
    while (*begin == ' ') ++begin;
    char* end = nullptr;
    double const x = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    return x;
}

}  // namespace

void Rig::change_every_call(Change const& change) {
    Unit& u = instances_.front();
    // The normalized values a VST 2.4 host would send: what the build's own
    // text entry stores, read back, on an instance of its own.
    zem::host::Instance scratch(u.instance->library().path());
    int const index = find_param(scratch, change.param);
    std::string shown[2];
    for (int k = 0; k < 2; ++k) {
        std::string const& text = k == 0 ? change.a : change.b;
        // A zero return means the build refused the text; the value is then read back through the
        // build's own display, so a text that is accepted but clamped or rounded is caught below.
        if (scratch.string_to_parameter(index, text) == 0)
            throw zem::host::Error(change.param + ": the VST 2.4 build refused '" + text + "'");
        shown[k] = scratch.param_display(index);
        auto const took = shown_number(shown[k]);
        auto const wanted = shown_number(text);
        // The tolerance is absolute below magnitude 1 and relative above it: typing "0.5" and
        // seeing "0.50" passes, while typing "2000" and seeing "2000.001" fails, since 0.001
        // exceeds 2e-6.
        if (!took || !wanted || std::abs(*took - *wanted) > 1e-9 * std::max(1.0, std::abs(*wanted)))
            throw zem::host::Error(change.param + ": '" + text + "' shows as '" + shown[k] + "'");
        // The normalized value stored for each text is what process_changing later sends through
        // setParameter.
        change_normalized_[k] = scratch.get_parameter(index);
    }
    // The index comes from the rig's own instance, looked up by the same name as on the scratch
    // instance.
    change_index_ = find_param(*u.instance, change.param);
    if (format_ == Format::lv2) {
        float range[2];
        change_port_ = u.lv2->control(change.param, range);
        for (int k = 0; k < 2; ++k) {
            // LV2 control ports take the plain value, so the typed text is parsed directly and
            // checked against the port's declared range; the negated test also rejects NaN.
            float const v = std::strtof((k == 0 ? change.a : change.b).c_str(), nullptr);
            if (!(v >= range[0] && v <= range[1]))
                throw zem::host::Error(change.param + ": outside the LV2 port's range");
            change_port_value_[k] = v;
        }
    } else if (format_ == Format::clap) {
        auto const id = u.clap->param_id(change.param);
        for (int k = 0; k < 2; ++k) {
            change_plain_[k] = u.clap->text_to_value(id, k == 0 ? change.a : change.b);
            // The CLAP display leaves the unit out; the number must be the VST 2.4 build's.
            std::string const clap_shown = u.clap->value_to_text(id, change_plain_[k]);
            // Both texts are compared as parsed numbers, so a missing unit in the CLAP text does
            // not matter but any difference in the number does.
            if (shown_number(clap_shown) != shown_number(shown[k]))
                throw zem::host::Error(change.param + ": the CLAP build shows '" + clap_shown + "', the VST 2.4 build '" +
                                       shown[k] + "'");
        }
        // The CLAP build starts at value b: the first process_changing flips flip_ to true and
        // selects a, so every block, the first included, moves the parameter.
        u.clap->send_parameter(id);
        u.clap->set_value(change_plain_[1]);
    }
}

bool Rig::send_positions() {
    // Only an LV2 rig whose build has a time port takes positions; every other rig is left as it
    // is and gets false.
    if (format_ != Format::lv2 || !instances_.front().lv2->has_time_port()) return false;
    instances_.front().lv2->set_time_events(TimeEvents::position);
    return true;
}

void Rig::apply(std::vector<Setting> const& settings) {
    // LV2 and CLAP rigs receive their settings once, as restored state, so settings between blocks
    // reach only the VST path.
    if (format_ != Format::vst) throw zem::host::Error("settings between blocks go to VST 2.4 rigs only");
    for (Unit& u : instances_)
        for (Setting const& s : settings) u.instance->set_parameter(find_param(*u.instance, s.param), s.value);
}

std::vector<std::string> Rig::param_names() {
    std::vector<std::string> names;
    zem::host::Instance& in = *instances_.front().instance;
    for (int i = 0; i < in.num_params(); ++i) names.push_back(in.param_name(i));
    return names;
}

template <class T>
void Rig::process(int frames) noexcept {
    // VST calls each instance on its own lanes, and its double path needs has_double() to be true;
    // LV2 runs only for float, so process<double> does nothing there; CLAP chooses its precision
    // from T.
    switch (format_) {
    case Format::vst:
        for (Unit& u : instances_) {
            vst::AEffect* e = u.instance->effect();
            if constexpr (std::is_same_v<T, double>)
                e->processDoubleReplacing(e, u.d.in_ptr.data(), u.d.out_ptr.data(), frames);
            else
                e->processReplacing(e, u.f.in_ptr.data(), u.f.out_ptr.data(), frames);
        }
        break;
    case Format::lv2:
        if constexpr (std::is_same_v<T, float>) instances_.front().lv2->run(static_cast<std::uint32_t>(frames));
        break;
    case Format::clap:
        instances_.front().clap->process<T>(static_cast<std::uint32_t>(frames));
        break;
    }
}

template <class T>
void Rig::process_changing(int frames) noexcept {
    // Toggling before the choice makes odd calls (1st, 3rd, ...) use value a and even calls use
    // value b.
    flip_ = !flip_;
    int const k = flip_ ? 0 : 1;
    switch (format_) {
    case Format::vst:
        for (Unit& u : instances_) {
            vst::AEffect* e = u.instance->effect();
            // Every instance of a per-side rig gets the same normalized value.
            e->setParameter(e, change_index_, change_normalized_[k]);
        }
        break;
    // The pointer is a slot in the LV2 driver's control values, which the plug-in's control port
    // is connected to, so the write takes effect on the next run.
    case Format::lv2: *change_port_ = change_port_value_[k]; break;
    case Format::clap: instances_.front().clap->set_value(change_plain_[k]); break;
    }
    process<T>(frames);
}

template <class T>
std::vector<T> const& Rig::output(int i, int c) const {
    // There are no bounds checks: i must be below instances() and c below outputs(i).
    Unit const& u = instances_[static_cast<std::size_t>(i)];
    if constexpr (std::is_same_v<T, double>)
        return u.d.out[static_cast<std::size_t>(c)];
    else
        return u.f.out[static_cast<std::size_t>(c)];
}

template <class T>
void Rig::set_input(int c, std::vector<T> const& data) {
    // One instance: its channel c. One instance per side: channel 0 of instance c.
    bool const one = instances_.size() == 1;
    // With one instance per side, c selects the instance and must be 0 or 1.
    Unit& u = instances_[one ? 0 : static_cast<std::size_t>(c)];
    auto& lane = [&]() -> auto& {
        if constexpr (std::is_same_v<T, double>)
            return u.d;
        else
            return u.f;
    }();
    std::size_t const channel = one ? static_cast<std::size_t>(c) : 0;
    // A channel the lane lacks is ignored; data shorter than the buffer overwrites only its start
    // and leaves the rest of the earlier input, and longer data is cut to the block.
    if (channel >= lane.in.size()) return;
    std::size_t const n = std::min(data.size(), lane.in[channel].size());
    std::copy_n(data.begin(), n, lane.in[channel].begin());
}

// The templates are defined in this file, so each precision is instantiated here for callers in
// other files.
template void Rig::process<float>(int) noexcept;
template void Rig::process<double>(int) noexcept;
template void Rig::process_changing<float>(int) noexcept;
template void Rig::process_changing<double>(int) noexcept;
template std::vector<float> const& Rig::output<float>(int, int) const;
template std::vector<double> const& Rig::output<double>(int, int) const;
template void Rig::set_input<float>(int, std::vector<float> const&);
template void Rig::set_input<double>(int, std::vector<double> const&);

namespace {

// A bare host for the memory figure: nothing of zem::host's per-instance
// bookkeeping is allocated while the plug-in is measured.
std::intptr_t bare_host(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    // Only the version and sample-rate queries are answered, the latter always with kRate; every
    // other request gets 0.
    switch (opcode) {
    case vst::audioMasterVersion: return vst::kVstVersion;
    case vst::audioMasterGetSampleRate: return static_cast<std::intptr_t>(kRate);
    default: return 0;
    }
}

std::int64_t heap_in_use() {
    struct mallinfo2 const m = mallinfo2();
    // Bytes in use in malloc's arenas plus bytes in blocks it mapped separately, so large
    // allocations count too.
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// Resident memory of the process that no file backs (VmRSS less the shared,
// file-backed pages: a library's code paged in is not the instance's memory).
std::int64_t resident() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        long size = 0, rss = 0, shared = 0;
        // statm reports pages as total, resident and shared; if the file cannot be read or parsed,
        // the result is 0.
        if (std::fscanf(f, "%ld %ld %ld", &size, &rss, &shared) == 3) pages = rss - shared;
        std::fclose(f);
    }
    return static_cast<std::int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

// Created, rate set, resumed, one block processed.
vst::AEffect* open_instance(zem::host::Library& library, double rate) {
    // The static buffers are allocated on the first call, which is the warm-up instance, so they
    // fall outside the measured growth; 2 inputs and 18 outputs of 512 frames are all the channels
    // this block can feed.
    static std::vector<float> in(512 * 2), out(512 * 18);
    float* ins[2] = {in.data(), in.data() + 512};
    float* outs[18];
    for (int c = 0; c < 18; ++c) outs[c] = out.data() + 512 * c;
    vst::AEffect* e = library.entry()(&bare_host);
    if (!e) return nullptr;
    e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    e->dispatcher(e, vst::effSetBlockSize, 0, 512, nullptr, 0.0f);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    // A plug-in with more channels than the buffers hold is opened but not processed.
    if (e->numInputs <= 2 && e->numOutputs <= 18) e->processReplacing(e, ins, outs, 512);
    return e;
}

void close_instance(vst::AEffect* e) {
    // Suspended before closing, as a host does.
    e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace

std::int64_t instance_memory_bytes(std::string const& path, double rate) {
    try {
        auto library = zem::host::Library::open(path);
        // The first instance may set up process-wide things once (locale, tables).
        vst::AEffect* const first = open_instance(*library, rate);
        // Null from the entry point means no instance could be made, so there is nothing to
        // measure.
        if (!first) return -1;
        close_instance(first);
        constexpr int count = 8;
        std::vector<vst::AEffect*> held;
        // The baseline is taken after the warm-up instance is closed, so only what the held
        // instances add counts.
        std::int64_t const heap_before = heap_in_use();
        std::int64_t const resident_before = resident();
        for (int k = 0; k < count; ++k)
            if (vst::AEffect* e = open_instance(*library, rate)) held.push_back(e);
        std::int64_t const heap = heap_in_use() - heap_before;
        std::int64_t const mapped = resident() - resident_before;
        // Instances are closed only after both figures are read.
        for (vst::AEffect* e : held) close_instance(e);
        if (held.empty()) return -1;
        // The larger growth is divided over the instances actually made: for example, 800000 heap
        // bytes and 1200000 resident bytes over 8 instances give 150000.
        return std::max(heap, mapped) / static_cast<std::int64_t>(held.size());
    } catch (zem::host::Error const&) {
        // Only zem::host::Error, such as a library that will not open, gives -1 here.
        return -1;
    }
}

}  // namespace zem::bench
