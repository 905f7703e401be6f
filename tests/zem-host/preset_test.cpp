// `zem-host preset` and `--preset`: a preset file brings back exactly the state it was
// saved from, in every container, and a file that is not the plug-in's is refused.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::Channels;
using zem::test::plugin_path;
using zem::test::read_audio;
using zem::test::run_tool;
using zem::test::TempFolder;

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, as the stream
// iterators then read nothing.
std::vector<std::uint8_t> bytes_of(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes unchanged over any file at the path; used to store damaged copies of valid
// presets.
void write_bytes(std::string const& path, std::vector<std::uint8_t> const& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "--set #i=TEXT" for the first few parameters, each at the text it shows at 0.8 of its travel.
std::vector<std::string> non_default_settings(std::string const& plugin) {
    // A separate probe is moved to 0.8 of each parameter's travel only to learn the text shown
    // there; the tool then gets that text through --set, so the direct render and every preset
    // save take the same route. With fewer than four parameters only those present are set; with
    // none the list is empty.
    zem::host::Instance probe(plugin_path(plugin));
    std::vector<std::string> args;
    for (int i = 0; i < std::min(probe.num_params(), 4); ++i) {
        probe.set_parameter(i, 0.8f);
        args.push_back("--set");
        args.push_back("#" + std::to_string(i) + "=" + probe.param_display(i));
    }
    return args;
}

TEST(Preset, EveryContainerReproducesTheSavedState) {
    TempFolder tmp;
    std::string const in = tmp.file("in.wav");
    zem::test::write_audio(in, zem::test::test_signal(2, 6000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // For each plug-in, a direct render with the settings gives the reference; each container is
    // then saved, loaded, rendered with and saved again.
    for (auto const& plugin : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin);
        auto const settings = non_default_settings(plugin);
        std::vector<std::string> direct{"render", plugin, in, tmp.file(plugin + ".wav")};
        direct.insert(direct.end(), settings.begin(), settings.end());
        auto r = run_tool(direct);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Channels const expected = read_audio(tmp.file(plugin + ".wav")).channels;
        // Whether the plug-in gives the same output twice (one that seeds itself randomly does not).
        r = run_tool(direct);
        // The second render overwrites the first file; only when the two match can the preset
        // render be required to equal it bit for bit.
        bool const exact = read_audio(tmp.file(plugin + ".wav")).channels == expected;

        // The same settings are saved into a program (.fxp), a bank (.fxb) and a raw chunk; only
        // the extension differs between the three saves.
        for (std::string const ext : {".fxp", ".fxb", ".chunk"}) {
            SCOPED_TRACE(ext);
            std::string const preset = tmp.file(plugin + ext);
            std::vector<std::string> save{"preset", "save", plugin, preset};
            save.insert(save.end(), settings.begin(), settings.end());
            r = run_tool(save);
            ASSERT_EQ(r.exit_code, 0) << r.err;

            // Loading alone must succeed before the file is used for a render.
            r = run_tool({"preset", "load", plugin, preset});
            ASSERT_EQ(r.exit_code, 0) << r.err;

            std::string const out = tmp.file(plugin + ext + ".wav");
            r = run_tool({"render", plugin, in, out, "--preset", preset});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            if (exact) {
                // Skipped for a plug-in whose output varies between runs, where only the exit
                // codes count.
                EXPECT_EQ(read_audio(out).channels, expected) << "rendered with the preset";
            }

            // Saved again from the loaded state, the file comes out the same.
            std::string const again = tmp.file(plugin + "-again" + ext);
            // again is saved from the loaded preset and third from again; comparing those two, not
            // preset with again, requires only that a load followed by a save reaches a fixed
            // state.
            r = run_tool({"preset", "save", plugin, again, "--preset", preset});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::string const third = tmp.file(plugin + "-third" + ext);
            r = run_tool({"preset", "save", plugin, third, "--preset", again});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(bytes_of(again), bytes_of(third));
        }
    }
}

TEST(Preset, ShowNamesValuesByParameterNotByKey) {
    TempFolder tmp;
    // The Slopecut part runs only when that plug-in exists; the Softedge part below always runs.
    if (zem::test::has_plugin("Slopecut")) {
        // Slopecut stores Cutoff (index 3) under key 2 and Edge (index 2) under key 3.
        std::string const file = tmp.file("slopecut.fxp");
        auto r = run_tool({"preset", "save", "Slopecut", file, "--set", "Cutoff=800", "--set", "Edge=Sharp"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = run_tool({"preset", "show", "Slopecut", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("fxp program"), std::string::npos) << r.out;
        // Each line shows the stored key, the parameter's name, the stored type and the value with
        // its unit; Cutoff beside key 2 shows that names follow the plug-in's key-to-parameter
        // mapping, not key equals index.
        EXPECT_NE(r.out.find("key 2   Cutoff               double 800 Hz"), std::string::npos) << r.out;
        // Edge set to the word Sharp is stored as the int 1.
        EXPECT_NE(r.out.find("key 3   Edge                 int    1"), std::string::npos) << r.out;
    }
    std::string const file = tmp.file("softedge.chunk");
    // --kind program makes the .chunk hold a single program; without it the raw chunk holds a
    // bank, as the cut at 200 bytes below relies on.
    auto r = run_tool({"preset", "save", "Softedge", file, "--kind", "program", "--set", "Gain=6.5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes_of(file).size(), 79u) << "a program chunk of Softedge";
    r = run_tool({"preset", "show", "Softedge", file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // show reports how many programs the file holds.
    EXPECT_NE(r.out.find("1 program\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key 0   Gain                 double 6.5 dB"), std::string::npos) << r.out;
    // Volume, not set here, appears at 0 dB.
    EXPECT_NE(r.out.find("key 3   Volume               double 0 dB"), std::string::npos) << r.out;
}

TEST(Preset, FilesThatAreNotThePluginsAreRefused) {
    TempFolder tmp;
    auto const all = zem::test::all_plugins();
    // The first plug-in other than Softedge, used to load Softedge's files into the wrong plug-in;
    // if Softedge is the only one, those two cases are left out.
    auto const other = std::find_if(all.begin(), all.end(), [](std::string const& p) { return p != "Softedge"; });

    std::string const fxp = tmp.file("softedge.fxp");
    std::string const raw = tmp.file("softedge.chunk");
    ASSERT_EQ(run_tool({"preset", "save", "Softedge", fxp, "--set", "Gain=3"}).exit_code, 0);
    ASSERT_EQ(run_tool({"preset", "save", "Softedge", raw}).exit_code, 0);

    // Cutting the bank chunk at 200 bytes leaves a chunk that ends mid-program, which loading
    // reports as malformed.
    auto cut = bytes_of(raw);
    cut.resize(200);  // inside the bank's third program
    write_bytes(tmp.file("cut.chunk"), cut);
    auto cut_fxp = bytes_of(fxp);
    // Dropping the last 10 bytes leaves less data than the fxp's recorded chunk size.
    cut_fxp.resize(cut_fxp.size() - 10);
    write_bytes(tmp.file("cut.fxp"), cut_fxp);
    // 64 bytes of one repeated value carry no chunk layout Softedge knows.
    write_bytes(tmp.file("noise.chunk"), std::vector<std::uint8_t>(64, 0xAB));

    struct Case {
        std::string plugin;
        std::string file;
        std::string message;
    };
    std::vector<Case> cases{
        {"Softedge", tmp.file("cut.chunk"), "did not take the preset as written: the chunk in the file is malformed"},
        {"Softedge", tmp.file("cut.fxp"), "the preset's chunk size is wrong"},
        {"Softedge", tmp.file("noise.chunk"), "does not hold a chunk of Softedge's format"},
        {"Softedge", tmp.file("missing.fxp"), "cannot read"},
    };
    if (other != all.end()) {
        // Both Softedge files go into another plug-in; the message names the ID the file carries
        // and the plug-in that was asked for.
        cases.push_back({*other, fxp, "belongs to the plug-in with ID 0xB493FA0A, not to " + *other});
        cases.push_back({*other, raw, "belongs to the plug-in with ID 0xB493FA0A, not to " + *other});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.plugin + " " + c.file);
        auto const load = run_tool({"preset", "load", c.plugin, c.file});
        // Exit code 1 marks a failed operation on a valid command line; usage errors exit with 2.
        EXPECT_EQ(load.exit_code, 1);
        EXPECT_NE(load.err.find(c.message), std::string::npos) << load.err;
        // stderr must begin with the tool's error prefix.
        EXPECT_EQ(load.err.find("zem-host: error: "), 0u) << load.err;
        // The same refusal stops a render before anything is written.
        std::string const out = tmp.file("never.wav");
        // The input is rewritten in each case; 100 frames suffice because the render must stop at
        // the preset.
        zem::test::write_audio(tmp.file("in.wav"), zem::test::test_signal(2, 100), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        auto const render = run_tool({"render", c.plugin, tmp.file("in.wav"), out, "--preset", c.file});
        EXPECT_EQ(render.exit_code, 1);
        EXPECT_NE(render.err.find(c.message), std::string::npos) << render.err;
        // never.wav is the same path in every case, so a file left by one case would also fail
        // each later one.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// --name names the program a file holds, --fill puts program files into a bank's slots in
// order and leaves the rest as they were: what a host then reads through the plug-in.
TEST(Preset, NamedProgramsFillABanksSlots) {
    TempFolder tmp;
    std::string const slopecut = plugin_path("Slopecut");
    std::string const rumble = tmp.file("rumble.fxp");
    std::string const phone = tmp.file("phone.fxp");
    std::string const bank = tmp.file("bank.fxb");
    // Two program files with distinct names and settings; Slopecut is given by path here, not by
    // name.
    auto r = run_tool({"preset", "save", slopecut, rumble, "--name", "Rumble Filter", "--set", "Type=HP", "--set", "Cutoff=30"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_tool({"preset", "save", slopecut, phone, "--name", "Telephone", "--set", "Cutoff=3400"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto const fxp = zem::test::read_fx_file(rumble);
    // FPCh marks a program file holding an opaque chunk, FBCh below a bank holding one.
    EXPECT_EQ(fxp.magic, "FPCh");
    EXPECT_EQ(fxp.program_name, "Rumble Filter");
    // Each --fill puts one program file into the next slot, starting at slot 0.
    r = run_tool({"preset", "save", slopecut, bank, "--fill", rumble, "--fill", phone});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    auto const fxb = zem::test::read_fx_file(bank);
    EXPECT_EQ(fxb.magic, "FBCh");
    // The bank's current program is slot 0.
    EXPECT_EQ(fxb.current_program, 0);
    zem::host::Instance host(slopecut);
    // The bank's chunk goes in with false and the program's chunk below with true, so the flag
    // tells a bank from a single program.
    host.set_chunk(fxb.chunk, false);
    int const programs = host.num_programs();
    for (int i = 0; i < programs; ++i) {
        SCOPED_TRACE(i);
        char const* const names[] = {"Rumble Filter", "Telephone"};
        // Only the first two slots are filled; every other slot keeps the name "<empty>" and
        // Slopecut's defaults, type LP and cutoff 20000.0.
        EXPECT_EQ(host.program_name_indexed(i), i < 2 ? names[i] : "<empty>");
        host.set_program(i);
        // Display index 0 is Type and index 3 is Cutoff.
        EXPECT_EQ(host.param_display(0), i == 0 ? "HP" : "LP");
        EXPECT_EQ(host.param_display(3), i == 0 ? "30.0" : i == 1 ? "3400.0" : "20000.0");
    }
    // A program file alone loads into whichever slot is current.
    host.set_program(5);
    // Slot 5 was an empty one; after the program chunk it carries Rumble Filter's name and cutoff.
    host.set_chunk(fxp.chunk, true);
    EXPECT_EQ(host.program_name(), "Rumble Filter");
    EXPECT_EQ(host.param_display(3), "30.0");

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    std::vector<std::string> nine;
    // Nine --fill pairs, one more than Slopecut's 8 slots.
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--fill", rumble});
    // Exit code 2 covers misused arguments (--fill into an fxp, a bank given as a fill, an option
    // load does not take); 1 covers a valid command that fails (an unreadable file, a program of
    // another plug-in).
    std::vector<Case> cases{
        {{"preset", "save", slopecut, tmp.file("x.fxp"), "--fill", rumble}, 2, "--fill fills the slots of a bank"},
        {{"preset", "save", slopecut, tmp.file("x.fxb"), "--fill", bank}, 2, "--fill takes program files (.fxp)"},
        {{"preset", "save", slopecut, tmp.file("x.fxb"), "--fill", tmp.file("none.fxp")}, 1, "cannot read"},
        {{"preset", "load", slopecut, bank, "--name", "X"}, 2, "preset load takes only PLUGIN and FILE"},
    };
    std::vector<std::string> too_many{"preset", "save", slopecut, tmp.file("x.fxb")};
    too_many.insert(too_many.end(), nine.begin(), nine.end());
    cases.push_back({too_many, 2, "9 files for --fill, but Slopecut has 8 programs"});
    if (zem::test::has_plugin("Softedge")) {
        // A Slopecut program filled into a Softedge bank; the message names the ID the program
        // file carries.
        cases.push_back({{"preset", "save", plugin_path("Softedge"), tmp.file("x.fxb"), "--fill", rumble}, 1,
                         "the preset belongs to the plug-in with ID 0xB493FA01"});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto const refused = run_tool(c.args);
        EXPECT_EQ(refused.exit_code, c.exit_code) << refused.err;
        // Only part of each message is matched, so its wording around that part may vary.
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    }
    // A name longer than hosts show is cut where a host reads it, with a note.
    std::string const long_name = "A Rather Long Program Name";
    r = run_tool({"preset", "save", slopecut, tmp.file("long.fxp"), "--name", long_name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("hosts show at most 23 characters of a program name"), std::string::npos) << r.err;
    // The stored name is the first 23 characters, and the save still succeeds.
    EXPECT_EQ(zem::test::read_fx_file(tmp.file("long.fxp")).program_name, long_name.substr(0, 23));
}

}  // namespace
