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

std::vector<std::uint8_t> bytes_of(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(std::string const& path, std::vector<std::uint8_t> const& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "--set #i=TEXT" for the first few parameters, each at the text it shows at 0.8 of its travel.
std::vector<std::string> non_default_settings(std::string const& plugin) {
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
        bool const exact = read_audio(tmp.file(plugin + ".wav")).channels == expected;

        for (std::string const ext : {".fxp", ".fxb", ".chunk"}) {
            SCOPED_TRACE(ext);
            std::string const preset = tmp.file(plugin + ext);
            std::vector<std::string> save{"preset", "save", plugin, preset};
            save.insert(save.end(), settings.begin(), settings.end());
            r = run_tool(save);
            ASSERT_EQ(r.exit_code, 0) << r.err;

            r = run_tool({"preset", "load", plugin, preset});
            ASSERT_EQ(r.exit_code, 0) << r.err;

            std::string const out = tmp.file(plugin + ext + ".wav");
            r = run_tool({"render", plugin, in, out, "--preset", preset});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            if (exact) {
                EXPECT_EQ(read_audio(out).channels, expected) << "rendered with the preset";
            }

            // Saved again from the loaded state, the file comes out the same.
            std::string const again = tmp.file(plugin + "-again" + ext);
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
    if (zem::test::has_plugin("Slopecut")) {
        // Slopecut stores Cutoff (index 3) under key 2 and Edge (index 2) under key 3.
        std::string const file = tmp.file("slopecut.fxp");
        auto r = run_tool({"preset", "save", "Slopecut", file, "--set", "Cutoff=800", "--set", "Edge=Sharp"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = run_tool({"preset", "show", "Slopecut", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("fxp program"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("key 2   Cutoff               double 800 Hz"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("key 3   Edge                 int    1"), std::string::npos) << r.out;
    }
    std::string const file = tmp.file("softedge.chunk");
    auto r = run_tool({"preset", "save", "Softedge", file, "--kind", "program", "--set", "Gain=6.5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes_of(file).size(), 79u) << "a program chunk of Softedge";
    r = run_tool({"preset", "show", "Softedge", file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("1 program\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key 0   Gain                 double 6.5 dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key 3   Volume               double 0 dB"), std::string::npos) << r.out;
}

TEST(Preset, FilesThatAreNotThePluginsAreRefused) {
    TempFolder tmp;
    auto const all = zem::test::all_plugins();
    auto const other = std::find_if(all.begin(), all.end(), [](std::string const& p) { return p != "Softedge"; });

    std::string const fxp = tmp.file("softedge.fxp");
    std::string const raw = tmp.file("softedge.chunk");
    ASSERT_EQ(run_tool({"preset", "save", "Softedge", fxp, "--set", "Gain=3"}).exit_code, 0);
    ASSERT_EQ(run_tool({"preset", "save", "Softedge", raw}).exit_code, 0);

    auto cut = bytes_of(raw);
    cut.resize(200);  // inside the bank's third program
    write_bytes(tmp.file("cut.chunk"), cut);
    auto cut_fxp = bytes_of(fxp);
    cut_fxp.resize(cut_fxp.size() - 10);
    write_bytes(tmp.file("cut.fxp"), cut_fxp);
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
        cases.push_back({*other, fxp, "belongs to the plug-in with ID 0xB493FA0A, not to " + *other});
        cases.push_back({*other, raw, "belongs to the plug-in with ID 0xB493FA0A, not to " + *other});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.plugin + " " + c.file);
        auto const load = run_tool({"preset", "load", c.plugin, c.file});
        EXPECT_EQ(load.exit_code, 1);
        EXPECT_NE(load.err.find(c.message), std::string::npos) << load.err;
        EXPECT_EQ(load.err.find("zem-host: error: "), 0u) << load.err;
        // The same refusal stops a render before anything is written.
        std::string const out = tmp.file("never.wav");
        zem::test::write_audio(tmp.file("in.wav"), zem::test::test_signal(2, 100), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        auto const render = run_tool({"render", c.plugin, tmp.file("in.wav"), out, "--preset", c.file});
        EXPECT_EQ(render.exit_code, 1);
        EXPECT_NE(render.err.find(c.message), std::string::npos) << render.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
