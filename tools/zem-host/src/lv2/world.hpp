// The LV2 backend's view of the installed bundles (a lilv world) and the URIDs
// its instances share.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

namespace zem::cli::lv2host {

class World {
public:
    // Every bundle in the LV2 search folders; the first bundle of a folder name
    // wins, as the first plug-in of a name does for VST 2.4.
    static std::shared_ptr<World> shared();
    // The bundle at `folder` alone (and the LV2 core's class names).
    static std::shared_ptr<World> of_bundle(std::string const& folder);

    ~World();
    World(World const&) = delete;
    World& operator=(World const&) = delete;

    LilvWorld* lilv() const noexcept { return world_; }
    // A URI node, made once and kept.
    LilvNode const* uri(char const* text);

    LV2_URID map(char const* uri);
    char const* unmap(LV2_URID id) const;
    LV2_Feature const* map_feature() const noexcept { return &map_feature_; }
    LV2_Feature const* unmap_feature() const noexcept { return &unmap_feature_; }

private:
    World();
    void load_bundle(std::string const& folder);

    LilvWorld* world_;
    std::map<std::string, LilvNode*> nodes_;
    std::vector<std::string> uris_;  // URID n is uris_[n - 1]
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
    LV2_Feature map_feature_;
    LV2_Feature unmap_feature_;
};

// The folders searched for LV2 bundles, existing ones only, in order.
std::vector<std::string> search_folders();

}  // namespace zem::cli::lv2host
