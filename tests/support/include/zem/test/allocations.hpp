// Counts heap allocations made anywhere in the process while a CountAllocations
// scope is alive: global operator new (every form), malloc, calloc, realloc,
// reallocarray, aligned_alloc, posix_memalign and memalign. Frees are not counted.
//
// The replacements live in the test executable, which is linked with
// ENABLE_EXPORTS, so plug-in libraries loaded with dlopen call them too.
// Counters are global atomics: allocations on every thread count.
#pragma once

#include <cstdint>

namespace zem::test {

// False when the replacements are compiled out (address or thread sanitizer builds,
// whose runtimes own malloc); counts are then always 0. Tests should skip then.
bool allocation_counting_available() noexcept;

// Counting is on while at least one scope is alive; scopes may nest.
class CountAllocations {
public:
    CountAllocations() noexcept;
    ~CountAllocations();
    CountAllocations(CountAllocations const&) = delete;
    CountAllocations& operator=(CountAllocations const&) = delete;

    // Allocations since this scope began, on any thread. Read it into a variable
    // before asserting: a failing assertion allocates.
    std::uint64_t count() const noexcept;

private:
    std::uint64_t start_;
};

}  // namespace zem::test
