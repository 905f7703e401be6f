// The plug-in formats zem-host hosts, each a row: how it finds its plug-ins, which paths
// are its own, and how it opens one.
//
// A new format adds a backend of its own (a folder beside vst/), a PluginFormat for it,
// and its row in plugin_formats() (formats.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin.hpp"

namespace zem::cli {

struct FoundPlugin {
    std::string name;  // what `zem-host NAME` matches, case-insensitively
    std::string path;  // what the format's open() takes
    PluginFormat const* format = nullptr;
};

struct PluginFormat {
    std::string_view name;  // "VST 2.4"
    std::string_view tag;   // "vst": short, for a column of `list`

    // Whether PLUGIN, as given on the command line, names one of this format's plug-ins
    // directly: an existing file or folder of its kind (or another reference it takes as
    // it is). Plain names are looked up instead.
    bool (*claims)(std::string const& given);
    // Loads and instantiates. Failure says what the file is when it is no usable plug-in.
    std::unique_ptr<Plugin> (*open)(std::string const& path);
    // The folders searched for plug-ins given by name, existing ones only, in order.
    std::vector<std::string> (*search_folders)();
    // This format's plug-ins in those folders; the first of a name wins.
    std::vector<FoundPlugin> (*find)();
    // Bench hook: loads what the format keeps for all its plug-ins (a world of bundle data)
    // before bench takes its memory baseline, so that a plug-in's added memory is its own.
    // Null when there is nothing of the kind.
    void (*load_shared)();
};

// In the order a path is offered to them: the first that claims it opens it.
std::vector<PluginFormat const*> const& plugin_formats();

// The format that claims `given`, or null.
PluginFormat const* claiming_format(std::string const& given);

// Opens the plug-in at `path` with the format that claims it. Failure when none does
// ("no such file", "is a folder, not a plug-in library") or it does not load.
std::unique_ptr<Plugin> open_plugin(std::string const& path);

// The failure for a path no format claims.
[[noreturn]] void refuse_path(std::string const& path);

}  // namespace zem::cli
