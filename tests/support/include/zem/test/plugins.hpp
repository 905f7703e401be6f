// The plug-ins this build makes, as values for parameterised tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem/host/built_plugins.hpp"

namespace zem::test {

inline std::vector<std::string> built_plugins() {
    return {host::built_plugins.begin(), host::built_plugins.end()};
}

// INSTANTIATE_TEST_SUITE_P(Suite, X, ::testing::ValuesIn(built_plugins()), plugin_test_name)
inline std::string plugin_test_name(::testing::TestParamInfo<std::string> const& info) { return info.param; }

}  // namespace zem::test
