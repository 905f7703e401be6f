/*
 * Exercises the host library against three fake plug-in libraries: loading and the exact error
 * texts on rejection, closing exactly once, per-instance recording of plug-in callbacks, the typed
 * dispatcher helpers, and audio processing including a check that it allocates nothing. The fakes
 * talk back through exported functions found with `Library::symbol`: a mode switch for the
 * main-only library and a live-instance counter for the full fake. `is_loaded` inspects the
 * process's loader directly, so tests can see when a library is really mapped or unmapped. Each
 * test opens its own `Library` or `Instance`, and the unload checks rely on earlier tests having
 * released theirs.
 */
#include "zem/host/host.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zem/test/allocations.hpp"
#include "zem/test/signal.hpp"

namespace {

using zem::host::Buffers;
using zem::host::CallbackRecord;
using zem::host::Error;
using zem::host::Instance;
using zem::host::Library;
namespace vst = zem::vst;

// Build-defined paths: the full fake, the one exporting only `main`, and the one exporting neither
// entry point.
std::string const kFake = ZEM_FAKE_PLUGIN;
std::string const kMainOnly = ZEM_FAKE_MAIN_ONLY;
std::string const kNoEntry = ZEM_FAKE_NO_ENTRY;

// Loaded right now by anyone in this process? (Leaves the reference count as it was.)
bool is_loaded(std::string const& path) {
    // RTLD_NOLOAD returns a handle only for a library already loaded, raising its reference count,
    // which the dlclose then undoes.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

int live_fakes(Library& library) {
    // Returns -1 when the symbol is absent, so that case is told apart from zero live instances.
    auto* live = reinterpret_cast<int (*)()>(library.symbol("zem_fake_live_instances"));
    return live != nullptr ? live() : -1;
}

// Returns the message of a thrown `Error`, or "(no error)" when nothing is thrown; other exception
// types propagate.
std::string error_of(std::function<void()> const& action) {
    try {
        action();
    } catch (Error const& e) {
        return e.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST(HostLoading, ReportsWhyALibraryIsRejected) {
    struct Case {
        std::string path;
        std::string message_start;
    };
    std::string const missing = "/nonexistent/folder/Missing.so";
    for (Case const& c : {
             Case{missing, "cannot load " + missing + ": "},
             Case{kNoEntry, kNoEntry + " is not a VST 2.4 plug-in: no VSTPluginMain or main"},
         }) {
        SCOPED_TRACE(c.path);
        std::string const from_open = error_of([&] { Library::open(c.path); });
        // rfind with position 0 matches only at the start, checking the message as a prefix; for
        // the missing path the loader's reason follows.
        EXPECT_EQ(from_open.rfind(c.message_start, 0), 0u) << from_open;
        // Building an `Instance` straight from the path must fail with the same text as
        // `Library::open`.
        EXPECT_EQ(error_of([&] { Instance instance(c.path); }), from_open);
        // A rejected library must not stay mapped; for the no-entry library this means the handle
        // was closed after the entry lookup failed.
        EXPECT_FALSE(is_loaded(c.path));
    }
    // The loader's own reason follows the colon.
    EXPECT_NE(error_of([&] { Library::open(missing); }).find("No such file"), std::string::npos);
}

TEST(HostLoading, FallsBackToMainAndChecksTheRecord) {
    auto library = Library::open(kMainOnly);
    // The mode lives in the loaded library and is shared by every instance from it, so each case
    // sets it before constructing.
    auto* set_mode = reinterpret_cast<void (*)(int)>(library->symbol("zem_fake_set_mode"));
    ASSERT_NE(set_mode, nullptr);
    struct Case {
        int mode;
        std::string message;  // empty: the instance is created
    };
    for (Case const& c : {
             Case{0, kMainOnly + ": the entry function returned no effect"},
             Case{1, kMainOnly + ": the entry function returned a record without the 'VstP' magic"},
             Case{2, kMainOnly + ": the effect record has no dispatcher"},
             Case{3, ""},
         }) {
        SCOPED_TRACE(c.mode);
        set_mode(c.mode);
        if (c.message.empty()) {
            Instance instance(library);
            EXPECT_EQ(instance.effect()->magic, vst::kEffectMagic);
        } else {
            EXPECT_EQ(error_of([&] { Instance instance(library); }), c.message);
        }
    }
}

// Needs the full fake unmapped at the start, which holds only if every earlier test released its
// libraries and instances.
TEST(HostLoading, InstanceKeepsItsLibraryLoadedAndUnloadsWithIt) {
    ASSERT_FALSE(is_loaded(kFake));
    {
        auto library = Library::open(kFake);
        Instance instance(library);
        // Drops the test's reference; the instance's own reference must keep the library mapped.
        library.reset();
        EXPECT_TRUE(is_loaded(kFake));
        // A dispatcher call still succeeds, so the plug-in's code is reachable.
        EXPECT_EQ(instance.param_name(0), "Gain");  // the code is still mapped
    }
    EXPECT_FALSE(is_loaded(kFake));
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST(HostInstance, ClosesExactlyOnce) {
    struct Case {
        char const* how;
        std::function<void(Instance&)> close;
    };
    for (Case const& c : {
             Case{"close()", [](Instance& i) { i.close(); }},
             Case{"close() twice", [](Instance& i) { i.close(); i.close(); }},
             Case{"dispatch(effClose)", [](Instance& i) { i.dispatch(vst::effClose); }},
         }) {
        SCOPED_TRACE(c.how);
        auto library = Library::open(kFake);
        int const before = live_fakes(*library);
        {
            Instance instance(library);
            EXPECT_EQ(live_fakes(*library), before + 1);
            // Each way of closing must send exactly one `effClose`: the live count drops by one,
            // not two.
            c.close(instance);
            EXPECT_EQ(live_fakes(*library), before);
            EXPECT_TRUE(instance.closed());
            // After closing, `effect()` is null and helpers throw `Error` instead of reaching the
            // freed record.
            EXPECT_EQ(instance.effect(), nullptr);
            EXPECT_THROW(instance.param_name(0), Error);
            Buffers<float> in(2, 16), out(2, 16);
            EXPECT_THROW(instance.process(in, out), Error);
        }
        EXPECT_EQ(live_fakes(*library), before);  // the destructor did not close again
    }
    auto library = Library::open(kFake);
    { Instance instance(library); }
    // Destroying an open instance sends `effClose`, bringing the count back to zero.
    EXPECT_EQ(live_fakes(*library), 0);  // the destructor closes an open instance
}

// ---------------------------------------------------------------------------------------------
// Callbacks

TEST(HostCallbacks, EntryFunctionCallsAreRecordedForTheInstanceBeingCreated) {
    auto library = Library::open(kFake);
    Instance first(library);
    // Copies the record into a vector so the later comparisons see the calls as they were at this
    // point.
    auto const first_calls = std::vector<CallbackRecord>(first.host().calls().begin(), first.host().calls().end());
    // Both entry-function calls, the version query with a null effect and the automate call on a
    // record not yet returned, are credited to the instance under construction.
    ASSERT_EQ(first_calls.size(), 2u);
    EXPECT_EQ(first_calls[0], (CallbackRecord{vst::audioMasterVersion, 0, 0, 0.0f}));
    EXPECT_EQ(first_calls[1].opcode, vst::audioMasterAutomate);
    EXPECT_EQ(first_calls[1].opt, 0.5f);
    // The serial from the fake's counter; the next instance of the same loaded library must report
    // one more.
    std::int32_t const first_serial = first_calls[1].index;

    Instance second(library);
    ASSERT_EQ(second.host().calls().size(), 2u);
    EXPECT_EQ(second.host().calls()[1],
              (CallbackRecord{vst::audioMasterAutomate, first_serial + 1, 0, 0.5f}));
    // Nothing of the second creation reached the first instance.
    EXPECT_EQ(first.host().calls().size(), 2u);
}

TEST(HostCallbacks, EachInstanceRecordsOnlyItsOwnCalls) {
    auto library = Library::open(kFake);
    Instance a(library);
    Instance b(library);
    // Clearing drops the creation calls, leaving only what processing causes.
    a.host().clear_calls();
    b.host().clear_calls();
    Buffers<float> in(2, 32), out(2, 32);
    a.process(in, out);
    b.process(in, out);
    b.process(in, out);
    // Each process call makes one `audioMasterGetTime` callback through `look_at_time`, so the
    // counts follow the number of calls per instance.
    EXPECT_EQ(a.host().count(vst::audioMasterGetTime), 1u);
    EXPECT_EQ(b.host().count(vst::audioMasterGetTime), 2u);
    EXPECT_EQ(a.host().calls().size(), 1u);
    EXPECT_EQ(b.host().calls().size(), 2u);
}

TEST(HostCallbacks, AClosedInstancesRecordIsForgotten) {
    auto library = Library::open(kFake);
    Instance a(library);
    vst::AEffect* const old_record = a.effect();
    a.close();
    a.host().clear_calls();
    // The freed record's address is no longer tied to `a`: the callback answers 0, and `a` stays
    // empty, as the check at the end shows.
    EXPECT_EQ(zem::host::host_callback(old_record, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 0);

    // A new instance (whose record may well reuse the freed address) gets its own calls.
    Instance b(library);
    Buffers<float> in(2, 8), out(2, 8);
    b.process(in, out);
    EXPECT_EQ(b.host().count(vst::audioMasterGetTime), 1u);
    EXPECT_EQ(a.host().calls().size(), 0u);
}

TEST(HostCallbacks, UnknownEffectsAnswerZeroOutsideCreation) {
    // A record the host never created.
    vst::AEffect stranger{};
    for (vst::AEffect* effect : {&stranger, static_cast<vst::AEffect*>(nullptr)}) {
        // Outside creation, both a null and an unknown effect get 0, even for opcodes that
        // normally answer nonzero.
        EXPECT_EQ(zem::host::host_callback(effect, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 0);
        EXPECT_EQ(zem::host::host_callback(effect, vst::audioMasterIOChanged, 0, 0, nullptr, 0.0f), 0);
    }
}

TEST(HostCallbacks, AnswersAndRecordsEachOpcode) {
    Instance instance(kFake);
    struct Case {
        std::int32_t opcode;
        std::int32_t index;
        std::intptr_t value;
        float opt;
        std::intptr_t answer;
    };
    for (Case const& c : {
             // Expected answers: version 2400, IO change accepted with 1, a default rate of 44100,
             // no time info while no tempo is set, and 0 for the rest, including an unknown
             // opcode.
             Case{vst::audioMasterVersion, 0, 0, 0.0f, 2400},
             Case{vst::audioMasterAutomate, 1, 0, 0.75f, 0},
             Case{vst::audioMasterIOChanged, 0, 0, 0.0f, 1},
             Case{vst::audioMasterGetSampleRate, 0, 0, 0.0f, 44100},
             Case{vst::audioMasterGetTime, 0, vst::kVstTempoValid, 0.0f, 0},  // no tempo set
             Case{vst::audioMasterGetBlockSize, 0, 0, 0.0f, 0},
             Case{vst::audioMasterCanDo, 0, 0, 0.0f, 0},
             Case{vst::audioMasterCurrentId, 0, 0, 0.0f, 0},
             Case{12345, -3, 99, -1.5f, 0},
         }) {
        SCOPED_TRACE(c.opcode);
        instance.host().clear_calls();
        EXPECT_EQ(zem::host::host_callback(instance.effect(), c.opcode, c.index, c.value, nullptr, c.opt), c.answer);
        ASSERT_EQ(instance.host().calls().size(), 1u);
        // Every call is recorded with its opcode, index, value and opt, whatever the answer.
        EXPECT_EQ(instance.host().calls()[0], (CallbackRecord{c.opcode, c.index, c.value, c.opt}));
    }

    // The rate answer follows `set_sample_rate`: 48000 afterwards.
    instance.set_sample_rate(48000.0f);
    EXPECT_EQ(zem::host::host_callback(instance.effect(), vst::audioMasterGetSampleRate, 0, 0, nullptr, 0.0f),
              48000);
}

TEST(HostCallbacks, TimeInfoFollowsTheConfiguredTempo) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* name;
        std::optional<double> tempo;
        float sample_rate;
        bool clear_flags;    // a test may edit the record after set_tempo
        std::string seen;    // the fake's display of the time info it got in process
    };
    for (Case const& c : {
             Case{"none", std::nullopt, 44100.0f, false, "none"},
             Case{"120", 120.0, 44100.0f, false, "120@44100"},
             Case{"rate after tempo", 120.0, 96000.0f, false, "120@96000"},
             Case{"zero", 0.0, 44100.0f, false, "0@44100"},
             Case{"negative", -1.0, 44100.0f, false, "-1@44100"},
             Case{"NaN", nan, 44100.0f, false, "nan@44100"},
             Case{"flags cleared", 120.0, 44100.0f, true, "none"},
         }) {
        SCOPED_TRACE(c.name);
        Instance instance(kFake);
        // With no tempo the host returns no time info, so the fake's display reads "none".
        instance.host().set_tempo(c.tempo);
        instance.set_sample_rate(c.sample_rate);
        // With the flags cleared the fake's test for both tempo and PPQ fails, so it also shows
        // "none" despite the tempo.
        if (c.clear_flags) instance.host().time_info().flags = 0;
        Buffers<float> in(2, 16), out(2, 16);
        instance.process(in, out);
        // Parameter 1's display is "%g@%g" of tempo and rate, e.g. 120 and 96000 give "120@96000",
        // which shows that a rate set after the tempo still reaches the time info.
        EXPECT_EQ(instance.param_display(1), c.seen);
    }

    Instance instance(kFake);
    instance.host().set_tempo(90.0);
    // Clearing the tempo after setting one must make the time query null again.
    instance.host().set_tempo(std::nullopt);
    EXPECT_EQ(zem::host::host_callback(instance.effect(), vst::audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
}

// ---------------------------------------------------------------------------------------------
// Typed helpers

TEST(HostHelpers, ReadRecordFieldsAndTexts) {
    Instance instance(kFake);
    // These come straight from the fields `VSTPluginMain` fills in.
    EXPECT_EQ(instance.num_params(), 2);
    EXPECT_EQ(instance.num_programs(), 3);
    EXPECT_EQ(instance.initial_delay(), 7);
    EXPECT_EQ(instance.unique_id(), 0x5A664B31);
    EXPECT_EQ(instance.flags(), vst::effFlagsCanReplacing | vst::effFlagsCanDoubleReplacing |
                                    vst::effFlagsProgramChunks);

    struct Case {
        char const* what;
        std::function<std::string(Instance&)> read;
        std::string expected;
    };
    for (Case const& c : {
             Case{"param_name 0", [](Instance& i) { return i.param_name(0); }, "Gain"},
             Case{"param_name 1", [](Instance& i) { return i.param_name(1); }, "Tempo"},
             Case{"param_label 0", [](Instance& i) { return i.param_label(0); }, "dB"},
             Case{"param_label 1", [](Instance& i) { return i.param_label(1); }, "bpm"},
             Case{"param_display 0", [](Instance& i) { return i.param_display(0); }, "0.00"},
             Case{"effect_name", [](Instance& i) { return i.effect_name(); }, "Fake Effect"},
             // Fills its buffer exactly.
             Case{"product_string", [](Instance& i) { return i.product_string(); }, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
             // Fills its buffer with no NUL: the host keeps exactly the buffer.
             Case{"vendor_string", [](Instance& i) { return i.vendor_string(); },
                  std::string(vst::kVendorNameSize, 'v')},
             Case{"program_name", [](Instance& i) { return i.program_name(); }, "Init"},
             Case{"program_name_indexed 2", [](Instance& i) { return i.program_name_indexed(2); }, "Third"},
             Case{"program_name_indexed 7", [](Instance& i) { return i.program_name_indexed(7); }, ""},
         }) {
        EXPECT_EQ(c.read(instance), c.expected) << c.what;
    }
}

TEST(HostHelpers, ProgramsParametersAndCanDo) {
    Instance instance(kFake);
    instance.set_program(1);
    EXPECT_EQ(instance.get_program(), 1);
    EXPECT_EQ(instance.program_name(), "Second");
    // Renames only the current program, 1; program 0 keeps "Init".
    instance.set_program_name("Renamed");
    EXPECT_EQ(instance.program_name_indexed(1), "Renamed");
    EXPECT_EQ(instance.program_name_indexed(0), "Init");

    // Parsed by strtof, so "0.25" sets 0.25 and displays as "0.25"; 1 means the fake accepted it.
    EXPECT_EQ(instance.string_to_parameter(0, "0.25"), 1);
    EXPECT_EQ(instance.get_parameter(0), 0.25f);
    EXPECT_EQ(instance.param_display(0), "0.25");
    instance.set_parameter(0, 0.5f);
    EXPECT_EQ(instance.get_parameter(0), 0.5f);

    struct Case {
        char const* what;
        std::intptr_t answer;
    };
    // Only "receiveVstTimeInfo" is claimed; any other text, the empty one included, gets -1.
    for (Case const& c : {Case{"receiveVstTimeInfo", 1}, Case{"sendVstMidiEvent", -1}, Case{"", -1}}) {
        EXPECT_EQ(instance.can_do(c.what), c.answer) << c.what;
    }
}

TEST(HostHelpers, ChunksRoundTripPerKind) {
    Instance instance(kFake);
    // Includes 0 and 255 so any byte altered or cut short in transit shows up.
    std::vector<std::uint8_t> const bank{1, 2, 3, 0, 255};
    std::vector<std::uint8_t> const program{9};
    // false selects the bank chunk and true the program chunk; the two are stored separately.
    EXPECT_EQ(instance.set_chunk(bank, false), 1);
    EXPECT_EQ(instance.set_chunk(program, true), 1);
    EXPECT_EQ(instance.get_chunk(false), bank);
    EXPECT_EQ(instance.get_chunk(true), program);

    std::uint8_t const odd[3] = {7, 7, 7};
    EXPECT_EQ(instance.set_chunk(odd, 3, false), 1);
    EXPECT_EQ(instance.get_chunk(false), (std::vector<std::uint8_t>{7, 7, 7}));
    // A null pointer with size 0 is accepted and empties the bank chunk.
    EXPECT_EQ(instance.set_chunk(nullptr, 0, false), 1);
    EXPECT_TRUE(instance.get_chunk(false).empty());
    EXPECT_EQ(instance.set_chunk(nullptr, 16, true), 0);  // the fake refuses; the host passes it through
}

// ---------------------------------------------------------------------------------------------
// Audio

TEST(HostAudio, EachProcessSlotReachesThePlugin) {
    Instance instance(kFake);
    Buffers<float> in(2, 64), out(2, 64);
    // Different signals on the two channels, so swapped channels would not compare equal.
    in[0] = zem::test::sine(1000.0, 48000.0, 64);
    in[1] = zem::test::sine(500.0, 48000.0, 64, 0.5);

    // Float buffers go through the replacing slot, which copies input to output exactly.
    instance.process(in, out);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);

    // Outputs set to 1 first, so accumulation shows as `1 + in` for every sample.
    out.fill(1.0f);
    instance.process_legacy(in.pointers(), out.pointers(), 64);  // accumulates
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(out[c][i], 1.0f + in[c][i]);
    }

    Buffers<double> din(2, 64), dout(2, 64);
    din[0] = zem::test::sine_double(1000.0, 48000.0, 64);
    din[1] = zem::test::sine_double(250.0, 48000.0, 64);
    // Double buffers go through the double replacing slot, again an exact copy.
    instance.process(din, dout);
    EXPECT_EQ(dout[0], din[0]);
    EXPECT_EQ(dout[1], din[1]);
}

TEST(HostAudio, RejectsBuffersThatDoNotFit) {
    Instance instance(kFake);
    struct Case {
        int in_channels, in_frames, out_channels, out_frames;
    };
    // Output too short, too few inputs, too few outputs: each must throw `Error`.
    for (Case const& c : {Case{2, 64, 2, 32}, Case{1, 64, 2, 64}, Case{2, 64, 1, 64}}) {
        Buffers<float> in(c.in_channels, c.in_frames), out(c.out_channels, c.out_frames);
        EXPECT_THROW(instance.process(in, out), Error)
            << c.in_channels << "x" << c.in_frames << " -> " << c.out_channels << "x" << c.out_frames;
    }
}

TEST(HostAudio, ProcessingAndRecordingAllocateNothing) {
    if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    Instance instance(kFake);
    instance.host().set_tempo(120.0);
    Buffers<float> in(2, 128), out(2, 128);
    Buffers<double> din(2, 128), dout(2, 128);
    // A first call runs outside the counted scope, so only repeated processing is measured.
    instance.process(in, out);

    struct Case {
        char const* name;
        std::function<void()> run;
    };
    for (Case const& c : {
             Case{"float", [&] { instance.process(in, out); }},
             Case{"double", [&] { instance.process(din, dout); }},
             Case{"legacy", [&] { instance.process_legacy(in.pointers(), out.pointers(), 128); }},
             Case{"parameters",
                  [&] {
                      instance.set_parameter(0, 0.3f);
                      static_cast<void>(instance.get_parameter(0));
                  }},
         }) {
        // Clearing per case keeps the callback record from filling across cases.
        instance.host().clear_calls();
        std::uint64_t allocations = 0;
        {
            zem::test::CountAllocations scope;
            for (int i = 0; i < 16; ++i) c.run();
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u) << c.name;
    }

    // Past the record's capacity callbacks are dropped and counted, still without allocating.
    instance.host().clear_calls();
    std::size_t const capacity = instance.host().capacity();
    std::uint64_t allocations = 0;
    {
        zem::test::CountAllocations scope;
        // Each call makes one time callback, so `capacity + 10` calls leave the record full and
        // exactly 10 dropped.
        for (std::size_t i = 0; i < capacity + 10; ++i) instance.process(in.pointers(), out.pointers(), 128);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(instance.host().calls().size(), capacity);
    EXPECT_EQ(instance.host().dropped(), 10u);
    instance.host().clear_calls();
    // `clear_calls` also resets the dropped count.
    EXPECT_EQ(instance.host().dropped(), 0u);
}

}  // namespace
