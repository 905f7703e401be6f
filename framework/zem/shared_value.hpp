// A value that host threads write while the processing thread reads it: a
// relaxed atomic with the manners of a plain field. On x86-64 its loads and
// stores are plain moves; what it adds is that a concurrent write and read are
// defined (each read sees one whole value some thread wrote), never a torn or
// undefined one. Ordering between values is the hand-over's job, not this one's.
#pragma once

#include <atomic>

namespace zem {

template <class T>
class shared_value {
    static_assert(std::atomic<T>::is_always_lock_free, "the processing thread must never wait");

public:
    shared_value(T x) noexcept : v(x) {}
    shared_value(shared_value const&) = delete;

    operator T() const noexcept { return v.load(std::memory_order_relaxed); }
    T get() const noexcept { return v.load(std::memory_order_relaxed); }

    shared_value& operator=(T x) noexcept {
        v.store(x, std::memory_order_relaxed);
        return *this;
    }
    shared_value& operator=(shared_value const& other) noexcept { return *this = other.get(); }

private:
    std::atomic<T> v;
};

}  // namespace zem
