// Where VST 2.4 plug-ins live on Linux, and which paths are theirs.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "locate.hpp"
#include "vst/vst2.hpp"

namespace zem::cli {

namespace fs = std::filesystem;

namespace {

bool is_so(fs::path const& p) {
    std::error_code error;
    return p.extension() == ".so" && fs::is_regular_file(p, error);
}

bool is_folder(fs::path const& p) {
    std::error_code error;
    return fs::is_directory(p, error);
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

// $ZEM_VST_PATH (colon-separated), the build tree's or the install's plug-in folder beside
// this executable, ~/.vst, $LXVST_PATH, $VST_PATH, /usr/local/lib/vst, /usr/lib/vst.
std::vector<std::string> vst2_search_folders() {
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
    return existing_folders(candidates);
}

// Every ".so" in the search folders and their "*.vst" bundles, named by its file name.
std::vector<FoundPlugin> vst2_find() {
    std::vector<FoundPlugin> found;
    for (auto const& folder : vst2_search_folders()) {
        for (auto const& p : libraries_in(folder)) add_unless_named(found, {p.stem().string(), p.string(), &vst2_format()});
    }
    return found;
}

// Any existing file given as a path: a VST 2.4 library has no mark of its own before it
// is loaded, so this format takes what no other claimed.
bool vst2_claims(std::string const& given) {
    std::error_code error;
    if (!looks_like_path(given) && !fs::is_regular_file(given, error)) return false;
    return fs::exists(given, error) && !fs::is_directory(given, error);
}

}  // namespace

PluginFormat const& vst2_format() {
    static PluginFormat const format{"VST 2.4", "vst", vst2_claims, open_vst2, vst2_search_folders, vst2_find, nullptr};
    return format;
}

}  // namespace zem::cli
