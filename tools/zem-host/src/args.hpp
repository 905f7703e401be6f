// Command-line parsing for zem-host: errors, option tables and number parsing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

struct OptionSpec {
    std::string name;  // without the leading "--"
    bool takes_value = false;
};

// Options may appear anywhere after the command, as "--name value" or "--name=value";
// "--" ends the options. A flag given twice is a flag; a value option given twice keeps
// every value (values()) and the last one wins for value().
class Args {
public:
    Args(std::vector<std::string> const& words, std::vector<OptionSpec> specs);

    std::vector<std::string> const& positional() const noexcept { return positional_; }
    bool flag(std::string const& name) const;
    std::optional<std::string> value(std::string const& name) const;
    std::vector<std::string> values(std::string const& name) const;

    // The option's value as a number within [min, max]; nullopt when absent. UsageError otherwise.
    std::optional<double> number(std::string const& name, double min, double max) const;
    std::optional<long> integer(std::string const& name, long min, long max) const;

    // Requires exactly `count` positional words, naming them in the error.
    void expect_positional(std::size_t count, std::string const& usage) const;

private:
    OptionSpec const& option(std::string const& name) const;

    std::vector<OptionSpec> specs_;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> given_;  // (name, value or "")
};

// A whole decimal number, read with "." as the decimal point whatever the locale.
// nullopt if `text` is not entirely a finite number (surrounding blanks allowed).
std::optional<double> parse_number(std::string const& text);
// Same, as a whole number.
std::optional<long> parse_integer(std::string const& text);

// Text helpers shared by the commands.
std::string lower(std::string text);
std::string trim(std::string const& text);
std::string join(std::vector<std::string> const& items, std::string const& separator);
std::string quoted(std::string const& text);  // 'text', for error messages

}  // namespace zem::cli
