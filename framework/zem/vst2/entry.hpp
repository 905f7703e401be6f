// The VST 2.4 library's two exported symbols, for the plug-in class given.
#pragma once

#include "zem/fpu.hpp"
#include "zem/vst2/effect.hpp"

// `main` is the older entry name some hosts look up; a C++ function cannot be
// called main and return a pointer, so it gets that name from the assembler.
#define ZEM_VST2_ENTRY(PluginClass)                                                                          \
    extern "C" __attribute__((visibility("default"))) zem::vst::AEffect* VSTPluginMain(                        \
        zem::vst::HostCallback host) {                                                                         \
        return zem::vst::create_plugin<PluginClass>(host);                                                     \
    }                                                                                                          \
    extern "C" __attribute__((visibility("default"))) zem::vst::AEffect* zem_legacy_main(                      \
        zem::vst::HostCallback host) __asm__("main");                                                          \
    extern "C" zem::vst::AEffect* zem_legacy_main(zem::vst::HostCallback host) { return VSTPluginMain(host); } \
    namespace {                                                                                                \
    __attribute__((constructor)) void zem_load_time_fp_mode() { zem::set_load_time_denormal_mode(); }          \
    }
