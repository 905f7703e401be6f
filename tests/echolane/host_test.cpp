// What a host sees of Echolane: displays at the ends of travel, Delay Link's
// report, identifiers in chunks and the host calls made while processing. (Its
// parameter table is a row of tests/suite's identity table, its allocation-free
// processing a case of the real-time suite in tests/reliability.)
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rig.hpp"
#include "zem/host/chunk.hpp"

namespace echolane_test {
namespace {

using zem::host::CallbackRecord;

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
        rig.set_normalized(c.index, c.n);
        EXPECT_EQ(rig->param_display(c.index), c.display) << c.index << " at " << c.n;
    }
}

// ---------------------------------------------------------------------------
// Delay Link.

TEST(EcholaneLink, FactorLChangeReachesHostOnceAsFactorR) {
    Rig rig;
    rig.set_switch(kLink, true);
    rig->host().clear_calls();

    rig.set_normalized(kFactorL, 0.75f);
    float const r = rig->get_parameter(kFactorR);
    EXPECT_EQ(r, rig->get_parameter(kFactorL));
    std::vector<CallbackRecord> const calls(rig->host().calls().begin(), rig->host().calls().end());
    EXPECT_EQ(calls, (std::vector<CallbackRecord>{{zem::vst::audioMasterAutomate, 2, 0, r}}));

    rig->host().clear_calls();
    rig.set(kFactorL, "2.5");
    EXPECT_EQ(rig->param_display(kFactorR), "2.500");
    EXPECT_EQ(rig->host().count(zem::vst::audioMasterAutomate), 1u);
}

TEST(EcholaneLink, SwitchingOnCopiesFactorLAtOnce) {
    Rig rig;
    rig.set(kFactorL, "2");
    rig.set(kFactorR, "0.5");
    rig->host().clear_calls();
    rig.set_switch(kLink, true);
    EXPECT_EQ(rig->param_display(kFactorR), "2.000");
    std::vector<CallbackRecord> const calls(rig->host().calls().begin(), rig->host().calls().end());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, zem::vst::audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 2);
}

TEST(EcholaneLink, OffLeavesFactorRAloneAndTellsHostNothing) {
    Rig rig;
    rig.set(kFactorR, "0.5");
    rig->host().clear_calls();
    rig.set(kFactorL, "3");
    EXPECT_EQ(rig->param_display(kFactorR), "0.500");
    EXPECT_TRUE(rig->host().calls().empty());
}

// While linked, Factor R takes new values but both sides use Factor L.
TEST(EcholaneLink, FactorRIsInaudibleWhileLinked) {
    Rig rig;
    rig.wet_only();
    rig.set_switch(kLink, true);
    rig.set(kFactorL, "0.5");
    rig.set(kFactorR, "3");
    EXPECT_EQ(rig->param_display(kFactorR), "3.000");
    rig.settle();
    Stereo out = rig.run(Precision::dual, impulse(3000), impulse(3000));
    EXPECT_EQ(first_above(out.left), 2206);
    EXPECT_EQ(first_above(out.right), 2206);
}

// ---------------------------------------------------------------------------
// Programs and chunks: values live under identifiers, not host indexes.

// The values of a program chunk: identifier -> (kind, value).
std::map<std::uint32_t, std::pair<int, double>> read_program_values(std::vector<std::uint8_t> const& bytes) {
    std::map<std::uint32_t, std::pair<int, double>> values;
    zem::host::ChunkReading const reading = zem::host::read_chunk(bytes);
    EXPECT_TRUE(reading.clean()) << reading.problem;
    EXPECT_EQ(reading.programs.size(), 1u);
    if (reading.programs.empty()) return values;
    for (zem::host::ChunkValue const& v : reading.programs[0].values)
        values[v.key] = {static_cast<int>(v.kind), v.number};
    return values;
}

TEST(EcholanePrograms, ChunkStoresValuesUnderIdentifiers) {
    Rig rig;
    rig.set_normalized(kBase, 1.0f);  // host index 0 is identifier 1
    rig.set(kFactorL, "2.5");             // host index 1 is identifier 0
    rig.set(kInput, "2");                 // host index 11 is identifier 16
    rig.set_switch(kLink, true);          // host index 3 is identifier 4

    auto const values = read_program_values(rig->get_chunk(true));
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
    rig->set_chunk(chunk, true);
    EXPECT_EQ(rig->program_name(), "x");
    EXPECT_EQ(rig->param_display(kBase), "1/8 note");
    EXPECT_EQ(rig->param_display(kFactorL), "0.500");
    EXPECT_EQ(rig->param_display(kFactorR), "3.000");
    EXPECT_EQ(rig->param_display(kInput), "Stereo Inv");
    EXPECT_EQ(rig->param_display(kWidth), "0.0");

    // And the sound follows: an eighth at 120 BPM times 0.5 is 5512.5 frames,
    // rounded away from zero; the swapped input feeds the left side; width 0
    // puts 0.7 of it on both outputs.
    rig.wet_only();
    rig->host().set_tempo(120.0);
    rig.settle();
    Stereo out = rig.run(Precision::dual, impulse(6000, 0.0), impulse(6000));
    EXPECT_EQ(first_above(out.left), 5514);
    EXPECT_NEAR(out.left[5514], 0.7, 1e-12);
    EXPECT_NEAR(out.right[5514], 0.7, 1e-12);
}

TEST(EcholanePrograms, SelectingAProgramRecallsItsIdentifiers) {
    Rig rig;
    rig->set_program(3);
    rig.set_normalized(kBase, 1.0f);
    rig.set(kWidth, "40");
    rig->get_chunk(true);  // stores the live values in slot 3
    rig->set_program(0);
    EXPECT_EQ(rig->param_display(kBase), "100ms");
    EXPECT_EQ(rig->param_display(kWidth), "100.0");
    rig->set_program(3);
    EXPECT_EQ(rig->param_display(kBase), "1/8 note");
    EXPECT_EQ(rig->param_display(kWidth), "40.0");
}

// ---------------------------------------------------------------------------
// Processing: the tempo is the only thing asked of the host, once per block.

TEST(EcholaneHostCalls, TempoQueriedOncePerBlockInEighthNoteModeOnly) {
    Rig rig;
    rig.use_tempo(120.0);
    rig->host().clear_calls();
    rig.empty_block<double>();
    rig.run(Precision::single, impulse(192), impulse(192), 64);
    std::vector<CallbackRecord> const calls(rig->host().calls().begin(), rig->host().calls().end());
    CallbackRecord const query{zem::vst::audioMasterGetTime, 0, 0x600, 0.0f};
    EXPECT_EQ(calls, std::vector<CallbackRecord>(4, query));

    rig.set(kBase, "0");
    rig.set(kFeedback, "-3");
    rig.set(kModDepth, "50");
    rig->host().clear_calls();
    rig.run(Precision::dual, impulse(192), impulse(192), 64);
    EXPECT_TRUE(rig->host().calls().empty());
}

}  // namespace
}  // namespace echolane_test
