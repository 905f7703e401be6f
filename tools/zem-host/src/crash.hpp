// Turns a crash inside a plug-in into a message and exit code 70 instead of a core dump.
#pragma once

namespace zem::cli {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack).
void install_crash_handlers();

// While alive, a crash is reported as happening while `activity` (a string literal).
class CrashScope {
public:
    explicit CrashScope(char const* activity) noexcept;
    ~CrashScope();
    CrashScope(CrashScope const&) = delete;
    CrashScope& operator=(CrashScope const&) = delete;

private:
    char const* previous_;
};

}  // namespace zem::cli
