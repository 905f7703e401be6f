// Finding plug-in libraries: a path, or a name looked up in the folders hosts use.
#pragma once

#include <string>
#include <vector>

namespace zem::cli {

// Folders searched for a plug-in given by name, in order, without duplicates and
// only those that exist: $ZEM_VST_PATH (colon-separated), the build tree's or the
// install's plug-in folder beside this executable, ~/.vst, $LXVST_PATH, $VST_PATH,
// /usr/local/lib/vst, /usr/lib/vst.
std::vector<std::string> search_folders();

// PLUGIN as given on the command line: a path (anything with a '/' or a ".so" ending, or an
// existing file), else a name matched case-insensitively against
// the file names (without ".so") in search_folders() and their "*.vst" subfolders.
// Throws Failure naming what was tried.
std::string resolve_plugin(std::string const& given);

struct FoundPlugin {
    std::string name;  // file name without ".so"
    std::string path;
};
// Every ".so" in the search folders (and their "*.vst" subfolders); the first of a name wins.
std::vector<FoundPlugin> find_plugins();

}  // namespace zem::cli
