/*
 * Parsing and formatting helpers. Numbers are read with std::from_chars, which ignores the locale,
 * after trimming blanks and dropping one leading plus. Identifiers are shown in hex and, when all
 * four bytes are printable, as four characters.
 */
#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zem::cli {

std::optional<double> parse_number(std::string const& text) {
    std::string const t = trim(text);
    // Blank input stops here, before `first` is dereferenced.
    if (t.empty()) return std::nullopt;
    char const* first = t.data();
    char const* last = t.data() + t.size();
    // "+2.5" reads as 2.5.
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double x = 0.0;
    auto const [end, error] = std::from_chars(first, last, x);
    // Rejects trailing text ("2.5x"), values out of double's range, and the "inf" and "nan"
    // spellings from_chars accepts.
    if (error != std::errc{} || end != last || !std::isfinite(x)) return std::nullopt;
    return x;
}

std::optional<long> parse_integer(std::string const& text) {
    std::string const t = trim(text);
    if (t.empty()) return std::nullopt;
    char const* first = t.data();
    char const* last = t.data() + t.size();
    if (*first == '+') ++first;
    long x = 0;
    auto const [end, error] = std::from_chars(first, last, x);
    // "1.5" fails because parsing stops at the point; a value out of long's range fails through
    // `error`.
    if (error != std::errc{} || end != last) return std::nullopt;
    return x;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string const& text) {
    auto const blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    // base() of the reverse iterator points one past the last non-blank character.
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // For all-blank text, first is not before last, so the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

std::string join(std::vector<std::string> const& items, std::string const& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string quoted(std::string const& text) { return "'" + text + "'"; }

std::string hex_id(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

std::optional<std::string> id_letters(std::uint32_t id) {
    std::string letters;
    // The most significant byte comes first, so 0x44334551 reads "D3EQ".
    for (int shift : {24, 16, 8, 0}) letters.push_back(static_cast<char>(id >> shift));
    // Only 0x20 to 0x7E pass. Where char is signed, bytes of 0x80 and above are negative and fail
    // too.
    bool const printable = std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable) return std::nullopt;
    return letters;
}

std::string id_text(std::uint32_t id) {
    auto const letters = id_letters(id);
    return hex_id(id) + (letters ? " '" + *letters + "'" : std::string());
}

}  // namespace zem::cli
