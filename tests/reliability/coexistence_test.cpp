// Every library of the suite loaded into one process, side by side, instances of
// all of them alive at once and driven in turn: each behaves exactly as when it
// is alone in a process. Eight copies of the framework must not bind to one
// another's symbols (a shared static, a name or a parameter table of the first
// library loaded would show here).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coexistence.hpp"

namespace {

using namespace reliability;

std::vector<std::string> lines_alone(std::string const& name) {
    std::string const command = std::string("'") + ZEM_RENDER_ALONE + "' '" + plugin_path(name) + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string current;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
        if (ch == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(ch));
        }
    }
    pclose(pipe);
    return lines;
}

TEST(Coexistence, EveryLibraryBehavesAsWhenAlone) {
    std::vector<std::string> const names = all_plugins();
    std::map<std::string, std::vector<std::string>> alone;
    for (std::string const& name : names) {
        alone[name] = lines_alone(name);
        ASSERT_EQ(alone[name].size(), static_cast<std::size_t>(coexistence::steps)) << name << " alone";
    }

    // All loaded before any step runs, in the listed order and then reversed, so
    // each library is both first and last loaded once.
    for (bool reversed : {false, true}) {
        std::vector<std::string> order = names;
        if (reversed) order.assign(names.rbegin(), names.rend());
        std::vector<std::shared_ptr<zem::host::Library>> libraries;
        std::vector<std::unique_ptr<Instance>> alive;  // one of each, processing between the steps
        for (std::string const& name : order) {
            libraries.push_back(zem::host::Library::open(plugin_path(name)));
            alive.push_back(std::make_unique<Instance>(libraries.back()));
        }
        for (int step = 0; step < coexistence::steps; ++step)
            for (std::size_t k = 0; k < order.size(); ++k) {
                (void)render<float>(*alive[k], 512, {{512}, false});
                std::string const& expected = alone[order[k]][static_cast<std::size_t>(step)];
                if (expected == "*") continue;
                Instance plugin{libraries[k]};
                EXPECT_EQ(coexistence::run_step(plugin, step), expected)
                    << order[k] << " step " << step << (reversed ? " (reversed load order)" : "");
            }
    }
}

}  // namespace
