// `info --markdown`: the control table the manual pages carry, drawn from the plug-in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zem/test/plugin_path.hpp"

namespace {

using zem::test::run_tool;

// Splits on '\n'; a last line without a newline is still kept, and no empty element is added after
// a final newline.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The trimmed cells of a table row.
std::vector<std::string> cells_of(std::string const& row) {
    std::vector<std::string> cells;
    std::string cell;
    // Starting at index 1 skips the row's leading '|', and text after the last unescaped '|' is
    // dropped. For "| a | b |" this gives {"a", "b"}. A "\|" stays inside the cell with its
    // backslash.
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|' && row[i - 1] != '\\') {
            auto const first = cell.find_first_not_of(' ');
            // A cell made only of spaces becomes an empty string, not an error.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// Drops each backslash and keeps the character after it, so "\<off\>" becomes "<off>"; a lone
// backslash at the very end is kept.
std::string unescaped(std::string const& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) ++i;
        out += cell[i];
    }
    return out;
}

// Every plug-in: one row per parameter, in the host's order, its name, unit and default
// as a host reads them, and the last column left for the manual's prose.
TEST(InfoMarkdown, OneRowPerParameterAsAHostSeesIt) {
    for (auto const& plugin : zem::test::all_plugins()) {
        SCOPED_TRACE(plugin);
        auto const r = run_tool({"info", plugin, "--markdown"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto const lines = lines_of(r.out);
        // The plug-in is also loaded in this process, so the table can be compared with what a
        // host reads directly.
        zem::host::Instance host(zem::test::plugin_path(plugin));
        // One header line, one separator line, then exactly one row per parameter.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(host.num_params()) + 2) << r.out;
        EXPECT_EQ(lines[0], "| Control | Range | Unit | Default | What it does |");
        EXPECT_EQ(lines[1], "|---|---|---|---|---|");
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < host.num_params(); ++i) {
            rows.push_back(cells_of(lines[static_cast<std::size_t>(i) + 2]));
            auto const& cells = rows.back();
            ASSERT_EQ(cells.size(), 5u) << lines[static_cast<std::size_t>(i) + 2];
            EXPECT_EQ(unescaped(cells[0]), host.param_name(i));
            EXPECT_EQ(unescaped(cells[2]), host.param_label(i));
            EXPECT_EQ(unescaped(cells[3]), host.param_display(i));
            EXPECT_EQ(cells[4], "");
        }
        // Both ends of the travel appear in the range (after the defaults: a linked
        // parameter moves its partner).
        for (int i = 0; i < host.num_params(); ++i) {
            auto const& cells = rows[static_cast<std::size_t>(i)];
            // 0.0 and 1.0 are the two ends of a normalized parameter; the display at each end must
            // appear somewhere in the Range cell.
            host.set_parameter(i, 0.0f);
            EXPECT_NE(unescaped(cells[1]).find(host.param_display(i)), std::string::npos) << cells[1];
            host.set_parameter(i, 1.0f);
            EXPECT_NE(unescaped(cells[1]).find(host.param_display(i)), std::string::npos) << cells[1];
        }
    }
}

TEST(InfoMarkdown, RangesShowItemsNumbersAndTheWordsAtTheirEnds) {
    struct Case {
        std::string plugin;
        std::vector<std::string> setup;
        std::string row;
    };
    std::vector<Case> const cases{
        {"Slopecut", {}, "| Type | LP, HP |  | LP | |"},
        {"Slopecut", {}, "| Cutoff | 20.0 to 20000.0 | Hz | 20000.0 | |"},
        {"Echolane", {}, "| Low Cut | \\<off\\>, 20.2 to 2000.0 | Hz | \\<off\\> | |"},
        {"Echolane", {}, "| Feedback | -oo, -35.9 to 0.0 | dB | -oo | |"},
        {"Echolane", {}, "| Ping Pong | Off, Left In, Right In, L+R In |  | Off | |"},
        {"Bitgrind", {}, "| Resolution | 1.0 to 16.0, \\<off\\> | bits | \\<off\\> | |"},
        // SETUP shows the state it makes, under another heading.
        {"Slopecut", {"--set", "Cutoff=1k"}, "| Cutoff | 20.0 to 20000.0 | Hz | 1000.0 | |"},
        {"Slopecut", {"--set", "Cutoff=1k"}, "| Control | Range | Unit | Setting | What it does |"},
    };
    for (auto const& c : cases) {
        // Plug-ins that are not built are skipped, so the remaining rows still run.
        if (!zem::test::has_plugin(c.plugin)) continue;
        SCOPED_TRACE(c.row);
        std::vector<std::string> args{"info", c.plugin, "--markdown"};
        args.insert(args.end(), c.setup.begin(), c.setup.end());
        auto const r = run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Requiring the newline stops a row from matching only the beginning of a longer line.
        EXPECT_NE(r.out.find(c.row + "\n"), std::string::npos) << r.out;
    }
}

}  // namespace
