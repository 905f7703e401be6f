// Finding plug-ins: PLUGIN as a path, or a name looked up in every format's folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats.hpp"

namespace zem::cli {

// Every format's folders searched for plug-ins given by name, format by format.
std::vector<std::string> search_folders();

// Every format's plug-ins, format by format (see PluginFormat::find).
std::vector<FoundPlugin> find_plugins();

// PLUGIN as given on the command line: a path a format claims; else, for what reads as a
// path (anything with a '/' or a ".so" ending), a Failure saying what is wrong with it;
// else a name matched case-insensitively against find_plugins(). Throws Failure naming
// what was tried.
std::string resolve_plugin(std::string const& given);

// ---------------------------------------------------------------------------------------------
// For the format backends.

// Whether PLUGIN as given reads as a path rather than a name.
bool looks_like_path(std::string const& given);
// The entries of a colon-separated list such as $VST_PATH, empty ones dropped.
std::vector<std::string> split_path_list(char const* list);
// The folder of the running executable; empty when unknown.
std::filesystem::path executable_folder();
// The candidates that are folders, each once (by canonical path), in order.
std::vector<std::string> existing_folders(std::vector<std::string> const& candidates);
// Adds `plugin` unless one of its name (ignoring case) is there already.
void add_unless_named(std::vector<FoundPlugin>& found, FoundPlugin plugin);

}  // namespace zem::cli
