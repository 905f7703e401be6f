/*
 * Replaces every form of the global operator new and delete so that each allocation made while at
 * least one CountAllocations scope is alive adds one to a shared atomic total. A scope takes the
 * total when it is built and reports how far it has moved since, and a live-scope count lets
 * scopes nest or overlap. The total is global, so allocations on any thread during a scope count
 * too. When built under the address or thread sanitizer the replacements are left out, and nothing
 * is ever counted.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Only ever increases; scopes read their count as a difference from it, so it is never reset.
std::atomic<std::uint64_t> allocations{0};
// Counting happens while this is above zero, so with two overlapping scopes an allocation is still
// counted only once.
std::atomic<int> scopes{0};

void* counted(std::size_t size, std::size_t align = 0) {
    if (scopes.load(std::memory_order_relaxed) > 0) allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte, so operator new(0) still gets a distinct non-null
    // pointer and does not throw bad_alloc.
    if (size == 0) size = 1;
    void* p = nullptr;
    // Only over-aligned requests need posix_memalign; malloc already aligns to max_align_t. Both
    // kinds of block can be released with std::free, which every delete form below uses.
    if (align > alignof(std::max_align_t)) {
        if (posix_memalign(&p, align, size) != 0) p = nullptr;
    } else {
        p = std::malloc(size);
    }
    return p;
}

}  // namespace

// The sanitizers bring their own allocator: no replacement there, and nothing counted.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return counted(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace zem::clap_test {

// The starting total is taken before the scope is registered; an allocation racing in between is
// not counted anyway.
CountAllocations::CountAllocations() noexcept : start_(allocations.load()) { scopes.fetch_add(1); }
CountAllocations::~CountAllocations() { scopes.fetch_sub(1); }
std::uint64_t CountAllocations::count() const noexcept { return allocations.load() - start_; }

}  // namespace zem::clap_test
