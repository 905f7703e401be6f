// `zem-host list`: every plug-in a name finds, and where it was looked for.
#include <algorithm>
#include <cstdio>

#include "formats.hpp"
#include "handlers.hpp"
#include "locate.hpp"

namespace zem::cli {

int list_command(Args const& args) {
    bool const paths_only = args.flag(opt::paths);
    // A format column once zem-host hosts more than one format: the same name may then
    // stand for a plug-in in each.
    int tag_width = 0;
    if (plugin_formats().size() > 1) {
        for (auto const* format : plugin_formats()) tag_width = std::max(tag_width, static_cast<int>(format->tag.size()));
    }
    auto const found = find_plugins();
    int name_width = 24;
    for (auto const& plugin : found) name_width = std::max(name_width, static_cast<int>(plugin.name.size()));
    for (auto const& plugin : found) {
        if (paths_only) {
            std::printf("%s\n", plugin.path.c_str());
        } else if (tag_width > 0) {
            std::string const tag(plugin.format->tag);
            std::printf("%-*s %-*s %s\n", name_width, plugin.name.c_str(), tag_width, tag.c_str(), plugin.path.c_str());
        } else {
            std::printf("%-*s %s\n", name_width, plugin.name.c_str(), plugin.path.c_str());
        }
    }
    if (!paths_only) std::fprintf(stderr, "searched: %s\n", join(search_folders(), ", ").c_str());
    return 0;
}

}  // namespace zem::cli
