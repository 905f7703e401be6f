// The commands' handlers, one file each (cmd_*.cpp); their rows are in commands.cpp.
#pragma once

#include "args.hpp"

namespace zem::cli {

int info_command(Args const& args);
int render_command(Args const& args);
int preset_command(Args const& args);
int bench_command(Args const& args);
int response_command(Args const& args);
int signal_command(Args const& args);
int spectrum_command(Args const& args);
int list_command(Args const& args);

}  // namespace zem::cli
