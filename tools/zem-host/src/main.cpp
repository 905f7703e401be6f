// zem-host: a command-line host for audio plug-ins. See docs/zem-host.md.
#include <string>
#include <vector>

#include "commands.hpp"
#include "crash.hpp"

int main(int argc, char** argv) {
    zem::cli::install_crash_handlers();
    std::vector<std::string> words(argv + 1, argv + argc);
    return zem::cli::run(words);
}
