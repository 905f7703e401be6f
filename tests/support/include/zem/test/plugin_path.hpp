// Where the test executable finds the built plug-ins. ZEM_VST_DIR is defined per
// executable by zem_add_host_test, so this stays inline in the header.
#pragma once

#include <string>
#include <string_view>

#ifndef ZEM_VST_DIR
#error "ZEM_VST_DIR is not defined: build the test with zem_add_host_test"
#endif

namespace zem::test {

// plugin_path("Softedge") is "<ZEM_VST_DIR>/Softedge.so".
inline std::string plugin_path(std::string_view effect_name) {
    return std::string(ZEM_VST_DIR) + "/" + std::string(effect_name) + ".so";
}

}  // namespace zem::test
