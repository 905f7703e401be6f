// Presets and a live instance: the state a file captures, loading it, and checking that
// the plug-in took it value by value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fx_container.hpp"
#include "plugin.hpp"

namespace zem::cli {

// The instance's state: its chunk where it keeps one, else its parameter values. Throws
// Failure when the container cannot hold it.
PresetFile capture_preset(Plugin& plugin, Container container, ChunkKind kind);

// Loads a preset into the instance. Throws Failure when it belongs to another plug-in
// or the plug-in cannot take it.
void apply_preset(Plugin& plugin, PresetFile const& preset);

// After apply_preset: how the instance's state differs from what the file holds, for the
// suite's own chunks (empty when it took everything as written, or cannot be checked).
std::vector<std::string> verify_preset(Plugin& plugin, PresetFile const& preset);

// Reads the file, applies and verifies it: Failure naming the file for anything the
// plug-in did not take as written.
void load_preset(Plugin& plugin, std::string const& path);

// Parameter index for each chunk key, found by changing one parameter at a time and
// watching which key changes. The instance's program is restored afterwards.
std::vector<std::pair<std::uint32_t, int>> chunk_keys(Plugin& plugin);

// A readable dump: container fields, chunk header, programs and their values by name.
std::string describe_preset(Plugin& plugin, PresetFile const& preset);

}  // namespace zem::cli
