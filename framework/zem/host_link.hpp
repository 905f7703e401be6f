// What a plug-in format's glue offers the core to reach its host. The core asks
// nothing else of a host; a glue that cannot do one of these answers as a host
// without it would (no tempo, nobody to tell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zem {

class HostLink {
public:
    // The thread that set the value: the plug-in moved the parameter at table
    // position `index` itself (a control linked to another), now at `normalized`.
    virtual void parameter_moved(std::size_t index, float normalized) noexcept = 0;

    // A host thread: the latency the plug-in reports changed to `frames`.
    virtual void latency_changed(std::int32_t frames) noexcept = 0;

    // The processing thread, at most once per block: the host's tempo in beats
    // per minute as the host reports it (0, negative or not a number included);
    // nothing when the host gives no time information.
    virtual std::optional<double> tempo() noexcept = 0;

protected:
    HostLink() = default;
    HostLink(HostLink const&) = default;
    HostLink& operator=(HostLink const&) = default;
    ~HostLink() = default;
};

}  // namespace zem
