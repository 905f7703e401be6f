// Running the zem-host executable and reading what it wrote; processing the same
// signal through the host library directly, as the reference.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zem/host/host.hpp"

namespace zem::test {

struct ToolResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs zem-host with these arguments (no shell), stdin closed, waiting for it to end.
ToolResult run_tool(std::vector<std::string> const& args);

// A fresh folder for one test, removed when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;
    std::string file(std::string const& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Channels of samples, [channel][frame].
using Channels = std::vector<std::vector<double>>;

struct AudioData {
    Channels channels;
    int rate = 0;
    int format = 0;  // libsndfile's
};
// Writes or reads a file through libsndfile itself (not through the tool's code).
void write_audio(std::string const& path, Channels const& channels, int rate, int format);
AudioData read_audio(std::string const& path);

// A stereo test signal whose channels differ: a sine sweep on the left, decaying noise
// bursts on the right, both well inside full scale and exactly representable as float.
Channels test_signal(int channels, int frames);

// An .fxp or .fxb file as any host reads it (big-endian header, then the plug-in's chunk),
// read here from the published layout rather than through the tool's code.
struct FxFile {
    std::string magic;         // "FPCh" (a program's chunk) or "FBCh" (a bank's chunk), or what the file holds
    std::uint32_t plugin_id = 0;
    std::string program_name;  // .fxp only
    std::int32_t current_program = -1;  // .fxb only
    std::vector<std::uint8_t> chunk;
};
// Throws std::runtime_error for a file that is no such container.
FxFile read_fx_file(std::string const& path);

// The suite's plug-ins that this build made.
std::vector<std::string> all_plugins();
bool has_plugin(std::string const& name);

// What a host does for a render: rate, block size, tempo 120, `setup`, resume, then
// blocks of at most `block` frames with the time record advanced, float or double.
Channels process_directly(std::string const& plugin_path, Channels const& input, int rate, int block, bool use_double,
                          std::function<void(host::Instance&)> const& setup = {});

}  // namespace zem::test
