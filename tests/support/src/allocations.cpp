// Replacements of the global allocation functions that count calls while a
// CountAllocations scope is alive and forward to glibc's own allocator.
#include "zem/test/allocations.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under sanitizer builds counting is switched off: the replacement functions below are then not
// compiled, and allocation_counting_available reports false.
#define ZEM_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports its sanitizers through __has_feature rather than the GCC macros tested above.
#define ZEM_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ZEM_COUNT_ALLOCATIONS
// Any build that no sanitizer test matched counts allocations.
#define ZEM_COUNT_ALLOCATIONS 1
#endif

namespace {

// Number of live CountAllocations objects; allocations are counted only while it is above zero,
// from any thread.
std::atomic<int> g_scopes{0};
// Running total that is never reset, so each scope measures a difference from its own starting
// snapshot.
std::atomic<std::uint64_t> g_count{0};

// Relaxed ordering is enough here because only the count itself is read, never other data it would
// have to order.
inline void note_allocation() noexcept {
    if (g_scopes.load(std::memory_order_relaxed) > 0) g_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace zem::test {

// Lets a test skip instead of reading a count that would stay at zero in a sanitizer build.
bool allocation_counting_available() noexcept { return ZEM_COUNT_ALLOCATIONS != 0; }

// A scope reports the allocations since this snapshot, including those of other threads and nested
// scopes: if g_count is 10 here and three allocations follow, count() returns 3.
CountAllocations::CountAllocations() noexcept : start_(g_count.load(std::memory_order_acquire)) {
    g_scopes.fetch_add(1, std::memory_order_acq_rel);
}

// Once the outermost scope ends, later allocations go uncounted, but g_count keeps its total.
CountAllocations::~CountAllocations() { g_scopes.fetch_sub(1, std::memory_order_acq_rel); }

std::uint64_t CountAllocations::count() const noexcept {
    return g_count.load(std::memory_order_acquire) - start_;
}

}  // namespace zem::test

#if ZEM_COUNT_ALLOCATIONS

// glibc's allocator under its internal names.
extern "C" {
// Forwarding to these internal entry points, not to malloc and friends, keeps the replacements
// below from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// A power of two has exactly one bit set: 64 & 63 is 0 and passes, while 48 & 47 is 32 and fails.
bool valid_alignment(std::size_t alignment) noexcept {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

// operator new's contract: never null; retry through the new-handler, else throw.
void* new_bytes(std::size_t size, std::size_t alignment) {
    // A zero-byte request still has to return a distinct, non-null pointer, so it is bumped to one
    // byte.
    if (size == 0) size = 1;
    for (;;) {
        // Malloc's result is relied on to meet the default new alignment; only stricter alignments
        // go through memalign.
        void* p = alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? __libc_malloc(size)
                                                                : __libc_memalign(alignment, size);
        if (p != nullptr) return p;
        // The handler may free memory, and the loop then retries; with no handler installed the
        // request fails with bad_alloc.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// The nothrow forms turn any exception into null, including one thrown by a new-handler.
void* new_bytes_nothrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return new_bytes(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// Passing the default alignment makes new_bytes take the plain malloc path.
constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

extern "C" {

// Each allocating entry point counts one call before forwarding, whether or not the call then
// succeeds.
void* malloc(std::size_t size) noexcept {
    note_allocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    note_allocation();
    return __libc_calloc(count, size);
}

// Counted even when shrinking a block or when pointer is null.
void* realloc(void* pointer, std::size_t size) noexcept {
    note_allocation();
    return __libc_realloc(pointer, size);
}

// Counted before the check. If count times size overflows, for example 2^33 times 2^32 in 64 bits,
// the call returns null with ENOMEM and leaves the old block untouched.
void* reallocarray(void* pointer, std::size_t count, std::size_t size) noexcept {
    note_allocation();
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(pointer, bytes);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    note_allocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    note_allocation();
    return __libc_memalign(alignment, size);
}

// Alignment must be a power of two and a multiple of sizeof(void*): 4 on a 64-bit target gives
// EINVAL. On failure *out is left unchanged.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    note_allocation();
    if (!valid_alignment(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

// Frees are not counted, so count() reports allocations only.
void free(void* pointer) noexcept { __libc_free(pointer); }

}  // extern "C"

// Each operator call counts exactly once; the aligned forms below pass the requested alignment
// through to new_bytes.
void* operator new(std::size_t size) {
    note_allocation();
    return new_bytes(size, kPlain);
}
void* operator new[](std::size_t size) {
    note_allocation();
    return new_bytes(size, kPlain);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    note_allocation();
    return new_bytes_nothrow(size, kPlain);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    note_allocation();
    return new_bytes_nothrow(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    note_allocation();
    return new_bytes(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    note_allocation();
    return new_bytes(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    note_allocation();
    return new_bytes_nothrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    note_allocation();
    return new_bytes_nothrow(size, static_cast<std::size_t>(alignment));
}

// Every delete form frees with glibc, matching the news above.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { __libc_free(p); }
// The size and alignment arguments are ignored: blocks from memalign are released by the same
// glibc free.
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept { __libc_free(p); }

#endif  // ZEM_COUNT_ALLOCATIONS
