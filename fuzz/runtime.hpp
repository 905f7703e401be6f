// What every fuzz binary replaces in its runtime. Include it from the one
// source file of a fuzz target, and from nowhere else: it defines functions
// the program may have only once.
//
//  - A warm cache for large blocks. A delay ring is megabytes, and under
//    AddressSanitizer every fresh one is a new mapping whose pages and shadow
//    are faulted in and poisoned again: creating an instance of a ring plug-in
//    cost ten times what the rest of an input did. Blocks of at least
//    `warm_minimum` bytes go back to a small cache when deleted, poisoned, and
//    the next request of exactly that size gets one back. The sanitizer's
//    checks stay: the block came from its malloc at exactly the size asked
//    (so its redzone still ends it), a use after delete reads poisoned memory,
//    and a second delete of a cached block is caught here. Only in builds with
//    AddressSanitizer: elsewhere (the coverage build) the C library's
//    allocator keeps large blocks warm by itself.
//  - A fixed random source. Choralis draws its LFO rate factor from
//    std::random_device per instance; libFuzzer reproduces an input from its
//    bytes alone, so every draw here gives the same number (as the
//    fingerprint does).
#pragma once

#include <random>

unsigned int std::random_device::_M_getval() { return 0x9E3779B9u; }

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEM_FUZZ_WARM_CACHE 1
#endif
#endif

#ifdef ZEM_FUZZ_WARM_CACHE

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace fuzz::runtime {

inline constexpr std::size_t warm_minimum = std::size_t{64} << 10;
inline constexpr std::size_t warm_slots = 8;

struct WarmCache {
    void* blocks[warm_slots] = {};
    std::size_t sizes[warm_slots] = {};
    std::size_t next = 0;  // the slot to evict when all are taken
    std::atomic_flag busy = ATOMIC_FLAG_INIT;

    void lock() noexcept {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() noexcept { busy.clear(std::memory_order_release); }
};

inline WarmCache cache;

inline void* take(std::size_t size) noexcept {
    void* found = nullptr;
    cache.lock();
    for (std::size_t k = 0; k < warm_slots; ++k)
        if (cache.blocks[k] && cache.sizes[k] == size) {
            found = cache.blocks[k];
            cache.blocks[k] = nullptr;
            break;
        }
    cache.unlock();
    if (found) ASAN_UNPOISON_MEMORY_REGION(found, size);
    return found;
}

inline void give_back(void* p) noexcept {
    std::size_t const size = malloc_usable_size(p);  // the size asked for, under the sanitizer
    if (size < warm_minimum) {
        std::free(p);
        return;
    }
    if (__asan_address_is_poisoned(p)) {
        std::fputs("fuzz runtime: a cached block deleted twice\n", stderr);
        std::abort();
    }
    ASAN_POISON_MEMORY_REGION(p, size);
    void* evicted = nullptr;
    cache.lock();
    std::size_t slot = warm_slots;
    for (std::size_t k = 0; k < warm_slots && slot == warm_slots; ++k)
        if (!cache.blocks[k]) slot = k;
    if (slot == warm_slots) {
        slot = cache.next;
        cache.next = (cache.next + 1) % warm_slots;
        evicted = cache.blocks[slot];
    }
    cache.blocks[slot] = p;
    cache.sizes[slot] = size;
    cache.unlock();
    if (evicted) {
        ASAN_UNPOISON_MEMORY_REGION(evicted, malloc_usable_size(evicted));
        std::free(evicted);
    }
}

inline void* allocate(std::size_t size) {
    if (size >= warm_minimum)
        if (void* p = take(size)) return p;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace fuzz::runtime

void* operator new(std::size_t size) { return fuzz::runtime::allocate(size); }
void* operator new[](std::size_t size) { return fuzz::runtime::allocate(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return fuzz::runtime::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return fuzz::runtime::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    if (p) fuzz::runtime::give_back(p);
}
void operator delete[](void* p) noexcept {
    if (p) fuzz::runtime::give_back(p);
}
void operator delete(void* p, std::nothrow_t const&) noexcept {
    if (p) fuzz::runtime::give_back(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
    if (p) fuzz::runtime::give_back(p);
}
// A sized delete must name the size that was asked for.
void operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (malloc_usable_size(p) != size) {
        std::fputs("fuzz runtime: delete with another size than new\n", stderr);
        std::abort();
    }
    fuzz::runtime::give_back(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    if (p) fuzz::runtime::give_back(p);
}

#endif  // ZEM_FUZZ_WARM_CACHE
