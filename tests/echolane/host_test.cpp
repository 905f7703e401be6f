// What a host sees of Echolane: the parameter table and its texts, Delay Link's
// report, identifiers in chunks, the host calls made while processing, and a
// processing path that never allocates.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rig.hpp"
#include "zem/test/allocations.hpp"
#include "zem/test/signal.hpp"

namespace echolane_test {
namespace {

using zem::host::CallbackRecord;

TEST(EcholaneRecord, IdentityAndParameterTable) {
    Rig rig;
    auto& inst = rig.inst;
    EXPECT_EQ(inst.effect_name(), "Echolane");
    EXPECT_EQ(inst.product_string(), "Echolane");
    EXPECT_EQ(inst.vendor_string(), "Kelderwick Engineering");
    EXPECT_EQ(static_cast<std::uint32_t>(inst.unique_id()), 0xB493FA03u);
    EXPECT_EQ(inst.num_params(), 16);
    EXPECT_EQ(inst.num_programs(), 16);
    EXPECT_EQ(inst.num_inputs(), 2);
    EXPECT_EQ(inst.num_outputs(), 2);
    EXPECT_EQ(inst.flags(), 0x1030);

    struct Row {
        char const* name;
        char const* label;
        char const* display;
    };
    Row const rows[] = {
        {"Delay Base", "", "100ms"}, {"Delay Factor L", "x", "1.000"}, {"Delay Factor R", "x", "1.000"},
        {"Delay Link", "", "Off"},   {"Feedback", "dB", "-oo"},        {"Low Cut", "Hz", "<off>"},
        {"High Cut", "Hz", "<off>"}, {"Mod Depth", "%", "0.0"},        {"Mod Wave", "", "Triangle"},
        {"Mod Rate", "Hz", "1.00"},  {"Mod Stereo", "", "Off"},        {"Input", "", "Stereo"},
        {"Ping Pong", "", "Off"},    {"Width", "%", "100.0"},          {"Dry", "dB", "0.0"},
        {"Wet", "dB", "0.0"},
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(inst.param_name(i), rows[i].name) << i;
        EXPECT_EQ(inst.param_label(i), rows[i].label) << i;
        EXPECT_EQ(inst.param_display(i), rows[i].display) << i;
    }
}

// The "-oo" and "<off>" texts mark exactly where processing leaves the path out.
TEST(EcholaneRecord, DisplaysAtTheEndsOfTravel) {
    struct Case {
        int index;
        float n;
        char const* display;
    };
    Case const cases[] = {
        {kFeedback, 0.0f, "-oo"},      {kFeedback, 0.0009f, "-oo"},   {kFeedback, 0.5f, "-6.0"},
        {kFeedback, 1.0f, "0.0"},      {kLowCut, 0.0005f, "<off>"},   {kLowCut, 0.002f, "20.2"},
        {kLowCut, 1.0f, "2000.0"},     {kHighCut, 0.9995f, "<off>"},  {kHighCut, 0.998f, "19816.6"},
        {kHighCut, 0.0f, "200.0"},     {kDry, 0.0f, "-oo"},           {kWet, 1.0f, "12.0"},
        {kBase, 1.0f, "1/8 note"},     {kPingPong, 1.0f, "L+R In"},   {kInput, 0.5f, "Stereo Inv"},
        {kModWave, 1.0f, "Sine"},      {kFactorL, 1.0f, "8.000"},     {kModRate, 0.0f, "0.10"},
    };
    Rig rig;
    for (Case const& c : cases) {
        rig.inst.set_parameter(c.index, c.n);
        EXPECT_EQ(rig.inst.param_display(c.index), c.display) << c.index << " at " << c.n;
    }
}

// ---------------------------------------------------------------------------
// Delay Link.

TEST(EcholaneLink, FactorLChangeReachesHostOnceAsFactorR) {
    Rig rig;
    rig.set_switch(kLink, true);
    rig.inst.host().clear_calls();

    rig.inst.set_parameter(kFactorL, 0.75f);
    float const r = rig.inst.get_parameter(kFactorR);
    EXPECT_EQ(r, rig.inst.get_parameter(kFactorL));
    std::vector<CallbackRecord> const calls(rig.inst.host().calls().begin(), rig.inst.host().calls().end());
    EXPECT_EQ(calls, (std::vector<CallbackRecord>{{zem::vst::audioMasterAutomate, 2, 0, r}}));

    rig.inst.host().clear_calls();
    rig.set(kFactorL, "2.5");
    EXPECT_EQ(rig.inst.param_display(kFactorR), "2.500");
    EXPECT_EQ(rig.inst.host().count(zem::vst::audioMasterAutomate), 1u);
}

TEST(EcholaneLink, SwitchingOnCopiesFactorLAtOnce) {
    Rig rig;
    rig.set(kFactorL, "2");
    rig.set(kFactorR, "0.5");
    rig.inst.host().clear_calls();
    rig.set_switch(kLink, true);
    EXPECT_EQ(rig.inst.param_display(kFactorR), "2.000");
    std::vector<CallbackRecord> const calls(rig.inst.host().calls().begin(), rig.inst.host().calls().end());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, zem::vst::audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 2);
}

TEST(EcholaneLink, OffLeavesFactorRAloneAndTellsHostNothing) {
    Rig rig;
    rig.set(kFactorR, "0.5");
    rig.inst.host().clear_calls();
    rig.set(kFactorL, "3");
    EXPECT_EQ(rig.inst.param_display(kFactorR), "0.500");
    EXPECT_TRUE(rig.inst.host().calls().empty());
}

// While linked, Factor R takes new values but both sides use Factor L.
TEST(EcholaneLink, FactorRIsInaudibleWhileLinked) {
    Rig rig;
    rig.wet_only();
    rig.set_switch(kLink, true);
    rig.set(kFactorL, "0.5");
    rig.set(kFactorR, "3");
    EXPECT_EQ(rig.inst.param_display(kFactorR), "3.000");
    rig.settle();
    Stereo out = rig.run(Precision::dual, impulse(3000), impulse(3000));
    EXPECT_EQ(first_above(out.left), 2206);
    EXPECT_EQ(first_above(out.right), 2206);
}

// ---------------------------------------------------------------------------
// Programs and chunks: values live under identifiers, not host indexes.

std::map<std::uint32_t, std::pair<int, double>> read_program_values(std::vector<std::uint8_t> const& bytes) {
    std::map<std::uint32_t, std::pair<int, double>> values;
    std::size_t at = 16;
    EXPECT_EQ(bytes.at(at++), 0x03);
    while (bytes.at(at) != 0) ++at;  // name
    ++at;
    while (bytes.at(at) != 0) {
        int const tag = bytes[at++];
        std::uint32_t key;
        std::memcpy(&key, &bytes[at], 4);
        at += 4;
        double v = 0.0;
        if (tag == 0x01) {
            std::memcpy(&v, &bytes[at], 8);
            at += 8;
        } else if (tag == 0x10) {
            std::int32_t i;
            std::memcpy(&i, &bytes[at], 4);
            v = i;
            at += 4;
        } else {
            v = bytes[at++];
        }
        values[key] = {tag, v};
    }
    return values;
}

TEST(EcholanePrograms, ChunkStoresValuesUnderIdentifiers) {
    Rig rig;
    rig.inst.set_parameter(kBase, 1.0f);  // host index 0 is identifier 1
    rig.set(kFactorL, "2.5");             // host index 1 is identifier 0
    rig.set(kInput, "2");                 // host index 11 is identifier 16
    rig.set_switch(kLink, true);          // host index 3 is identifier 4

    auto const values = read_program_values(rig.inst.get_chunk(true));
    ASSERT_EQ(values.size(), 16u);
    EXPECT_EQ(values.count(3), 0u);
    EXPECT_EQ(values.at(1), std::make_pair(0x10, 1.0));
    EXPECT_EQ(values.at(0), std::make_pair(0x01, 2.5));
    EXPECT_EQ(values.at(2), std::make_pair(0x01, 2.5));  // linked copy
    EXPECT_EQ(values.at(16), std::make_pair(0x10, 2.0));
    EXPECT_EQ(values.at(4), std::make_pair(0x08, 1.0));
    EXPECT_EQ(values.at(5), std::make_pair(0x01, -36.0));
    EXPECT_EQ(values.at(15), std::make_pair(0x01, 0.0));
}

TEST(EcholanePrograms, LoadedChunkReachesParametersByIdentifier) {
    Rig rig;
    std::vector<std::uint8_t> const chunk = program_chunk({{0, 0.5}, {2, 3.0}, {13, 0.0}}, {{1, 1}, {16, 1}});
    rig.inst.set_chunk(chunk, true);
    EXPECT_EQ(rig.inst.program_name(), "x");
    EXPECT_EQ(rig.inst.param_display(kBase), "1/8 note");
    EXPECT_EQ(rig.inst.param_display(kFactorL), "0.500");
    EXPECT_EQ(rig.inst.param_display(kFactorR), "3.000");
    EXPECT_EQ(rig.inst.param_display(kInput), "Stereo Inv");
    EXPECT_EQ(rig.inst.param_display(kWidth), "0.0");

    // And the sound follows: an eighth at 120 BPM times 0.5 is 5512.5 frames,
    // rounded away from zero; the swapped input feeds the left side; width 0
    // puts 0.7 of it on both outputs.
    rig.wet_only();
    rig.inst.host().set_tempo(120.0);
    rig.settle();
    Stereo out = rig.run(Precision::dual, impulse(6000, 0.0), impulse(6000));
    EXPECT_EQ(first_above(out.left), 5514);
    EXPECT_NEAR(out.left[5514], 0.7, 1e-12);
    EXPECT_NEAR(out.right[5514], 0.7, 1e-12);
}

TEST(EcholanePrograms, SelectingAProgramRecallsItsIdentifiers) {
    Rig rig;
    rig.inst.set_program(3);
    rig.inst.set_parameter(kBase, 1.0f);
    rig.set(kWidth, "40");
    rig.inst.get_chunk(true);  // stores the live values in slot 3
    rig.inst.set_program(0);
    EXPECT_EQ(rig.inst.param_display(kBase), "100ms");
    EXPECT_EQ(rig.inst.param_display(kWidth), "100.0");
    rig.inst.set_program(3);
    EXPECT_EQ(rig.inst.param_display(kBase), "1/8 note");
    EXPECT_EQ(rig.inst.param_display(kWidth), "40.0");
}

// ---------------------------------------------------------------------------
// Processing: the tempo is the only thing asked of the host, once per block.

TEST(EcholaneHostCalls, TempoQueriedOncePerBlockInEighthNoteModeOnly) {
    Rig rig;
    rig.use_tempo(120.0);
    rig.inst.host().clear_calls();
    rig.block<double>(0);
    rig.run(Precision::single, impulse(192), impulse(192), 64);
    std::vector<CallbackRecord> const calls(rig.inst.host().calls().begin(), rig.inst.host().calls().end());
    CallbackRecord const query{zem::vst::audioMasterGetTime, 0, 0x600, 0.0f};
    EXPECT_EQ(calls, std::vector<CallbackRecord>(4, query));

    rig.set(kBase, "0");
    rig.set(kFeedback, "-3");
    rig.set(kModDepth, "50");
    rig.inst.host().clear_calls();
    rig.run(Precision::dual, impulse(192), impulse(192), 64);
    EXPECT_TRUE(rig.inst.host().calls().empty());
}

class EcholaneAllocation : public ::testing::TestWithParam<Precision> {};

template <class T>
std::uint64_t allocations_while_processing(Rig& rig) {
    std::vector<double> const x = zem::test::sine_double(440.0, 44100.0, 256, 0.5);
    zem::host::Buffers<T> in(2, 256), out(2, 256);
    for (int i = 0; i < 256; ++i) in[0][i] = in[1][i] = static_cast<T>(x[static_cast<std::size_t>(i)]);
    rig.inst.process(in, out);  // warm-up
    zem::test::CountAllocations counter;
    for (int b = 0; b < 50; ++b) rig.inst.process(in, out);
    rig.template block<T>(0);
    return counter.count();
}

TEST_P(EcholaneAllocation, ProcessAllocatesNothing) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting compiled out";
    for (char const* wave : {"0", "1"}) {
        Rig rig;
        rig.use_tempo(133.0);
        rig.set(kFeedback, "-2");
        rig.set(kLowCut, "150");
        rig.set(kHighCut, "6000");
        rig.set(kModDepth, "60");
        rig.set(kModWave, wave);
        rig.set(kPingPong, "3");
        rig.set_switch(kLink, true);
        std::uint64_t const n = GetParam() == Precision::dual ? allocations_while_processing<double>(rig)
                                                              : allocations_while_processing<float>(rig);
        EXPECT_EQ(n, 0u) << "wave " << wave;
    }
}

INSTANTIATE_TEST_SUITE_P(Echolane, EcholaneAllocation,
                         ::testing::Values(Precision::single, Precision::dual),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace echolane_test
