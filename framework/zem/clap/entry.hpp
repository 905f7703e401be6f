// The CLAP library's one exported symbol, the data record `clap_entry`, for the
// plug-in class given.
#pragma once

#include "zem/fpu.hpp"
#include "zem/clap/instance.hpp"

// Also sets the load-time floating-point mode as the VST 2.4 build does: a
// host thread the library was loaded on processes in the same mode in both.
#define ZEM_CLAP_ENTRY(PluginClass)                                                                    \
    extern "C" __attribute__((visibility("default"))) zem::clap::clap_plugin_entry_t const clap_entry{  \
        zem::clap::version, &zem::clap::Entry<PluginClass>::init, &zem::clap::Entry<PluginClass>::deinit, \
        &zem::clap::Entry<PluginClass>::get_factory};                                                  \
    namespace {                                                                                        \
    __attribute__((constructor)) void zem_load_time_fp_mode() { zem::set_load_time_denormal_mode(); }  \
    }
