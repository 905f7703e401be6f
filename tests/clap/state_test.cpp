// The state: the VST 2.4 build's bank chunk and the current program, through
// streams of any step, across the two formats, and refused whole when it is
// cut short or belongs to something else.
#include <gtest/gtest.h>

#include "reference.hpp"

namespace zem::clap_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class State : public ::testing::TestWithParam<std::string> {
protected:
    // A plug-in moved away from its defaults: every parameter somewhere inside its range.
    static void change_everything(Plugin& p) {
        for (std::uint32_t k = 0; k < p.count(); ++k) {
            clap::clap_param_info_t const i = p.info(k);
            double const v = (i.flags & clap::param_is_stepped) ? i.max_value
                                                                 : i.min_value + 0.37 * (i.max_value - i.min_value);
            p.set(i.id, v);
        }
    }
};

TEST_P(State, RoundTripsThroughStreamsOfAnyStep) {
    Plugin a{GetParam()};
    change_everything(a);
    auto const whole = a.save();
    ASSERT_TRUE(whole);
    // A stream that takes one byte per call gets the same bytes.
    EXPECT_EQ(a.save(1), whole);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(step);
        Plugin b{GetParam()};
        ASSERT_TRUE(b.load(*whole, step));
        EXPECT_EQ(b.values(), a.values());
        // A slot read from a chunk keeps its values in identifier order, one never
        // read in table order: the bytes settle after the first round trip.
        auto const again = b.save();
        Plugin c{GetParam()};
        ASSERT_TRUE(c.load(*again, step));
        EXPECT_EQ(c.values(), a.values());
        EXPECT_EQ(c.save(), again);
    }
}

// The VST 2.4 build's bank chunk is the CLAP state without its trailer, and
// each build takes the other's.
TEST_P(State, IsTheVst2ChunkAndCrossesFormats) {
    Plugin clap{GetParam()};
    zem::host::Instance vst{vst_path(GetParam())};
    std::vector<Setting> settings;
    for (std::uint32_t k = 0; k < clap.count(); ++k) {
        clap::clap_param_info_t const i = clap.info(k);
        double const v = (i.flags & clap::param_is_stepped) ? i.max_value
                                                             : i.min_value + 0.61 * (i.max_value - i.min_value);
        settings.push_back({i.name, clap.text(i.id, v)});
    }
    auto const plain = apply_settings(clap, vst, settings);
    for (auto const& s : plain) clap.set(s.id, s.value);

    Bytes const chunk = vst.get_chunk(false);
    auto const state = clap.save();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->size(), chunk.size() + 4);
    EXPECT_EQ(Bytes(state->begin(), state->end() - 4), chunk);
    EXPECT_EQ(Bytes(state->end() - 4, state->end()), (Bytes{0, 0, 0, 0}));

    // VST 2.4 chunk into a fresh CLAP instance, and the CLAP state into a fresh VST 2.4 one.
    Plugin clap2{GetParam()};
    ASSERT_TRUE(clap2.load(chunk));
    EXPECT_EQ(clap2.values(), clap.values());
    zem::host::Instance vst2{vst_path(GetParam())};
    vst2.set_chunk(*state, false);
    for (int k = 0; k < vst2.num_params(); ++k)
        EXPECT_EQ(vst2.param_display(k), clap.text(clap.info(static_cast<std::uint32_t>(k)).id,
                                                   clap.values()[static_cast<std::size_t>(k)]));
}

// The trailer names the program the host had selected: its values are the live ones.
TEST_P(State, TrailerSelectsTheProgram) {
    zem::host::Instance vst{vst_path(GetParam())};
    Plugin clap{GetParam()};
    int const last = vst.num_programs() - 1;
    clap::clap_param_info_t const moved = clap.info(clap.count() - 1);
    bool const to_top = moved.default_value != moved.max_value;
    vst.set_program(last);
    ASSERT_EQ(vst.string_to_parameter(vst.num_params() - 1, to_top ? "1e9" : "-1e9"), 1);  // an end of the range
    Bytes state = vst.get_chunk(false);  // takes the live values into the program's slot
    for (int b = 0; b < 4; ++b) state.push_back(static_cast<std::uint8_t>((last >> (8 * b)) & 0xFF));
    ASSERT_TRUE(clap.load(state));
    EXPECT_EQ(clap.value(moved.id), to_top ? moved.max_value : moved.min_value);
    // And it is saved again with the same trailer.
    auto const saved = clap.save();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), state.size());
    EXPECT_EQ(Bytes(saved->end() - 4, saved->end()), Bytes(state.end() - 4, state.end()));
    // Without a trailer the bank loads as program 0.
    ASSERT_TRUE(clap.load(Bytes(state.begin(), state.end() - 4)));
    EXPECT_EQ(clap.value(moved.id), moved.default_value);
}

// Anything but a whole state of this plug-in is refused and changes nothing:
// every cut of a state, a trailer naming no program, another plug-in's state,
// garbage, and streams that fail or lie.
TEST_P(State, RefusesWhatIsNotAWholeStateAndChangesNothing) {
    Plugin p{GetParam()};
    change_everything(p);
    auto const good = p.save();
    ASSERT_TRUE(good);
    std::vector<double> const before = p.values();
    auto const unchanged = [&](char const* what) {
        EXPECT_EQ(p.values(), before) << what;
        EXPECT_EQ(p.save(), good) << what;
    };
    for (std::size_t n = 0; n < good->size(); ++n) {
        if (n == good->size() - 4) continue;  // the bank chunk alone: a state without its trailer
        EXPECT_FALSE(p.load(Bytes(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(n)), 1)) << n;
    }
    unchanged("cut short");

    Bytes bad_program = *good;
    bad_program[bad_program.size() - 4] = 99;
    EXPECT_FALSE(p.load(bad_program));
    Bytes longer = *good;
    longer.push_back(0);
    EXPECT_FALSE(p.load(longer));
    unchanged("trailer");

    std::string const other = GetParam() == "Softedge" ? "Slopecut" : "Softedge";
    Plugin foreign{other};
    EXPECT_FALSE(p.load(*foreign.save()));
    Bytes garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_FALSE(p.load(garbage));
    Bytes huge(3u << 20, 0);
    EXPECT_FALSE(p.load(huge));
    unchanged("foreign");

    ByteReader failing{&*good, 16, 40};
    clap::clap_istream_t const s = failing.stream();
    EXPECT_FALSE(p.state()->load(p.raw(), &s));
    clap::clap_istream_t liar{nullptr, [](clap::clap_istream_t const*, void*, std::uint64_t size) -> std::int64_t {
                                  return static_cast<std::int64_t>(size) + 1;
                              }};
    EXPECT_FALSE(p.state()->load(p.raw(), &liar));
    EXPECT_FALSE(p.state()->load(p.raw(), nullptr));
    unchanged("streams");

    for (std::int64_t answer : {0, -1}) {
        ByteWriter w{{}, 8, answer};
        clap::clap_ostream_t const out = w.stream();
        EXPECT_FALSE(p.state()->save(p.raw(), &out)) << answer;
    }
    EXPECT_FALSE(p.state()->save(p.raw(), nullptr));
}

// After a load the host rescans the values, on the main thread.
TEST_P(State, LoadAsksTheHostToRescanValues) {
    Plugin p{GetParam()};
    auto const state = p.save();
    ASSERT_TRUE(p.load(*state));
    EXPECT_EQ(p.seen().rescans, 1);
    EXPECT_FALSE(p.load(Bytes{1, 2, 3}));
    EXPECT_EQ(p.seen().rescans, 1);
}

INSTANTIATE_TEST_SUITE_P(Suite, State, ::testing::ValuesIn(all_plugins()),
                         [](auto const& case_info) { return case_info.param; });

}  // namespace
}  // namespace zem::clap_test
