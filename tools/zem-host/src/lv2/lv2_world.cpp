// Where LV2 bundles live, which paths are LV2's, and the world they load into.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "locate.hpp"
#include "lv2/lv2.hpp"
#include "lv2/world.hpp"

namespace zem::cli::lv2host {

namespace fs = std::filesystem;

// $ZEM_LV2_PATH (colon-separated), the build tree's or the install's bundle folder beside
// this executable, ~/.lv2, $LV2_PATH, /usr/local/lib/lv2, /usr/lib/lv2.
std::vector<std::string> search_folders() {
    // The order of these folders matters because shared() loads only the first bundle of each
    // folder name. A bundle in $ZEM_LV2_PATH therefore shadows one of the same name in any later
    // folder.
    std::vector<std::string> candidates = split_path_list(std::getenv("ZEM_LV2_PATH"));
    fs::path const exe = executable_folder();
    if (!exe.empty()) {
        // Both of these are guesses beside the executable, one for a build tree and one for an
        // install. existing_folders drops whichever of them is absent.
        candidates.push_back((exe.parent_path() / "lv2").string());                // build tree: build/bin
        candidates.push_back((exe.parent_path() / ZEM_INSTALL_LV2_DIR).string());  // install: prefix/bin
    }
    candidates.push_back(ZEM_BUILD_LV2_DIR);
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        candidates.push_back(std::string(home) + "/.lv2");
    }
    for (auto& folder : split_path_list(std::getenv("LV2_PATH"))) candidates.push_back(folder);
    candidates.push_back("/usr/local/lib/lv2");
    candidates.push_back("/usr/lib/lv2");
    return existing_folders(candidates);
}

// map_ and unmap_ carry this as their handle, and the features point into this object. They stay
// valid only while this World lives, which the deleted copy operations help keep.
World::World() : world_(lilv_world_new()) {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, char const* uri) { return static_cast<World*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<World*>(h)->unmap(id); };
    map_feature_ = {LV2_URID__map, &map_};
    unmap_feature_ = {LV2_URID__unmap, &unmap_};
}

World::~World() {
    // The cached URI nodes are freed before the world they were made in.
    for (auto& [text, node] : nodes_) lilv_node_free(node);
    lilv_world_free(world_);
}

void World::load_bundle(std::string const& folder) {
    // The path is made absolute and normalized so that the same folder always yields the same file
    // URI. A bundle URI needs a trailing slash, so "plugins/amp.lv2" becomes
    // "<cwd>/plugins/amp.lv2/".
    std::string path = fs::absolute(folder).lexically_normal().string();
    if (path.empty() || path.back() != '/') path += '/';
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, path.c_str());
    // If no file URI can be made from the path, the bundle is skipped without any error.
    if (!bundle) return;
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
}

std::shared_ptr<World> World::shared() {
    // This world is built once, on the first call, and every later call shares it. The constructor
    // is private, so new is used here rather than make_shared.
    static std::shared_ptr<World> const world = [] {
        std::shared_ptr<World> w(new World());
        std::set<std::string> names;
        for (auto const& folder : search_folders()) {
            std::vector<fs::path> bundles;
            std::error_code error;
            // With the error_code overload, a missing or unreadable folder yields no entries
            // instead of throwing.
            for (auto const& entry : fs::directory_iterator(folder, error)) {
                std::error_code inner;
                if (entry.path().extension() == ".lv2" && fs::is_directory(entry.path(), inner)) bundles.push_back(entry.path());
            }
            // Directory order is unspecified, so the bundles are sorted to make their load order
            // repeatable.
            std::sort(bundles.begin(), bundles.end());
            for (auto const& b : bundles) {
                // Names are deduplicated by folder name across all search folders. If amp.lv2 is
                // in ~/.lv2 and in /usr/lib/lv2, only the first one found is loaded.
                if (names.insert(b.filename().string()).second) w->load_bundle(b.string());
            }
        }
        // Specifications and plug-in classes are loaded after every bundle is in.
        lilv_world_load_specifications(w->world_);
        lilv_world_load_plugin_classes(w->world_);
        return w;
    }();
    return world;
}

std::shared_ptr<World> World::of_bundle(std::string const& folder) {
    std::shared_ptr<World> w(new World());
    w->load_bundle(folder);
    // The class names hosts show ("Filter Plugin") come from the LV2 core's own bundle.
    for (char const* core : {"/usr/lib/lv2/core.lv2", "/usr/local/lib/lv2/core.lv2"}) {
        std::error_code error;
        if (fs::is_directory(core, error)) {
            w->load_bundle(core);
            break;
        }
    }
    lilv_world_load_specifications(w->world_);
    lilv_world_load_plugin_classes(w->world_);
    return w;
}

LilvNode const* World::uri(char const* text) {
    auto const it = nodes_.find(text);
    if (it != nodes_.end()) return it->second;
    LilvNode* node = lilv_new_uri(world_, text);
    // The node stays owned by this World until its destructor runs, so callers must not free it.
    nodes_[text] = node;
    return node;
}

LV2_URID World::map(char const* uri) {
    // A null URI maps to 0, which never names a URI here.
    if (!uri) return 0;
    auto const it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    uris_.emplace_back(uri);
    // IDs start at 1 because the URI is stored before the size is read. The first URI gets 1 and
    // the second gets 2.
    auto const id = static_cast<LV2_URID>(uris_.size());
    ids_[uri] = id;
    return id;
}

char const* World::unmap(LV2_URID id) const {
    // Ids 0 and any above the count give nullptr. With two URIs mapped, ids 1 and 2 resolve and 3
    // does not.
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
}

}  // namespace zem::cli::lv2host

namespace zem::cli {

namespace {

namespace fs = std::filesystem;

// "urn:...", "http://...": a scheme, then a colon.
bool looks_like_uri(std::string const& given) {
    auto const colon = given.find(':');
    // A scheme must be at least two characters and be followed by something. That rejects "C:\x"
    // and "urn:".
    if (colon == std::string::npos || colon < 2 || colon + 1 >= given.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(given[0]))) return false;
    return std::all_of(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
}

// A bundle folder (one with a manifest.ttl), or a URI that is no file.
bool lv2_claims(std::string const& given) {
    std::error_code error;
    // A folder is claimed only when it holds a regular manifest.ttl.
    if (fs::is_directory(given, error)) return fs::is_regular_file(fs::path(given) / "manifest.ttl", error);
    // An existing file that is not a folder is never claimed, even if its name looks like a URI.
    if (fs::exists(given, error)) return false;
    return looks_like_uri(given);
}

std::vector<std::string> lv2_search_folders() { return lv2host::search_folders(); }

// Every plug-in of the bundles in the search folders, named by its URI (what
// `zem-host URI` takes); its path is its bundle when the bundle holds it alone.
std::vector<FoundPlugin> lv2_find() {
    auto const world = lv2host::World::shared();
    LilvPlugins const* plugins = lilv_world_get_all_plugins(world->lilv());
    std::map<std::string, int> per_bundle;
    // This first pass counts the plug-ins in each bundle. The second pass needs those counts to
    // decide each path.
    LILV_FOREACH (plugins, it, plugins) {
        per_bundle[lilv_node_as_uri(lilv_plugin_get_bundle_uri(lilv_plugins_get(plugins, it)))] += 1;
    }
    std::vector<FoundPlugin> found;
    LILV_FOREACH (plugins, it, plugins) {
        LilvPlugin const* p = lilv_plugins_get(plugins, it);
        std::string const uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
        std::string path = uri;
        char const* bundle_uri = lilv_node_as_uri(lilv_plugin_get_bundle_uri(p));
        if (per_bundle[bundle_uri] == 1) {
            // If parsing fails, the path stays the plug-in's URI.
            if (char* bundle = lilv_file_uri_parse(bundle_uri, nullptr)) {
                path = bundle;
                lilv_free(bundle);
                // The trailing slash is trimmed, but a lone "/" is kept.
                if (path.size() > 1 && path.back() == '/') path.pop_back();
            }
        }
        // Each entry points back at the single static format object.
        found.push_back({uri, path, &lv2_format()});
    }
    std::sort(found.begin(), found.end(), [](FoundPlugin const& a, FoundPlugin const& b) { return a.name < b.name; });
    return found;
}

// Building the shared world scans every search folder once, so later calls return at once.
void lv2_load_shared() { lv2host::World::shared(); }

}  // namespace

PluginFormat const& lv2_format() {
    static PluginFormat const format{"LV2", "lv2", lv2_claims, open_lv2, lv2_search_folders, lv2_find, lv2_load_shared};
    return format;
}

}  // namespace zem::cli
