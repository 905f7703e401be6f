// The CLAP backend: .clap libraries loaded with dlopen and driven through their
// clap_entry, plug-in factory and extensions (params, state, audio-ports,
// latency), with parameter and transport events delivered inside process.
#pragma once

#include <memory>
#include <string>

#include "formats.hpp"
#include "plugin.hpp"

namespace zem::cli {

PluginFormat const& clap_format();

// Loads the library, creates and initialises the factory's first plug-in; every
// failure becomes a Failure that says what the file is.
std::unique_ptr<Plugin> open_clap(std::string const& path);

}  // namespace zem::cli
