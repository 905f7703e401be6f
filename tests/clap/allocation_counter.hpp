// Counts the calls of the global operator new, every form, on every thread,
// while a scope is alive. The test executable exports its replacements, so the
// plug-in libraries it loads allocate through them too.
#pragma once

#include <cstdint>

namespace zem::clap_test {

class CountAllocations {
public:
    CountAllocations() noexcept;
    ~CountAllocations();
    CountAllocations(CountAllocations const&) = delete;
    CountAllocations& operator=(CountAllocations const&) = delete;
    // Read into a variable before asserting: a failing assertion allocates.
    std::uint64_t count() const noexcept;

private:
    std::uint64_t start_;
};

}  // namespace zem::clap_test
