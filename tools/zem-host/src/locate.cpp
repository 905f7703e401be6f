#include "locate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "args.hpp"

namespace zem::cli {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_path_list(char const* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    std::string const all = list;
    std::size_t start = 0;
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

bool is_folder(fs::path const& p) {
    std::error_code error;
    return fs::is_directory(p, error);
}

bool is_so(fs::path const& p) {
    std::error_code error;
    return p.extension() == ".so" && fs::is_regular_file(p, error);
}

// The ".so" files of one folder and of its "*.vst" bundles, sorted by name.
std::vector<fs::path> libraries_in(fs::path const& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(folder, error)) {
        fs::path const& p = entry.path();
        if (is_so(p)) {
            found.push_back(p);
        } else if (p.extension() == ".vst" && is_folder(p)) {
            std::error_code inner_error;
            for (auto const& inner : fs::directory_iterator(p, inner_error)) {
                if (is_so(inner.path())) found.push_back(inner.path());
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::string> search_folders() {
    std::vector<std::string> candidates = split_path_list(std::getenv("ZEM_VST_PATH"));
    fs::path const exe = executable_folder();
    if (!exe.empty()) {
        candidates.push_back((exe.parent_path() / "vst").string());                // build tree: build/bin
        candidates.push_back((exe.parent_path() / ZEM_INSTALL_VST_DIR).string());  // install: prefix/bin
    }
    candidates.push_back(ZEM_BUILD_VST_DIR);
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        candidates.push_back(std::string(home) + "/.vst");
    }
    for (char const* variable : {"LXVST_PATH", "VST_PATH"}) {
        for (auto& folder : split_path_list(std::getenv(variable))) candidates.push_back(folder);
    }
    candidates.push_back("/usr/local/lib/vst");
    candidates.push_back("/usr/lib/vst");

    std::vector<std::string> folders;
    std::vector<fs::path> seen;
    for (auto const& c : candidates) {
        if (!is_folder(c)) continue;
        std::error_code error;
        fs::path canonical = fs::weakly_canonical(c, error);
        if (error) canonical = c;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        folders.push_back(canonical.string());
    }
    return folders;
}

std::vector<FoundPlugin> find_plugins() {
    std::vector<FoundPlugin> found;
    for (auto const& folder : search_folders()) {
        for (auto const& p : libraries_in(folder)) {
            std::string const name = p.stem().string();
            auto const same = [&](FoundPlugin const& f) { return lower(f.name) == lower(name); };
            if (std::none_of(found.begin(), found.end(), same)) found.push_back({name, p.string()});
        }
    }
    return found;
}

std::string resolve_plugin(std::string const& given) {
    if (given.empty()) throw UsageError("no plug-in given");
    bool const looks_like_path = given.find('/') != std::string::npos ||
                                 (given.size() > 3 && given.compare(given.size() - 3, 3, ".so") == 0);
    std::error_code error;
    if (looks_like_path || fs::is_regular_file(given, error)) {
        if (!fs::exists(given, error)) throw Failure("no such file: " + given);
        if (fs::is_directory(given, error)) throw Failure(given + " is a folder, not a plug-in library");
        return given;
    }
    std::string const wanted = lower(given);
    for (auto const& plugin : find_plugins()) {
        if (lower(plugin.name) == wanted) return plugin.path;
    }
    auto const folders = search_folders();
    throw Failure("no plug-in named " + quoted(given) + " in " +
                  (folders.empty() ? std::string("any plug-in folder (none exists)") : join(folders, ", ")) +
                  "; give a path, or see 'zem-host list'");
}

}  // namespace zem::cli
