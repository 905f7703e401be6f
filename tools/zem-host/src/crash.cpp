/*
 * Turns the five fatal signals into one error line on stderr and exit code 70.
 * install_crash_handlers points them at on_crash, which runs on a 64 KiB alternate stack so that a
 * stack overflow can still be reported. CrashScope puts its activity text in a global that the
 * handler reads; each scope restores the previous text when it ends, so scopes nest.
 */
#include "crash.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace zem::cli {

namespace {

// Atomic so that the handler always reads a whole pointer; null means no activity is named.
std::atomic<char const*> g_activity{nullptr};

// Repeats write until all bytes are out, because write can take only part of them; it gives up on
// an error or a zero-length write.
void write_text(char const* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t const n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

extern "C" void on_crash(int signal_number) {
    // Only async-signal-safe calls from here on.
    char const* what = "a fatal signal";
    switch (signal_number) {
        case SIGSEGV: what = "a segmentation fault"; break;
        case SIGBUS: what = "a bus error"; break;
        case SIGILL: what = "an illegal instruction"; break;
        case SIGFPE: what = "a floating-point exception"; break;
        case SIGABRT: what = "an abort"; break;
        default: break;
    }
    write_text("\nzem-host: error: ");
    write_text(what);
    char const* activity = g_activity.load();
    if (activity != nullptr) {
        write_text(" while ");
        write_text(activity);
        write_text(" (most likely inside the plug-in)");
    }
    write_text("\n");
    ::_exit(70);
}

}  // namespace

void install_crash_handlers() {
    // Static, so the alternate stack outlives this call for as long as the handlers may run.
    static std::vector<char> stack(1 << 16);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = on_crash;
    // SA_ONSTACK runs the handler on the alternate stack; SA_RESETHAND restores the default action
    // once a signal is taken, so a second fault inside the handler ends the process.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &action, nullptr);
}

// Stores this scope's activity and keeps the one it replaces for the destructor.
CrashScope::CrashScope(char const* activity) noexcept : previous_(g_activity.exchange(activity)) {}
CrashScope::~CrashScope() { g_activity.store(previous_); }

}  // namespace zem::cli
