// The manual page (docs/zem-host.1) against `zem-host help`: every command, action, option
// and plug-in format the tool offers is in the page, and man reads the page without a
// warning. A command or option added without its page entry fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tool.hpp"

namespace {

// The page's text as man shows it, near enough to search: "\-" is "-" and font changes go.
std::string page_text() {
    std::ifstream in(ZEM_MAN_PAGE);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string text = std::regex_replace(raw.str(), std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return text;
}

struct Help {
    std::set<std::string> commands;  // "info", "preset save", ...
    std::set<std::string> options;   // "--markdown", "--rate", ...
    std::set<std::string> formats;   // "CLAP", "VST 2.4"
};

Help read_help() {
    auto const r = zem::test::run_tool({"help"});
    EXPECT_EQ(r.exit_code, 0);
    Help help;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    // "zem-host: a command-line host for CLAP and VST 2.4 plug-ins"
    std::smatch m;
    if (std::regex_search(line, m, std::regex("host for (.*) plug-ins"))) {
        std::string list = std::regex_replace(m[1].str(), std::regex(" and "), ", ");
        std::istringstream names(list);
        for (std::string name; std::getline(names, name, ',');) help.formats.insert(name.substr(name.find_first_not_of(' ')));
    }
    std::string command;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 2 && w[0] == "zem-host") {
            command = w[1];
            bool const action = w.size() >= 3 && w[2].find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ[") != 0;
            help.commands.insert(action ? command + " " + w[2] : command);
        }
        for (auto const& word : w) {
            if (word.rfind("[--", 0) == 0) help.options.insert(word.substr(1, word.find_first_of(" ]") - 1));
            if (word.rfind("--", 0) == 0 && word.size() > 2) help.options.insert(word);
        }
    }
    return help;
}

TEST(ManPage, HoldsEveryCommandOptionAndFormatOfTheHelp) {
    Help const help = read_help();
    ASSERT_GE(help.commands.size(), 8u);
    ASSERT_GE(help.options.size(), 20u);
    ASSERT_GE(help.formats.size(), 2u);
    std::string const page = page_text();
    for (auto const& command : help.commands) {
        EXPECT_NE(page.find("zem-host " + command + "\""), std::string::npos) << command << " has no synopsis line";
        std::string const section = command.substr(0, command.find(' '));
        EXPECT_NE(page.find(".SS " + section + "\n"), std::string::npos) << command << " has no section";
    }
    for (auto const& option : help.options) {
        std::regex const word("(^|[^-a-z])" + option + "([^-a-z]|$)");
        EXPECT_TRUE(std::regex_search(page, word)) << option;
    }
    for (auto const& format : help.formats) EXPECT_NE(page.find(format), std::string::npos) << format;
}

TEST(ManPage, ManReadsItWithoutAWarning) {
    if (!std::filesystem::exists("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
    std::string const command = "MANWIDTH=80 man --warnings -E UTF-8 -l '" + std::string(ZEM_MAN_PAGE) + "' 2>&1 >/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string warnings;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) warnings += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(warnings, "");
}

}  // namespace
