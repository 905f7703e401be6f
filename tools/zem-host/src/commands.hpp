// The zem-host commands.
#pragma once

#include <string>
#include <vector>

namespace zem::cli {

// Runs one command line (the words after the program name) and returns the exit code:
// 0 done, 1 failure (files, plug-ins), 2 usage error (options, parameter names and values).
// Errors are printed to stderr as "zem-host: error: ...".
int run(std::vector<std::string> const& words);

std::string usage();

}  // namespace zem::cli
