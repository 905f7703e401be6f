// The benchmark's CLAP host: one instance of a plug-in's CLAP build, set up as
// a host sets one up (dlopen, clap_entry, the plug-in factory, create, init,
// the state loaded, activate, start_processing) and then driven by process()
// alone: one process record per precision made once, an input event list that
// is empty or holds one parameter event, an output list that takes anything,
// and the transport a playing host passes with every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zem/clap/abi.hpp"

namespace zem::bench {

class ClapDriver {
public:
    // The .clap at `path` at `rate` for blocks up to `max_block`, its state
    // loaded from `bank` (a VST 2.4 bank chunk: the CLAP build's state starts
    // with the same bytes). Throws std::runtime_error.
    ClapDriver(std::string const& path, double rate, int max_block, std::vector<std::uint8_t> const& bank);
    ~ClapDriver();
    ClapDriver(ClapDriver const&) = delete;
    ClapDriver& operator=(ClapDriver const&) = delete;

    int num_outputs() const noexcept { return static_cast<int>(2 * output_ports_.size()); }
    // The audio buffers both process records point to, once.
    void connect_audio(float* const* in32, float* const* out32, double* const* in64, double* const* out64);

    // A parameter's identifier by its name and the plain value its text entry
    // reads from `text`; its display of a plain value. Throw when refused.
    clap::clap_id param_id(std::string const& name);
    double text_to_value(clap::clap_id id, std::string const& text);
    std::string value_to_text(clap::clap_id id, double value);

    // From now on every call carries one parameter event at frame 0 for `id`;
    // set_value changes what it carries.
    void send_parameter(clap::clap_id id);
    void set_value(double value) noexcept { event_.value = value; }

    template <class T>
    clap::clap_process_status process(std::uint32_t frames) noexcept {
        clap::clap_process_t& p = sizeof(T) == 4 ? process32_ : process64_;
        p.frames_count = frames;
        return plugin_->process(plugin_, &p);
    }

private:
    void* library_ = nullptr;
    clap::clap_plugin_entry_t const* entry_ = nullptr;
    clap::clap_host_t host_{};
    clap::clap_plugin_t const* plugin_ = nullptr;
    clap::clap_plugin_params_t const* params_ = nullptr;
    bool active_ = false;

    clap::clap_audio_buffer_t input32_{}, input64_{};
    std::vector<clap::clap_audio_buffer_t> output_ports_, output_ports64_;
    std::vector<float*> in32_, out32_;
    std::vector<double*> in64_, out64_;
    clap::clap_event_transport_t transport_{};
    clap::clap_event_param_value_t event_{};
    clap::clap_input_events_t no_events_{}, one_event_{};
    clap::clap_output_events_t sink_{};
    clap::clap_process_t process32_{}, process64_{};
};

}  // namespace zem::bench
