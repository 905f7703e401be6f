// Text helpers shared by the commands: numbers as typed, names as shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zem::cli {

// A whole decimal number, read with "." as the decimal point whatever the locale.
// nullopt if `text` is not entirely a finite number (surrounding blanks allowed).
std::optional<double> parse_number(std::string const& text);
// Same, as a whole number.
std::optional<long> parse_integer(std::string const& text);

std::string lower(std::string text);
std::string trim(std::string const& text);
std::string join(std::vector<std::string> const& items, std::string const& separator);
std::string quoted(std::string const& text);  // 'text', for error messages

// A 32-bit identifier as "0x1234ABCD".
std::string hex_id(std::uint32_t id);
// Its four bytes as letters, most significant first, when all four are printable ASCII
// (how VST 2.4 IDs are usually chosen: 'D3EQ').
std::optional<std::string> id_letters(std::uint32_t id);
// "0x44334551 'D3EQ'", or the hex alone when the letters are not printable.
std::string id_text(std::uint32_t id);

}  // namespace zem::cli
