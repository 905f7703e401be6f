// The two ways a command fails, told apart by their exit codes.
#pragma once

#include <stdexcept>

namespace zem::cli {

// A command line the tool cannot act on (unknown option, parameter or value): exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Anything else that stops a command (unreadable file, a library that is no plug-in): exit 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zem::cli
