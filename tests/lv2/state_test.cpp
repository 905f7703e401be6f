// The LV2 state is the VST 2.4 build's bank chunk and the current program: a
// setting moves between the formats through it, a bad state changes nothing,
// and the host's out-of-date port values never overwrite a restored state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>

#include "cross.hpp"
#include "lv2_host.hpp"

namespace {

using namespace zem::test;
using Bytes = std::vector<std::uint8_t>;

constexpr double rate = 48000.0;

void apply(zem::host::Instance& vst, std::vector<std::string> const& settings) {
    for (auto const& s : cross::parse_settings(settings)) cross::set_vst(vst, s);
}
void apply(lv2::Plugin& plugin, std::vector<std::string> const& settings) {
    for (auto const& s : cross::parse_settings(settings)) cross::set_lv2(plugin, s);
}

std::unique_ptr<zem::host::Instance> vst_instance(std::string const& name) {
    auto vst = std::make_unique<zem::host::Instance>(cross::vst_path(name));
    vst->set_sample_rate(static_cast<float>(rate));
    return vst;
}

// A VST 2.4 bank with settings in two programs and a renamed slot, left on `current`.
Bytes vst_bank(std::string const& name, std::vector<std::string> const& settings, int current) {
    auto vst = vst_instance(name);
    vst->set_program(1);
    apply(*vst, settings);
    vst->set_program_name("Moved over");
    vst->set_program(current);
    apply(*vst, {settings.front()});
    return vst->get_chunk(false);
}

struct Example {
    std::string plugin;
    std::vector<std::string> settings;
};
std::vector<Example> const examples{
    // With Delay Link on, the right delay's port holds the linked value too: an
    // LV2 host's port wins over a value the plug-in moved itself (PortsSetTogether).
    {"Echolane", {"Delay Link=On", "Delay Factor L=0.37", "Delay Factor R=0.37", "Feedback=-9", "Mod Rate=0.6",
                  "Ping Pong=Left In"}},
    {"Stereokit", {"Delay L=-20", "Delay R=-20", "Width=30", "Invert R=On"}},
    {"Slopecut", {"Type=HP", "Order=24dB", "Cutoff=400"}},
    {"Bandfork", {"Splite Freq 1=250", "Splite Freq 2=2500"}},
};

class StateAcrossFormats : public ::testing::TestWithParam<Example> {};

// VST 2.4 chunk in, LV2 state out: the very bytes, the program, and the sound.
TEST_P(StateAcrossFormats, AVst2BankRestoresIntoLv2AndSavesWhatTheVst2BuildSaves) {
    Example const& e = GetParam();
    Bytes const bank = vst_bank(e.plugin, e.settings, 2);

    lv2::Plugin plugin{e.plugin, rate};
    ASSERT_EQ(plugin.restore(plugin.make_state(bank, 2)), LV2_STATE_SUCCESS);
    lv2::State saved;
    ASSERT_EQ(plugin.save(saved), LV2_STATE_SUCCESS);
    EXPECT_EQ(plugin.program(saved), 2);
    EXPECT_EQ(cross::chunk_contents(plugin.bank(saved)), cross::chunk_contents(bank));

    // The very bytes the VST 2.4 build writes after loading the same bank.
    auto vst = vst_instance(e.plugin);
    ASSERT_EQ(vst->set_chunk(bank, false), 0);
    vst->set_program(2);
    EXPECT_EQ(plugin.bank(saved), vst->get_chunk(false));
    auto const input = cross::test_signal(12000);
    plugin.activate();
    EXPECT_EQ(cross::first_difference(lv2::render(plugin, input, 256), cross::render_vst(*vst, input, 256)), "");
}

// LV2 state out, VST 2.4 chunk in: the VST 2.4 build holds what the LV2 one saved.
TEST_P(StateAcrossFormats, AnLv2StateLoadsIntoTheVst2Build) {
    Example const& e = GetParam();
    lv2::Plugin plugin{e.plugin, rate};
    apply(plugin, e.settings);
    plugin.run(0);
    lv2::State saved;
    ASSERT_EQ(plugin.save(saved), LV2_STATE_SUCCESS);

    auto vst = vst_instance(e.plugin);
    vst->set_chunk(plugin.bank(saved), false);
    vst->set_program(*plugin.program(saved));
    EXPECT_EQ(cross::chunk_contents(vst->get_chunk(false)), cross::chunk_contents(plugin.bank(saved)));

    auto reference = vst_instance(e.plugin);
    apply(*reference, e.settings);
    EXPECT_EQ(plugin.bank(saved), reference->get_chunk(false));
}

// Within LV2: a second instance restored from the first saves the same state.
TEST_P(StateAcrossFormats, Lv2StateRestoresIntoAnotherLv2Instance) {
    Example const& e = GetParam();
    lv2::Plugin first{e.plugin, rate};
    apply(first, e.settings);
    first.activate();
    lv2::render(first, cross::test_signal(2000), 128);
    lv2::State saved;
    ASSERT_EQ(first.save(saved), LV2_STATE_SUCCESS);

    lv2::Plugin second{e.plugin, rate};
    ASSERT_EQ(second.restore(saved), LV2_STATE_SUCCESS);
    lv2::State again;
    ASSERT_EQ(second.save(again), LV2_STATE_SUCCESS);
    EXPECT_EQ(cross::chunk_contents(second.bank(again)), cross::chunk_contents(first.bank(saved)));
    EXPECT_EQ(second.program(again), first.program(saved));
    for (auto const& [key, property] : again) EXPECT_EQ(property.flags, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

INSTANTIATE_TEST_SUITE_P(Plugins, StateAcrossFormats, ::testing::ValuesIn(examples),
                         [](auto const& case_info) { return case_info.param.plugin; });

// ---- Ports a host sets together ----

// An LV2 host cannot see a linked right delay follow the left one, so its
// port keeps what the host last wrote there; at the next run that port decides
// again, and the plug-in ends where the host's controls say. A preset that
// switches the link off and moves the left delay at once leaves the right delay
// at the preset's value (its port's default), as a VST 2.4 host writing every
// parameter of the preset would have it.
struct UnlinkCase {
    std::string plugin;
    std::vector<std::string> preset;
};
class PortsSetTogether : public ::testing::TestWithParam<UnlinkCase> {};

TEST_P(PortsSetTogether, AnUnlinkingPresetLeavesTheRightDelayWhereItSays) {
    UnlinkCase const& c = GetParam();
    lv2::Plugin plugin{c.plugin, rate};
    apply(plugin, c.preset);
    plugin.run(0);
    lv2::State saved;
    ASSERT_EQ(plugin.save(saved), LV2_STATE_SUCCESS);
    auto vst = vst_instance(c.plugin);
    apply(*vst, c.preset);
    EXPECT_EQ(cross::chunk_contents(plugin.bank(saved)), cross::chunk_contents(vst->get_chunk(false)));
}

INSTANTIATE_TEST_SUITE_P(Linked, PortsSetTogether,
                         ::testing::Values(UnlinkCase{"Stereokit", {"Delay Link=Off", "Delay L=-1", "Delay R=0"}},
                                           UnlinkCase{"Stereokit", {"Delay L=-1", "Delay R=0"}},
                                           UnlinkCase{"Echolane", {"Delay Link=On", "Delay Factor L=2", "Delay Factor R=1"}},
                                           UnlinkCase{"Echolane", {"Delay Link=Off", "Delay Factor L=2"}}),
                         [](auto const& test) { return test.param.plugin + std::to_string(test.index); });

// ---- What a restore refuses, and what it takes ----

class Lv2State : public ::testing::Test {
protected:
    lv2::Plugin plugin{"Echolane", rate};
    Bytes good = vst_bank("Echolane", {"Delay Factor L=2", "Feedback=-6"}, 3);

    void SetUp() override {
        apply(plugin, {"Feedback=-20", "Wet=-3"});
        plugin.run(0);
        ASSERT_EQ(plugin.save(before), LV2_STATE_SUCCESS);
    }
    lv2::State now() {
        lv2::State s;
        EXPECT_EQ(plugin.save(s), LV2_STATE_SUCCESS);
        return s;
    }
    lv2::State before;
};

struct BadChunk {
    std::string what;
    Bytes (*make)(Bytes const& good);
};
class Lv2StateRefuses : public Lv2State, public ::testing::WithParamInterface<BadChunk> {};

// A malformed bank is refused whole: nothing changes, program included.
TEST_P(Lv2StateRefuses, AMalformedBankAndChangesNothing) {
    Bytes const bad = GetParam().make(good);
    EXPECT_NE(plugin.restore(plugin.make_state(bad, 3)), LV2_STATE_SUCCESS);
    lv2::State const after = now();
    EXPECT_EQ(plugin.bank(after), plugin.bank(before));
    EXPECT_EQ(plugin.program(after), plugin.program(before));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lv2StateRefuses,
    ::testing::Values(BadChunk{"Truncated", [](Bytes const& g) { return Bytes(g.begin(), g.end() - 1); }},
                      BadChunk{"HalfOfIt", [](Bytes const& g) { return Bytes(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(g.size() / 2)); }},
                      BadChunk{"HeaderOnly", [](Bytes const& g) { return Bytes(g.begin(), g.begin() + 16); }},
                      BadChunk{"AnotherPlugin", [](Bytes const&) { return vst_bank("Slopecut", {"Cutoff=400"}, 0); }},
                      BadChunk{"TrailingRecord",
                               [](Bytes const& g) {
                                   // One program record more than the bank has slots.
                                   Bytes b(g.begin(), g.end() - 1);
                                   Bytes const record{0x03, 'x', 0, 0};
                                   b.insert(b.end(), record.begin(), record.end());
                                   b.push_back(0);
                                   return b;
                               }},
                      BadChunk{"UnknownKey",
                               [](Bytes const& g) {
                                   Bytes b = g;
                                   // The first program's first value: key 0 becomes 3, which no parameter has.
                                   std::size_t const key = 16 + 1 + std::strlen("<empty>") + 1 + 1;
                                   b[key] = 3;
                                   return b;
                               }}),
    [](auto const& case_info) { return case_info.param.what; });

TEST_F(Lv2State, ABankOfAnotherTypeIsRefused) {
    lv2::State s = plugin.make_state(good, 3);
    s.begin()->second.type = plugin.urids().map(LV2_ATOM__String);
    EXPECT_NE(plugin.restore(s), LV2_STATE_SUCCESS);
    EXPECT_EQ(plugin.bank(now()), plugin.bank(before));
}

// Without the bank the state is not ours to read: nothing changes, and the
// ports still act (a preset of port values applies through them).
TEST_F(Lv2State, AStateWithoutTheBankChangesNothingAndPortsStillApply) {
    EXPECT_EQ(plugin.restore({}), LV2_STATE_ERR_NO_PROPERTY);
    EXPECT_EQ(plugin.bank(now()), plugin.bank(before));
    apply(plugin, {"Feedback=-30"});
    plugin.run(0);
    auto reference = vst_instance("Echolane");
    apply(*reference, {"Feedback=-20", "Wet=-3", "Feedback=-30"});
    EXPECT_EQ(plugin.bank(now()), reference->get_chunk(false));
}

struct ProgramCase {
    std::string what;
    std::optional<std::int32_t> program;  // nothing: the property is missing
    std::int32_t expected;
};
class Lv2StateProgram : public Lv2State, public ::testing::WithParamInterface<ProgramCase> {};

// The bank loads, then the saved program is selected when it names one; a
// state without a program index restores program 0.
TEST_P(Lv2StateProgram, SelectsTheSavedProgramWhenItIsOne) {
    ASSERT_EQ(plugin.restore(plugin.make_state(good, 5)), LV2_STATE_SUCCESS);
    ASSERT_EQ(plugin.restore(plugin.make_state(good, GetParam().program)), LV2_STATE_SUCCESS);
    lv2::State const after = now();
    EXPECT_EQ(plugin.program(after), GetParam().expected);
    auto vst = vst_instance("Echolane");
    vst->set_chunk(good, false);
    vst->set_program(GetParam().expected);
    EXPECT_EQ(plugin.bank(after), vst->get_chunk(false));
}

INSTANTIATE_TEST_SUITE_P(Table, Lv2StateProgram,
                         ::testing::Values(ProgramCase{"Saved", 3, 3}, ProgramCase{"Same", 5, 5},
                                           ProgramCase{"Last", 15, 15}, ProgramCase{"Missing", std::nullopt, 0},
                                           ProgramCase{"PastTheEnd", 16, 5}, ProgramCase{"Negative", -1, 5}),
                         [](auto const& case_info) { return case_info.param.what; });

// After a restore the host's ports still hold what they held; the next run
// takes them as they are, and only a port the host moves afterwards applies.
TEST_F(Lv2State, PortsTheHostLeftAloneDoNotOverwriteARestoredState) {
    ASSERT_EQ(plugin.restore(plugin.make_state(good, 3)), LV2_STATE_SUCCESS);
    plugin.activate();
    lv2::render(plugin, cross::test_signal(1000), 100);
    auto vst = vst_instance("Echolane");
    vst->set_chunk(good, false);
    vst->set_program(3);
    EXPECT_EQ(plugin.bank(now()), vst->get_chunk(false));

    apply(plugin, {"Mod Depth=40"});
    plugin.run(0);
    apply(*vst, {"Mod Depth=40"});
    EXPECT_EQ(plugin.bank(now()), vst->get_chunk(false));
}

// A host without urid:map has no types to store under: saving fails cleanly
// and the plug-in still plays.
TEST(Lv2StateWithoutMap, SaveFailsCleanlyAndThePluginStillPlays) {
    lv2::Plugin plugin{"Softedge", rate, lv2::Features{false}};
    ASSERT_TRUE(plugin.instantiated());
    lv2::State s;
    EXPECT_EQ(plugin.save(s), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_TRUE(s.empty());
    EXPECT_NE(plugin.restore(plugin.make_state(vst_bank("Softedge", {"Gain=6"}, 0), 0)), LV2_STATE_SUCCESS);
    apply(plugin, {"Gain=6"});
    auto vst = vst_instance("Softedge");
    apply(*vst, {"Gain=6"});
    auto const input = cross::test_signal(4000);
    plugin.activate();
    EXPECT_EQ(cross::first_difference(lv2::render(plugin, input, 64), cross::render_vst(*vst, input, 64)), "");
}

}  // namespace
