// Watches the calling thread for what an audio callback must never do: allocate
// on the heap, take a lock, or enter the kernel.
//
// - Allocations: the suite's counter (zem::test::CountAllocations).
// - Locks: this executable defines the POSIX lock and wait functions (mutex,
//   rwlock, spin lock, semaphore, condition wait) and forwards them to the C
//   library; it is linked with exported symbols, so a plug-in loaded with dlopen
//   binds to these definitions. Calls are counted on a watched thread only.
// - System calls: Linux syscall user dispatch (prctl PR_SET_SYSCALL_USER_DISPATCH)
//   turns every system call of the watched thread into SIGSYS; the handler notes
//   the first one's number and lets it run. vDSO calls (clock_gettime) are not
//   system calls and are not seen.
#pragma once

#include <cstdint>
#include <string>

namespace reliability {

struct AudioThreadReport {
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
    long first_syscall = -1;  // its number, -1 when there was none

    bool clean() const { return allocations == 0 && locks == 0 && first_syscall < 0; }
    std::string describe() const;
};

// False where the kernel refuses syscall user dispatch (then only allocations
// and locks are watched).
bool syscall_watch_available();

// Watches the thread that creates it until stop() or destruction. Not nested.
class AudioThreadGuard {
public:
    AudioThreadGuard();
    ~AudioThreadGuard();
    AudioThreadGuard(AudioThreadGuard const&) = delete;
    AudioThreadGuard& operator=(AudioThreadGuard const&) = delete;

    // Ends the watch (idempotent) and returns what was seen. Assert only after it:
    // a failing assertion allocates.
    AudioThreadReport stop();

private:
    struct Impl;
    Impl* impl_;
    AudioThreadReport report_;
    bool stopped_ = false;
};

}  // namespace reliability
