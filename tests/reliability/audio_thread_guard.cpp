#include "audio_thread_guard.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "zem/test/allocations.hpp"

#ifndef PR_SET_SYSCALL_USER_DISPATCH
#define PR_SET_SYSCALL_USER_DISPATCH 59
#define PR_SYS_DISPATCH_OFF 0
#define PR_SYS_DISPATCH_ON 1
#endif
#ifndef SYSCALL_DISPATCH_FILTER_ALLOW
#define SYSCALL_DISPATCH_FILTER_ALLOW 0
#define SYSCALL_DISPATCH_FILTER_BLOCK 1
#endif

namespace {

// Per thread, so a second thread of the test (or of the host library) is never
// counted. Initial-exec TLS of the executable: reading it neither allocates nor
// locks, also inside the interposed functions and the signal handler.
thread_local bool t_watched = false;
thread_local std::uint64_t t_locks = 0;
thread_local long t_first_syscall = -1;
// The byte the kernel reads before each system call of a dispatching thread.
thread_local volatile char t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;

void on_sigsys(int, siginfo_t* info, void* context) {
    // Let this call and the rest run: one is enough to fail, and the thread must
    // go on (sigreturn itself is a system call).
    t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    if (t_first_syscall < 0) t_first_syscall = info->si_syscall;
    // Back to the two-byte syscall instruction, which now passes.
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_RIP] -= 2;
}

bool install_handler() {
    struct sigaction action {};
    action.sa_sigaction = &on_sigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    // Probe once on a throwaway state: the kernel may lack the feature.
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0, &t_selector) != 0) return false;
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    return true;
}

bool syscall_watch() {
    static bool const available = install_handler();
    return available;
}

void note_lock() noexcept {
    if (t_watched) ++t_locks;
}

template <class F>
F next(char const* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The interposed lock and wait functions. Each resolves the C library's own
// once; the first call of each happens in the test's setup, not on a watched thread.
#define RELIABILITY_FORWARD(ret, name, params, args)                            \
    extern "C" ret name params {                                                \
        static auto const real = next<ret(*) params>(#name);                    \
        note_lock();                                                            \
        return real args;                                                       \
    }

RELIABILITY_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
RELIABILITY_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
RELIABILITY_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, timespec const* t), (m, t))
RELIABILITY_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
RELIABILITY_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
RELIABILITY_FORWARD(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, timespec const* t),
                    (c, m, t))
RELIABILITY_FORWARD(int, sem_wait, (sem_t * s), (s))
RELIABILITY_FORWARD(int, sem_trywait, (sem_t * s), (s))
RELIABILITY_FORWARD(int, sem_timedwait, (sem_t * s, timespec const* t), (s, t))

#undef RELIABILITY_FORWARD

namespace reliability {

std::string AudioThreadReport::describe() const {
    std::ostringstream out;
    out << allocations << " allocation(s), " << locks << " lock(s), ";
    if (first_syscall < 0)
        out << "no system call";
    else
        out << "system call number " << first_syscall;
    return out.str();
}

bool syscall_watch_available() { return syscall_watch(); }

struct AudioThreadGuard::Impl {
    zem::test::CountAllocations allocations;
    bool dispatching = false;
};

AudioThreadGuard::AudioThreadGuard() {
    bool const watch_syscalls = syscall_watch();
    // Resolve every forwarder before the watch starts (dlsym may allocate).
    static bool const resolved = [] {
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        pthread_mutex_trylock(&m);
        pthread_mutex_unlock(&m);
        return true;
    }();
    (void)resolved;
    t_locks = 0;
    t_first_syscall = -1;
    impl_ = new Impl;
    if (watch_syscalls &&
        prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0, &t_selector) == 0)
        impl_->dispatching = true;
    t_watched = true;
    if (impl_->dispatching) t_selector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

AudioThreadReport AudioThreadGuard::stop() {
    if (stopped_) return report_;
    t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    t_watched = false;
    report_.allocations = impl_->allocations.count();
    report_.locks = t_locks;
    report_.first_syscall = t_first_syscall;
    if (impl_->dispatching) prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    delete impl_;
    impl_ = nullptr;
    stopped_ = true;
    return report_;
}

AudioThreadGuard::~AudioThreadGuard() { stop(); }

}  // namespace reliability
