// A command's words, read against the options it accepts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "text.hpp"

namespace zem::cli {

// Options may appear anywhere after the command, as "--name value" or "--name=value";
// "--" ends the options. A flag given twice is a flag; a value option given twice keeps
// every value (values()) and the last one wins for value().
class Args {
public:
    // UsageError for an option not in `accepted`, a flag with a value, a value option without one.
    Args(std::vector<std::string> const& words, std::vector<Option const*> accepted);

    std::vector<std::string> const& positional() const noexcept { return positional_; }
    // Asking for an option the command did not accept is a fault of zem-host's own
    // (std::logic_error): the command table and the handler disagree.
    bool flag(Option const& option) const;
    std::optional<std::string> value(Option const& option) const;
    std::vector<std::string> values(Option const& option) const;

    // The option's value as a number within [min, max]; nullopt when absent. UsageError otherwise.
    std::optional<double> number(Option const& option, double min, double max) const;
    std::optional<long> integer(Option const& option, long min, long max) const;

private:
    Option const& accepted(std::string const& name) const;
    void check_accepted(Option const& option) const;

    std::vector<Option const*> accepted_;
    std::vector<std::string> positional_;
    std::vector<std::pair<Option const*, std::string>> given_;  // (option, value or "")
};

}  // namespace zem::cli
