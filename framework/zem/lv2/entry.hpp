// The LV2 library's one exported symbol, lv2_descriptor, for the plug-in class
// given: one plug-in per library, at index 0.
#pragma once

#include "zem/fpu.hpp"
#include "zem/lv2/instance.hpp"

// Also sets the load-time floating-point mode as the VST 2.4 build does: a
// host thread the library was loaded on processes in the same mode in both.
#define ZEM_LV2_ENTRY(PluginClass)                                                                       \
    extern "C" __attribute__((visibility("default"))) LV2_Descriptor const* lv2_descriptor(             \
        std::uint32_t index) {                                                                            \
        if (index != 0) return nullptr;                                                                   \
        try {                                                                                             \
            return zem::lv2::Descriptor<PluginClass>::get();                                              \
        } catch (...) {                                                                                   \
            return nullptr;                                                                               \
        }                                                                                                 \
    }                                                                                                     \
    namespace {                                                                                           \
    __attribute__((constructor)) void zem_load_time_fp_mode() { zem::set_load_time_denormal_mode(); }    \
    }
