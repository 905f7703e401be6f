// What an LV2 host sees of every library: its one export, the latency port,
// the tempo from time:Position, and hosts that do less than they should or
// something odd: no features at all, an unconnected or misconnected time port,
// shared buffers, empty runs, a run before activate, rates out of range.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include <lv2/atom/atom.h>

#include "cross.hpp"
#include "lv2_host.hpp"
#include "zem/test/plugins.hpp"
#include "zem/test/allocations.hpp"

namespace {

using namespace zem::test;
using lv2::Audio;

constexpr double rate = 48000.0;

Audio vst_render(std::string const& name, std::vector<std::string> const& settings, std::optional<double> tempo,
                 Audio const& input, int block) {
    zem::host::Instance vst{cross::vst_path(name)};
    vst.set_sample_rate(static_cast<float>(rate));
    vst.host().set_tempo(tempo);
    for (auto const& s : cross::parse_settings(settings)) cross::set_vst(vst, s);
    return cross::render_vst(vst, input, block);
}

void apply(lv2::Plugin& plugin, std::vector<std::string> const& settings) {
    for (auto const& s : cross::parse_settings(settings)) cross::set_lv2(plugin, s);
}

// The library loaded directly, as a host that does without lilv.
class Library {
public:
    explicit Library(std::string const& name) : handle_(dlopen(lv2::library_path(name).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        auto const entry = reinterpret_cast<LV2_Descriptor const* (*)(std::uint32_t)>(dlsym(handle_, "lv2_descriptor"));
        if (entry) {
            descriptor_ = entry(0);
            second_ = entry(1);
        }
    }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;
    LV2_Descriptor const* descriptor() const { return descriptor_; }
    LV2_Descriptor const* second() const { return second_; }

private:
    void* handle_;
    LV2_Descriptor const* descriptor_ = nullptr;
    LV2_Descriptor const* second_ = nullptr;
};

// ---- Every library ----

class EveryLibrary : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryLibrary, ExportsOnlyLv2Descriptor) {
    std::set<std::string> const allowed{"lv2_descriptor", "_init", "_fini", "_edata", "_end", "__bss_start"};
    std::string const command = "nm -D --defined-only '" + lv2::library_path(GetParam()) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    int descriptors = 0;
    int symbols = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        ++symbols;
        EXPECT_TRUE(allowed.count(name)) << GetParam() << " exports " << name;
        EXPECT_NE(type, "u") << GetParam() << ": GNU unique symbol " << name;
        descriptors += name == "lv2_descriptor";
    }
    pclose(pipe);
    EXPECT_GT(symbols, 0);
    EXPECT_EQ(descriptors, 1);
}

TEST_P(EveryLibrary, DescribesOnePluginUnderItsUri) {
    Library library{GetParam()};
    ASSERT_NE(library.descriptor(), nullptr);
    EXPECT_STREQ(library.descriptor()->URI, lv2::plugin_uri(GetParam()).c_str());
    EXPECT_EQ(library.second(), nullptr);
    EXPECT_EQ(library.descriptor()->extension_data(nullptr), nullptr);
    EXPECT_EQ(library.descriptor()->extension_data("urn:example:nothing"), nullptr);
    EXPECT_NE(library.descriptor()->extension_data(LV2_STATE__interface), nullptr);
}

// The ports the Turtle declares are the VST 2.4 build's channels and parameters,
// in its order, with the latency and time ports where the plug-in has them.
TEST_P(EveryLibrary, PortsFollowTheVst2BuildsParameters) {
    zem::host::Instance vst{cross::vst_path(GetParam())};
    lv2::Plugin plugin{GetParam(), rate};
    EXPECT_EQ(plugin.num_audio_inputs(), vst.num_inputs());
    EXPECT_EQ(plugin.num_audio_outputs(), vst.num_outputs());
    ASSERT_EQ(static_cast<int>(plugin.num_controls()), vst.num_params());
    std::set<std::string> symbols;
    for (auto const& port : plugin.ports()) EXPECT_TRUE(symbols.insert(port.symbol).second) << port.symbol;
    for (int i = 0; i < vst.num_params(); ++i) {
        lv2::PortInfo const& port = plugin.control_info(static_cast<std::size_t>(i));
        EXPECT_EQ(port.name, vst.param_name(i));
        EXPECT_EQ(port.index, static_cast<std::uint32_t>(plugin.num_audio_inputs() + plugin.num_audio_outputs() + i));
    }
    bool const has_latency = plugin.latency().has_value();
    EXPECT_EQ(has_latency, GetParam() == "Stereokit");
    EXPECT_EQ(plugin.time_port().has_value(), GetParam() == "Echolane");
    if (auto const t = plugin.time_port()) {
        EXPECT_TRUE(plugin.ports()[*t].optional);
    }
}

// Rates outside the accepted range give no instance; its ends give one.
TEST_P(EveryLibrary, InstantiatesOnlyAtAcceptedRates) {
    Library library{GetParam()};
    LV2_Descriptor const* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    for (double r : {0.0, -48000.0, 999.9, 768000.5, 1e12, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        LV2_Handle h = d->instantiate(d, r, "", nullptr);
        EXPECT_EQ(h, nullptr) << r;
        if (h) d->cleanup(h);
    }
    for (double r : {1000.0, 768000.0}) {
        LV2_Handle h = d->instantiate(d, r, "", nullptr);
        EXPECT_NE(h, nullptr) << r;
        if (h) d->cleanup(h);
    }
}

// A host passing no features at all (a null list) gets a working plug-in:
// the same bits as the VST 2.4 build without time information.
TEST_P(EveryLibrary, WorksForAHostWithNoFeaturesAtAll) {
    Library library{GetParam()};
    LV2_Descriptor const* d = library.descriptor();
    LV2_Handle h = d->instantiate(d, rate, "", nullptr);
    ASSERT_NE(h, nullptr);
    lv2::Plugin ports{GetParam(), rate};  // for the port list and its defaults
    std::vector<float> values;
    for (auto const& p : ports.ports()) values.push_back(p.default_value);
    for (auto const& p : ports.ports()) {
        if (p.kind == lv2::PortKind::control_in || p.kind == lv2::PortKind::control_out) {
            d->connect_port(h, p.index, &values[p.index]);
        }
    }
    d->connect_port(h, 99, &values[0]);  // no such port: ignored

    auto const input = cross::test_signal(6000);
    Audio out(static_cast<std::size_t>(ports.num_audio_outputs()), std::vector<float>(input[0].size()));
    Audio in = input;
    d->activate(h);
    for (std::size_t done = 0; done < input[0].size(); done += 500) {
        for (std::uint32_t c = 0; c < 2; ++c) d->connect_port(h, c, in[c].data() + done);
        for (std::size_t c = 0; c < out.size(); ++c) d->connect_port(h, static_cast<std::uint32_t>(2 + c), out[c].data() + done);
        d->run(h, 500);
    }
    d->deactivate(h);
    d->cleanup(h);
    EXPECT_EQ(cross::first_difference(out, vst_render(GetParam(), {}, std::nullopt, input, 500)), "");
}

// Input and output sharing buffers: the same bits as separate buffers.
TEST_P(EveryLibrary, SharedInputAndOutputBuffersRenderTheSame) {
    auto const input = cross::test_signal(8100);  // whole blocks of 300
    lv2::Plugin separate{GetParam(), rate};
    separate.activate();
    Audio const expected = lv2::render(separate, input, 300);

    lv2::Plugin shared{GetParam(), rate};
    shared.activate();
    std::size_t const outs = static_cast<std::size_t>(shared.num_audio_outputs());
    Audio buffers(outs, std::vector<float>(input[0].size()));
    buffers[0] = input[0];
    buffers[1] = input[1];
    for (std::size_t done = 0; done < input[0].size(); done += 300) {
        float* ins[2] = {buffers[0].data() + done, buffers[1].data() + done};
        std::vector<float*> outp;
        for (auto& b : buffers) outp.push_back(b.data() + done);
        shared.run(ins, outp.data(), 300);
    }
    EXPECT_EQ(cross::first_difference(buffers, expected), "");
}

// Runs of 0 frames between blocks, and before the first, act as the VST 2.4
// build's empty processing calls (Choralis renormalises its oscillators on
// every call, so they are not nothing); a run before activate processes as the
// VST 2.4 build does before its first resume.
TEST_P(EveryLibrary, EmptyRunsAndARunBeforeActivateActAsInTheVst2Build) {
    auto const input = cross::test_signal(6000);
    std::size_t const block = 250;

    zem::host::Instance vst{cross::vst_path(GetParam())};
    vst.set_sample_rate(static_cast<float>(rate));
    lv2::Plugin plugin{GetParam(), rate};
    std::size_t const outputs = static_cast<std::size_t>(plugin.num_audio_outputs());
    Audio in = input;
    Audio expected(outputs, std::vector<float>(input[0].size()));
    Audio out = expected;
    for (std::size_t done = 0; done < input[0].size(); done += block) {
        float* ins[2] = {in[0].data() + done, in[1].data() + done};
        std::vector<float*> vst_out;
        std::vector<float*> lv2_out;
        for (std::size_t c = 0; c < outputs; ++c) {
            vst_out.push_back(expected[c].data() + done);
            lv2_out.push_back(out[c].data() + done);
        }
        for (std::uint32_t frames : {0u, static_cast<std::uint32_t>(block), 0u}) {
            vst.process(ins, vst_out.data(), static_cast<int>(frames));
            plugin.run(ins, lv2_out.data(), frames);
        }
    }
    EXPECT_EQ(cross::first_difference(out, expected), "");
}

// Audio ports left unconnected: run() does nothing with audio, and still takes
// the host's controls.
TEST_P(EveryLibrary, UnconnectedAudioPortsAreNoCrash) {
    lv2::Plugin plugin{GetParam(), rate};
    plugin.activate();
    // The last control: no other follows it (Delay L moves a linked Delay R).
    std::size_t const last = plugin.num_controls() - 1;
    plugin.set_control(last, plugin.control_info(last).maximum);
    plugin.run(512);
    lv2::State s;
    ASSERT_EQ(plugin.save(s), LV2_STATE_SUCCESS);
    zem::host::Instance vst{cross::vst_path(GetParam())};
    vst.set_parameter(static_cast<int>(last), 1.0f);
    EXPECT_EQ(plugin.bank(s), vst.get_chunk(false));
}

// Controls changing every block and a position in every sequence: run() makes
// no heap allocation.
TEST_P(EveryLibrary, RunAllocatesNothing) {
    if (!allocation_counting_available()) GTEST_SKIP() << "allocation counting is off in this build";
    lv2::Plugin plugin{GetParam(), rate};
    plugin.activate();
    auto input = cross::test_signal(512);
    Audio out(static_cast<std::size_t>(plugin.num_audio_outputs()), std::vector<float>(512));
    float* ins[2] = {input[0].data(), input[1].data()};
    std::vector<float*> outp;
    for (auto& b : out) outp.push_back(b.data());
    std::uint64_t count = 0;
    for (int block = 0; block < 40; ++block) {
        for (std::size_t k = 0; k < plugin.num_controls(); ++k) {
            auto const& p = plugin.control_info(k);
            float const t = static_cast<float>((block * 7 + static_cast<int>(k) * 3) % 11) / 10.0f;
            plugin.set_control(k, p.minimum + t * (p.maximum - p.minimum) + 0.0123f);
        }
        plugin.clear_events();
        plugin.send_position(90.0 + block);
        CountAllocations scope;
        plugin.run(ins, outp.data(), 512);
        count += scope.count();
    }
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Suite, EveryLibrary, ::testing::ValuesIn(built_plugins()), plugin_test_name);

// ---- Latency ----

struct LatencyCase {
    std::vector<std::string> settings;
    float frames;  // at 48 kHz
};
class Latency : public ::testing::TestWithParam<LatencyCase> {};

// Negative delays become the latency the port reports, as the VST 2.4 build's
// initialDelay; moving the port back takes it away at the next run.
TEST_P(Latency, ThePortReportsTheNegativeDelay) {
    lv2::Plugin plugin{"Stereokit", rate};
    plugin.activate();
    EXPECT_EQ(plugin.latency(), 0.0f);
    apply(plugin, GetParam().settings);
    plugin.run(0);
    EXPECT_EQ(plugin.latency(), GetParam().frames);

    zem::host::Instance vst{cross::vst_path("Stereokit")};
    vst.set_sample_rate(static_cast<float>(rate));
    for (auto const& s : cross::parse_settings(GetParam().settings)) cross::set_vst(vst, s);
    EXPECT_EQ(static_cast<float>(vst.initial_delay()), GetParam().frames);

    apply(plugin, {"Delay Link=Off", "Delay L=0", "Delay R=0"});
    plugin.run(0);
    EXPECT_EQ(plugin.latency(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, Latency,
                         ::testing::Values(LatencyCase{{"Delay L=-20"}, 960.0f},
                                           LatencyCase{{"Delay Link=Off", "Delay L=-20", "Delay R=-30"}, 1440.0f},
                                           LatencyCase{{"Delay Link=Off", "Delay R=-0.5"}, 24.0f},
                                           LatencyCase{{"Delay L=5"}, 0.0f}));

// ---- Tempo from time:Position ----

constexpr std::size_t impulse_at = 24000;  // after the first glide has settled

// An impulse through Echolane at one eighth note per echo, wet only: where the
// echo lands tells the tempo it used.
class Tempo : public ::testing::Test {
protected:
    std::vector<std::string> const settings{"Delay Base=1/8 note", "Dry=-oo", "Feedback=-oo"};
    Audio impulse() const {
        Audio in(2, std::vector<float>(48000));
        in[0][impulse_at] = in[1][impulse_at] = 1.0f;
        return in;
    }
    static std::size_t echo(Audio const& out) {
        std::size_t best = 0;
        for (std::size_t f = 0; f < out[0].size(); ++f)
            if (std::fabs(out[0][f]) > std::fabs(out[0][best])) best = f;
        return best - impulse_at;
    }
};

struct NumberCase {
    lv2::Plugin::Number type;
    char const* what;
};
class TempoTypes : public Tempo, public ::testing::WithParamInterface<NumberCase> {};

// The tempo arrives as a float, double, int or long; one position is enough.
TEST_P(TempoTypes, APositionSetsTheTempoAsTheVst2HostsDoes) {
    lv2::Plugin plugin{"Echolane", rate};
    apply(plugin, settings);
    plugin.send_position(120.0, GetParam().type);
    plugin.activate();
    Audio const out = lv2::render(plugin, impulse(), 512);
    EXPECT_NEAR(static_cast<double>(echo(out)), 12000.0, 1.0);  // 30 / 120 s
    EXPECT_EQ(cross::first_difference(out, vst_render("Echolane", settings, 120.0, impulse(), 512)), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TempoTypes,
                         ::testing::Values(NumberCase{lv2::Plugin::Number::float32, "Float"},
                                           NumberCase{lv2::Plugin::Number::float64, "Double"},
                                           NumberCase{lv2::Plugin::Number::int32, "Int"},
                                           NumberCase{lv2::Plugin::Number::int64, "Long"}),
                         [](auto const& case_info) { return std::string(case_info.param.what); });

TEST_F(Tempo, NoPositionIsNoTimeInformation) {
    lv2::Plugin plugin{"Echolane", rate};
    apply(plugin, settings);
    plugin.activate();
    Audio const out = lv2::render(plugin, impulse(), 512);
    EXPECT_NEAR(static_cast<double>(echo(out)), 4800.0, 1.0);  // 100 ms
    EXPECT_EQ(cross::first_difference(out, vst_render("Echolane", settings, std::nullopt, impulse(), 512)), "");
}

TEST_F(Tempo, TheLastPositionOfASequenceCounts) {
    lv2::Plugin plugin{"Echolane", rate};
    apply(plugin, settings);
    plugin.send_position(90.0);
    plugin.send_position(std::nullopt);  // a position without a tempo changes nothing
    plugin.send_position(96.0, lv2::Plugin::Number::float64);
    plugin.send_position(std::nullopt);
    plugin.activate();
    EXPECT_NEAR(static_cast<double>(echo(lv2::render(plugin, impulse(), 512))), 15000.0, 1.0);  // 30 / 96 s
}

// The tempo as a host reports it: 0 takes the 4-second cap, a negative one
// counts as none; as in the VST 2.4 build.
TEST_F(Tempo, OddTempiActAsInTheVst2Build) {
    for (double bpm : {0.0, -120.0, 1e9}) {
        lv2::Plugin plugin{"Echolane", rate};
        apply(plugin, settings);
        plugin.send_position(bpm, lv2::Plugin::Number::float64);
        plugin.activate();
        EXPECT_EQ(cross::first_difference(lv2::render(plugin, impulse(), 512),
                                          vst_render("Echolane", settings, bpm, impulse(), 512)),
                  "")
            << bpm;
    }
}

// The time port left unconnected, or connected to a float as a host that knows
// only control ports would: no tempo, no crash, and no read past the float (a
// sanitizer build sees the float alone on the heap).
TEST_F(Tempo, AnUnconnectedOrMisconnectedTimePortIsNoTimeInformation) {
    Audio const expected = vst_render("Echolane", settings, std::nullopt, impulse(), 512);
    for (float value : {-1.0f, 0.0f, 1.0f, 120.0f, 1e-30f, std::nanf("")}) {
        lv2::Plugin plugin{"Echolane", rate};
        apply(plugin, settings);
        auto const control = std::make_unique<float>(value);
        plugin.connect(*plugin.time_port(), control.get());
        plugin.activate();
        EXPECT_EQ(cross::first_difference(lv2::render(plugin, impulse(), 512), expected), "") << value;
    }
    lv2::Plugin plugin{"Echolane", rate};
    apply(plugin, settings);
    plugin.connect(*plugin.time_port(), nullptr);
    plugin.activate();
    EXPECT_EQ(cross::first_difference(lv2::render(plugin, impulse(), 512), expected), "");
}

}  // namespace
