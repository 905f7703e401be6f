/*
 * Test helpers for the zem-host suite. run_tool starts the tool binary directly with argv built
 * from the given words, sends its stdout and stderr into files in a throwaway TempFolder, waits
 * for it to end and reads both files back. write_audio and read_audio convert between libsndfile's
 * interleaved frames and the per-channel Channels layout. test_signal builds a repeatable input.
 * process_directly loads a plug-in through host::Instance, prepares it in a host's order and feeds
 * it block by block, giving a reference to compare with what the tool renders.
 */
#include "tool.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zem/host/built_plugins.hpp"
#include "zem/test/plugin_path.hpp"

// The process's own environment, passed unchanged to the spawned tool.
extern char** environ;

namespace zem::test {

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string slurp(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ToolResult run_tool(std::vector<std::string> const& args) {
    // The folder, and with it both capture files, is removed when run_tool returns, which happens
    // only after both files have been read.
    TempFolder folder;
    std::string const out_path = folder.file("stdout");
    std::string const err_path = folder.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null, a tool that reads its input sees end of file at once and does not
    // wait.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the tool path itself. `words` owns the strings, so the char pointers taken from
    // it stay valid through posix_spawn.
    std::vector<std::string> words{ZEM_HOST_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so ZEM_HOST_TOOL must be a usable
    // path.
    int const spawned = posix_spawn(&pid, ZEM_HOST_TOOL, &actions, nullptr, argv.data(), environ);
    // The file actions are released before the failure check, so the throw below does not leak
    // them.
    posix_spawn_file_actions_destroy(&actions);
    ToolResult result;
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(ZEM_HOST_TOOL));
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, the shell's convention.
    // SIGSEGV (11), for example, gives 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

TempFolder::TempFolder() {
    // The static counter gives distinct names to folders made in one process, even across threads.
    // The pid keeps concurrent test processes apart.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zem-host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing if the folder cannot be removed.
    std::filesystem::remove_all(path_, error);
}

// The frame count comes from channel 0, so every channel must hold at least that many frames.
// Samples are interleaved frame by frame at index f·channels + c; with two channels, frame 3 of
// channel 1 lands at index 7.
void write_audio(std::string const& path, Channels const& channels, int rate, int format) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    std::size_t const frames = channels.empty() ? 0 : channels[0].size();
    std::vector<double> interleaved(frames * channels.size());
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[f * channels.size() + c] = channels[c][f];
    }
    sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// Undoes the interleaving of write_audio. The format field keeps libsndfile's container and
// subtype bits, which tests compare with values such as SF_FORMAT_WAV | SF_FORMAT_PCM_24.
AudioData read_audio(std::string const& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    AudioData data;
    data.rate = info.samplerate;
    data.format = info.format;
    data.channels.assign(static_cast<std::size_t>(info.channels), std::vector<double>(static_cast<std::size_t>(info.frames)));
    for (std::size_t f = 0; f < static_cast<std::size_t>(info.frames); ++f) {
        for (std::size_t c = 0; c < data.channels.size(); ++c) {
            data.channels[c][f] = interleaved[f * data.channels.size() + c];
        }
    }
    return data;
}

// The generator restarts from the same seed on each call, so every call with the same sizes
// returns identical data. Time is always reckoned at 48 kHz, whatever rate the caller later uses.
Channels test_signal(int channels, int frames) {
    Channels out(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    std::uint32_t state = 12345;
    for (int f = 0; f < frames; ++f) {
        double const t = f / 48000.0;
        for (int c = 0; c < channels; ++c) {
            double x = 0.0;
            if (c % 2 == 0) {
                // An even channel c is a rising sweep whose phase argument is (50 + 4000t)·t,
                // scaled by 1 + c. Channel 2 therefore runs three times as fast as channel 0.
                x = 0.6 * std::sin(2.0 * 3.141592653589793 * (50.0 + 4000.0 * t) * t * (1.0 + c));
            } else {
                // One generator state is shared by all odd channels and advances once per odd
                // channel per frame, so channels 1 and 3 get different noise.
                state = state * 1664525u + 1013904223u;
                // The top 24 bits of the state are scaled to [-1, 1). The envelope exp(-60·(t mod
                // 0.05)) restarts every 50 ms; 25 ms into a burst it is e^-1.5 ≈ 0.22.
                double const noise = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
                x = 0.5 * noise * std::exp(-std::fmod(t, 0.05) * 60.0);
            }
            // Rounding through float makes every sample exactly representable as float, so float
            // and double processing start from identical input.
            out[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] = static_cast<double>(static_cast<float>(x));
        }
    }
    return out;
}

std::vector<std::string> all_plugins() { return {host::built_plugins.begin(), host::built_plugins.end()}; }

// Linear search over the built plug-in names; the match is case-sensitive.
bool has_plugin(std::string const& name) {
    auto const all = all_plugins();
    return std::find(all.begin(), all.end(), name) != all.end();
}

namespace {

// Input must have at least num_inputs channels, each as long as channel 0. Both buffers hold one
// block and are reused. The last block can be shorter: 1000 frames in blocks of 256 run as 256,
// 256, 256 and 232.
template <class T>
Channels run_direct(host::Instance& instance, Channels const& input, int rate, int block) {
    int const ins = instance.num_inputs();
    int const outs = instance.num_outputs();
    std::size_t const frames = input.empty() ? 0 : input[0].size();
    host::Buffers<T> in(ins, block);
    host::Buffers<T> out(outs, block);
    Channels result(static_cast<std::size_t>(outs), std::vector<double>(frames));
    for (std::size_t done = 0; done < frames;) {
        int const n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - done));
        for (int c = 0; c < ins; ++c) {
            for (int f = 0; f < n; ++f) in[c][static_cast<std::size_t>(f)] = static_cast<T>(input[static_cast<std::size_t>(c)][done + static_cast<std::size_t>(f)]);
        }
        auto& t = instance.host().time_info();
        // samplePos counts frames from the start. ppqPos converts seconds to quarter notes at the
        // host tempo; at 120 bpm and 48 kHz, frame 48000 is 1 s, or 2 quarter notes.
        t.samplePos = static_cast<double>(done);
        t.ppqPos = static_cast<double>(done) / rate * t.tempo / 60.0;
        if constexpr (std::is_same_v<T, double>) {
            instance.process_double(in.pointers(), out.pointers(), n);
        } else {
            instance.process(in.pointers(), out.pointers(), n);
        }
        for (int c = 0; c < outs; ++c) {
            for (int f = 0; f < n; ++f) result[static_cast<std::size_t>(c)][done + static_cast<std::size_t>(f)] = static_cast<double>(out[c][static_cast<std::size_t>(f)]);
        }
        done += static_cast<std::size_t>(n);
    }
    return result;
}

}  // namespace

Channels process_directly(std::string const& plugin_path, Channels const& input, int rate, int block, bool use_double,
                          std::function<void(host::Instance&)> const& setup) {
    // The instance lives only for this call and is unloaded on return.
    host::Instance instance(plugin_path);
    instance.host().set_sample_rate(rate);
    instance.host().set_tempo(120.0);
    instance.set_sample_rate(static_cast<float>(rate));
    instance.set_block_size(block);
    // setup runs after rate and block size are set but before resume. Parameters or programs set
    // there are therefore in place before the first block is processed.
    if (setup) setup(instance);
    instance.resume();
    return use_double ? run_direct<double>(instance, input, rate, block) : run_direct<float>(instance, input, rate, block);
}

}  // namespace zem::test
