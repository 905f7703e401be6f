/*
 * Runs shell commands with the build's bundles first on LV2_PATH and collects their combined
 * output and exit status, makes a temporary folder that is removed with its contents, reads audio
 * files as interleaved floats through libsndfile, and reports the first sample where two arrays
 * differ bit for bit.
 */
#include "shell.hpp"

#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lv2_host.hpp"

namespace zem::test::shell {

Outcome run(std::string const& command) {
    // 2>&1 sends stderr into the same pipe, so output holds both streams.
    std::string const full = "LV2_PATH=" + quote(lv2::bundle_dir() + ":/usr/lib/lv2") + " " + command + " 2>&1";
    Outcome r;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int const status = pclose(pipe);
    // A process ended by a signal, like a failed popen, leaves -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool foreign_hosts_can_load() {
#ifdef ZEM_SANITIZED
    return false;
#else
    return true;
#endif
}

std::string quote(std::string const& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

Scratch::Scratch() {
    char name[] = "/tmp/zem-lv2-test-XXXXXX";
    // mkdtemp replaces the X's in place; on failure the path is empty and the destructor removes
    // nothing.
    path_ = mkdtemp(name) ? name : "";
}

Scratch::~Scratch() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

Samples read_samples(std::string const& path, int& channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    channels = info.channels;
    // frames times channels, interleaved.
    Samples s(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

std::string first_difference(Samples const& a, Samples const& b, int channels) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " samples against " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes makes -0.0 and 0.0 differ, while identical NaNs compare equal.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            auto const c = static_cast<std::size_t>(channels > 0 ? channels : 1);
            // With 2 channels, index 7 is frame 3, channel 1.
            return "frame " + std::to_string(i / c) + " channel " + std::to_string(i % c) + ": " + std::to_string(a[i]) +
                   " against " + std::to_string(b[i]);
        }
    }
    return {};
}

}  // namespace zem::test::shell
