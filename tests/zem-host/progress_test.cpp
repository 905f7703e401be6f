// `render` shows its progress to a person at a terminal, on a file long enough to wait
// for, and to nobody else: not into a file or pipe, not for a short file, not with --quiet.
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::TempFolder;

// Runs zem-host with stdout and stderr on a terminal (a pseudo-terminal) and returns what
// the terminal showed.
std::string run_on_terminal(std::vector<std::string> args) {
    args.insert(args.begin(), ZEM_HOST_TOOL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    pid_t const pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        execv(ZEM_HOST_TOOL, argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        ssize_t const n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) shown += "\n[exit status " + std::to_string(status) + "]";
    return shown;
}

TEST(Progress, OnlyATerminalSeesItAndOnlyForALongFile) {
    TempFolder tmp;
    std::string const long_file = tmp.file("long.wav");
    std::string const short_file = tmp.file("short.wav");
    zem::test::write_audio(long_file, zem::test::test_signal(2, 48000 * 12), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    zem::test::write_audio(short_file, zem::test::test_signal(2, 48000 * 3), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string const softedge = zem::test::plugin_path("Softedge");
    std::string const label = "zem-host: rendering " + long_file + ": ";

    std::string const shown = run_on_terminal({"render", softedge, long_file, tmp.file("out.wav")});
    EXPECT_NE(shown.find("\r" + label + "100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("wrote " + tmp.file("out.wav")), std::string::npos) << shown;
    // The line is redrawn in place and ends before the summary.
    EXPECT_EQ(shown.find(label), shown.find("\r" + label) + 1) << shown;
    EXPECT_LT(shown.rfind("100%"), shown.find("wrote ")) << shown;

    // A short file on a terminal, a long one with --quiet, a long one into files: no progress.
    std::string const quick = run_on_terminal({"render", softedge, short_file, tmp.file("short-out.wav")});
    EXPECT_EQ(quick.find("rendering"), std::string::npos) << quick;
    EXPECT_NE(quick.find("wrote "), std::string::npos) << quick;
    std::string const quiet = run_on_terminal({"render", softedge, long_file, tmp.file("out.wav"), "--quiet"});
    EXPECT_EQ(quiet.find("rendering"), std::string::npos) << quiet;
    auto const piped = zem::test::run_tool({"render", softedge, long_file, tmp.file("out.wav")});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    // The tail counts: 3 s of input and 8 s of tail make a long render.
    std::string const tailed = run_on_terminal({"render", softedge, short_file, tmp.file("out.wav"), "--tail", "8"});
    EXPECT_NE(tailed.find("rendering " + short_file + ": 100%"), std::string::npos) << tailed;
}

}  // namespace
