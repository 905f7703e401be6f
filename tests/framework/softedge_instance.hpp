// A Softedge instance as the host sees it: the framework's behaviour is tested
// through the smallest plug-in of the suite.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zem/host/host.hpp"
#include "zem/test/plugin_path.hpp"

namespace zem::test {

inline constexpr int softedge_gain = 0;
inline constexpr int softedge_knee = 1;
inline constexpr int softedge_asymmetry = 2;
inline constexpr int softedge_volume = 3;

class SoftedgeTest : public ::testing::Test {
protected:
    zem::host::Instance plugin{plugin_path("Softedge")};

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f) {
        return plugin.dispatch(opcode, index, value, ptr, opt);
    }
};

// A buffer pre-filled with a marker, so a test sees whether anything was written.
struct MarkedBuffer {
    char bytes[128];
    MarkedBuffer() { std::memset(bytes, '#', sizeof bytes); }
    bool untouched() const {
        for (char c : bytes)
            if (c != '#') return false;
        return true;
    }
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
};

}  // namespace zem::test
