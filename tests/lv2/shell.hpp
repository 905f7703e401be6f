// Running the command-line tools as a user runs them, and reading what they wrote.
#pragma once

#include <string>
#include <vector>

namespace zem::test::shell {

struct Outcome {
    int exit_code = -1;
    std::string output;  // stdout and stderr
};

// A shell command with the build's bundles (and the installed specifications) on LV2_PATH.
Outcome run(std::string const& command);

// Whether programs of another build (Debian's LV2 hosts) can load the suite's
// libraries: not when they are built with sanitizers, whose runtimes must come
// first in a process.
bool foreign_hosts_can_load();

// 'text', quoted for the shell.
std::string quote(std::string const& text);

// A fresh folder, removed with everything in it when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;
    std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using Samples = std::vector<float>;  // interleaved

// An audio file's samples as floats; empty when it cannot be read.
Samples read_samples(std::string const& path, int& channels);

// Empty when the two are equal bit for bit; else where they first differ.
std::string first_difference(Samples const& a, Samples const& b, int channels);

}  // namespace zem::test::shell
