// What the LV2 fuzz targets share: a host's urid:map with fixed numbers, so that
// an input keeps its meaning from one run to the next. URIs listed at
// construction get 1, 2, ... in order (inputs can name them); others are
// numbered as they are first asked for.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

namespace fuzz_lv2 {

class UridMap {
public:
    explicit UridMap(std::vector<std::string> first = {}) : uris(std::move(first)) {
        data.handle = this;
        data.map = [](LV2_URID_Map_Handle h, char const* uri) { return static_cast<UridMap*>(h)->id(uri); };
        feature = {LV2_URID__map, &data};
    }
    // The feature points at this object.
    UridMap(UridMap const&) = delete;
    UridMap& operator=(UridMap const&) = delete;

    LV2_URID id(char const* uri) {
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    LV2_URID_Map data;
    LV2_Feature feature;

private:
    std::vector<std::string> uris;
};

}  // namespace fuzz_lv2
