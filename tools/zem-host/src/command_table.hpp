// The commands as a table: each row is a command's name, operands, the forms its help
// shows (with the options each takes) and its handler. The help text, the options a
// command accepts and the usage its errors quote all come from these rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "options.hpp"

namespace zem::cli {

// One line of the help.
struct Form {
    std::string_view action;             // the first operand for this form ("save"), or empty
    bool setup = false;                  // takes the SETUP options
    std::vector<Option const*> options;  // the form's own, in the order the help shows them
};

// Runs a command whose options and operands have been checked against its row; returns
// the exit code.
using Handler = int (*)(Args const& args);

struct Command {
    std::string_view name;
    std::string_view operands;  // after the action: "PLUGIN IN OUT"; "PLUGIN..." takes one or more
    std::vector<Form> forms;
    Handler handler = nullptr;
    std::string (*operand_note)() = nullptr;  // said after the usage when the operands are wrong
};

std::vector<Command> const& command_table();

// Every option of every form, each once: the forms' own first, then SETUP.
std::vector<Option const*> accepted_options(Command const& command);

// The command's help lines.
std::string usage_lines(Command const& command);

// "zem-host preset save|load|show PLUGIN FILE [options]": what errors about operands quote.
std::string synopsis(Command const& command);

// UsageError when the operands do not fit the row: too few, too many, an unknown action.
void check_operands(Command const& command, Args const& args);

}  // namespace zem::cli
