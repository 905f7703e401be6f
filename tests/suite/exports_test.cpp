// What every library of the suite shows a host process: its entry points and
// nothing else, so eight copies of the framework never bind to one another.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zem/host/host.hpp"
#include "zem/test/plugin_path.hpp"
#include "zem/test/plugins.hpp"

namespace {

using zem::test::built_plugins;

// One line of nm output, keeping only the symbol's type letter and its name; the address is
// dropped.
struct Symbol {
    std::string type;
    std::string name;
};

// The defined dynamic symbols, as the system's nm reads them.
std::vector<Symbol> dynamic_symbols(std::string const& path) {
    std::vector<Symbol> symbols;
    // Errors go to /dev/null, so a missing library or a failing nm yields no lines and an empty
    // result, which the test below turns into a failure.
    std::string const command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // If popen cannot start the shell, the result is empty, the same as a library with no symbols.
    if (!pipe) return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line needs an address, a type and a name; shorter lines are skipped.
        if (fields >> address >> type >> name) symbols.push_back({type, name});
    }
    pclose(pipe);
    return symbols;
}

class EveryPlugin : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryPlugin, ExportsOnlyItsEntryPoints) {
    // Beyond the two entry points, only the markers the linker defines are allowed.
    std::set<std::string> const allowed{"VSTPluginMain", "main", "_init", "_fini", "_edata", "_end", "__bss_start"};
    std::vector<Symbol> const symbols = dynamic_symbols(zem::test::plugin_path(GetParam()));
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << zem::test::plugin_path(GetParam());
    std::set<std::string> entry_points;
    for (Symbol const& s : symbols) {
        EXPECT_TRUE(allowed.count(s.name)) << GetParam() << " exports " << s.name;
        // Type "u" is GNU unique binding, which the dynamic loader shares across every library in
        // the process.
        EXPECT_NE(s.type, "u") << GetParam() << ": GNU unique symbol " << s.name;
        if (s.name == "VSTPluginMain" || s.name == "main") entry_points.insert(s.name);
    }
    // The set counts each name once, so this passes only when both entry points were seen.
    EXPECT_EQ(entry_points.size(), 2u);
}

TEST_P(EveryPlugin, BothEntryPointsCreateTheSamePlugin) {
    auto library = zem::host::Library::open(zem::test::plugin_path(GetParam()));
    auto* legacy = reinterpret_cast<zem::host::EntryProc>(library->symbol("main"));
    ASSERT_NE(legacy, nullptr);
    // The effect is created straight through the "main" entry point, with no Instance wrapping it.
    zem::vst::AEffect* e = legacy(&zem::host::host_callback);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, zem::vst::kEffectMagic);
    zem::host::Instance reference{library};
    // The reference Instance is opened on the same Library, so both effects come from one loaded
    // copy.
    EXPECT_EQ(e->uniqueID, reference.unique_id());
    // Because no Instance owns e, it is closed here by hand.
    e->dispatcher(e, zem::vst::effClose, 0, 0, nullptr, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Suite, EveryPlugin, ::testing::ValuesIn(built_plugins()), zem::test::plugin_test_name);

// Instances are built from each plug-in's path, so this needs no open Library.
TEST(Suite, EveryPluginHasItsOwnIdentifier) {
    std::set<std::int32_t> ids;
    for (std::string const& name : built_plugins()) {
        zem::host::Instance plugin{zem::test::plugin_path(name)};
        // insert reports false for an identifier already seen, and the message names the plug-in
        // that repeats it.
        EXPECT_TRUE(ids.insert(plugin.unique_id()).second) << name;
    }
}

}  // namespace
