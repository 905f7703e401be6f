// What the two CLAP fuzz targets share: every plug-in of the suite compiled in
// behind its CLAP glue (the build lists them in clap_fuzz_plugins.hpp), one
// chosen per input, created through its factory for a host that offers the
// extensions the glue asks for and records what it is asked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clap_fuzz_plugins.hpp"
#include "runtime.hpp"
#include "zem/clap/instance.hpp"

namespace fuzz_clap {

namespace c = zem::clap;

template <class... P>
struct Factories {
    static constexpr std::size_t count = sizeof...(P);
    static c::clap_plugin_factory_t const* at(std::size_t k) {
        static c::clap_plugin_factory_t const* const all[] = {
            static_cast<c::clap_plugin_factory_t const*>(zem::clap::Entry<P>::get_factory(c::plugin_factory_id))...};
        return all[k % count];
    }
};
using Suite = Factories<ZEM_CLAP_FUZZ_CLASSES>;

struct Host {
    c::clap_host_t record{};
    int restarts = 0;
    int rescans = 0;

    Host() {
        record.clap_version = c::version;
        record.host_data = this;
        record.name = "fuzz";
        record.vendor = "";
        record.url = "";
        record.version = "1";
        record.get_extension = [](c::clap_host_t const*, char const* id) -> void const* {
            static c::clap_host_params_t const params{
                [](c::clap_host_t const* h, std::uint32_t) { ++static_cast<Host*>(h->host_data)->rescans; },
                [](c::clap_host_t const*, c::clap_id, std::uint32_t) {}, [](c::clap_host_t const*) {}};
            static c::clap_host_log_t const log{[](c::clap_host_t const*, std::int32_t, char const* m) {
                if (!m) std::abort();
            }};
            if (std::strcmp(id, c::ext_params) == 0) return &params;
            if (std::strcmp(id, c::ext_log) == 0) return &log;
            return nullptr;
        };
        record.request_restart = [](c::clap_host_t const* h) { ++static_cast<Host*>(h->host_data)->restarts; };
        record.request_process = [](c::clap_host_t const*) {};
        record.request_callback = [](c::clap_host_t const*) {};
    }
};

// One instance of the chosen plug-in with its extensions; destroyed at the end.
struct Instance {
    Host host;
    c::clap_plugin_t const* plugin = nullptr;
    c::clap_plugin_params_t const* params = nullptr;
    c::clap_plugin_state_t const* state = nullptr;
    c::clap_plugin_audio_ports_t const* ports = nullptr;

    explicit Instance(std::size_t which) {
        auto const* f = Suite::at(which);
        plugin = f->create_plugin(f, &host.record, f->get_plugin_descriptor(f, 0)->id);
        if (!plugin || !plugin->init(plugin)) std::abort();
        params = static_cast<c::clap_plugin_params_t const*>(plugin->get_extension(plugin, c::ext_params));
        state = static_cast<c::clap_plugin_state_t const*>(plugin->get_extension(plugin, c::ext_state));
        ports = static_cast<c::clap_plugin_audio_ports_t const*>(plugin->get_extension(plugin, c::ext_audio_ports));
        if (!params || !state || !ports) std::abort();
    }
    ~Instance() { plugin->destroy(plugin); }
    Instance(Instance const&) = delete;
    Instance& operator=(Instance const&) = delete;
};

}  // namespace fuzz_clap
