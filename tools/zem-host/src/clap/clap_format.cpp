// Where CLAP plug-ins live on Linux, and which paths are theirs.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clap/clap.hpp"
#include "locate.hpp"

namespace zem::cli {

namespace fs = std::filesystem;

namespace {

bool is_clap_file(fs::path const& p) {
    std::error_code error;
    return p.extension() == ".clap" && fs::is_regular_file(p, error);
}

// $ZEM_CLAP_PATH, the build tree's or the install's folder beside this executable,
// $CLAP_PATH, ~/.clap, /usr/local/lib/clap, /usr/lib/clap.
std::vector<std::string> clap_search_folders() {
    std::vector<std::string> candidates = split_path_list(std::getenv("ZEM_CLAP_PATH"));
    fs::path const exe = executable_folder();
    if (!exe.empty()) {
        candidates.push_back((exe.parent_path() / "clap").string());                 // build tree: build/bin
        candidates.push_back((exe.parent_path() / ZEM_INSTALL_CLAP_DIR).string());  // install: prefix/bin
    }
    candidates.push_back(ZEM_BUILD_CLAP_DIR);
    for (auto& folder : split_path_list(std::getenv("CLAP_PATH"))) candidates.push_back(folder);
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        candidates.push_back(std::string(home) + "/.clap");
    }
    candidates.push_back("/usr/local/lib/clap");
    candidates.push_back("/usr/lib/clap");
    return existing_folders(candidates);
}

// Every ".clap" file in the search folders, named with its ending ("Slopecut.clap"):
// a plain name keeps finding the VST 2.4 edition of a plug-in built in both.
std::vector<FoundPlugin> clap_find() {
    std::vector<FoundPlugin> found;
    for (auto const& folder : clap_search_folders()) {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(folder, error))
            if (is_clap_file(entry.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (auto const& p : files) add_unless_named(found, {p.filename().string(), p.string(), &clap_format()});
    }
    return found;
}

// An existing file ending in ".clap".
bool clap_claims(std::string const& given) { return is_clap_file(given); }

}  // namespace

PluginFormat const& clap_format() {
    static PluginFormat const format{"CLAP", "clap", clap_claims, open_clap, clap_search_folders, clap_find, nullptr};
    return format;
}

}  // namespace zem::cli
