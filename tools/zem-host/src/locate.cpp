/*
 * Collects plug-in folders and found plug-ins from every format that plugin_formats() lists,
 * appending them format by format. It then turns a PLUGIN argument into something to open: a path
 * some format claims is returned unchanged, text that reads as a path goes to refuse_path, and any
 * other text is compared in lower case with the found plug-ins' names, where the first match wins.
 * The remaining functions serve the format backends. They split colon lists, find the executable's
 * folder, drop duplicate folders by canonical path and keep the first plug-in of each name.
 */
#include "locate.hpp"

#include <algorithm>
#include <system_error>

#include "errors.hpp"
#include "text.hpp"

namespace zem::cli {

namespace fs = std::filesystem;

std::vector<std::string> search_folders() {
    std::vector<std::string> folders;
    for (auto const* format : plugin_formats()) {
        auto const own = format->search_folders();
        folders.insert(folders.end(), own.begin(), own.end());
    }
    return folders;
}

std::vector<FoundPlugin> find_plugins() {
    std::vector<FoundPlugin> found;
    for (auto const* format : plugin_formats()) {
        auto const own = format->find();
        found.insert(found.end(), own.begin(), own.end());
    }
    return found;
}

std::string resolve_plugin(std::string const& given) {
    if (given.empty()) throw UsageError("no plug-in given");
    // A claimed path is returned before the path-shape test, so refuse_path only sees paths that
    // no format takes.
    if (claiming_format(given) != nullptr) return given;
    if (looks_like_path(given)) refuse_path(given);
    std::string const wanted = lower(given);
    // Names are compared in lower case, so "Reverb" and "reverb" both pick the first plug-in of
    // that name in format order.
    for (auto const& plugin : find_plugins()) {
        if (lower(plugin.name) == wanted) return plugin.path;
    }
    auto const folders = search_folders();
    throw Failure("no plug-in named " + quoted(given) + " in " +
                  (folders.empty() ? std::string("any plug-in folder (none exists)") : join(folders, ", ")) +
                  "; give a path, or see 'zem-host list'");
}

bool looks_like_path(std::string const& given) {
    return given.find('/') != std::string::npos || (given.size() > 3 && given.compare(given.size() - 3, 3, ".so") == 0);
}

std::vector<std::string> split_path_list(char const* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    std::string const all = list;
    std::size_t start = 0;
    // Using <= lets the text after the last ':' be read. For "a::b:", the results are "a" and "b":
    // the empty pieces are skipped, and the loop stops when start passes the end.
    while (start <= all.size()) {
        std::size_t const end = std::min(all.find(':', start), all.size());
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

fs::path executable_folder() {
    std::error_code error;
    fs::path const self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

std::vector<std::string> existing_folders(std::vector<std::string> const& candidates) {
    std::vector<std::string> folders;
    std::vector<fs::path> seen;
    for (auto const& c : candidates) {
        std::error_code error;
        if (!fs::is_directory(c, error)) continue;
        fs::path canonical = fs::weakly_canonical(c, error);
        // When canonicalising fails, the path as given is kept, so only identical spellings of
        // that folder count as duplicates.
        if (error) canonical = c;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        folders.push_back(canonical.string());
    }
    return folders;
}

void add_unless_named(std::vector<FoundPlugin>& found, FoundPlugin plugin) {
    // The first plug-in added under a name stays; later ones whose names differ only in case are
    // dropped.
    auto const same = [&](FoundPlugin const& f) { return lower(f.name) == lower(plugin.name); };
    if (std::none_of(found.begin(), found.end(), same)) found.push_back(std::move(plugin));
}

}  // namespace zem::cli
