// The VST 2.4 backend: plug-in libraries hosted through the suite's host library (host/).
#pragma once

#include <memory>
#include <string>

#include "formats.hpp"
#include "plugin.hpp"

namespace zem::cli {

PluginFormat const& vst2_format();

// Loads the library and creates an instance; every failure becomes a Failure that says
// what the file is (not a library for this machine, not a VST 2.4 plug-in).
std::unique_ptr<Plugin> open_vst2(std::string const& path);

}  // namespace zem::cli
