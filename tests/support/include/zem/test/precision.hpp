// The one switch between the two audio paths a host can call: processReplacing
// (float) and processDoubleReplacing (double). Typed tests run over Precisions;
// value-parameterised tests carry a Precision and reach the type through
// with_precision.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace zem::test {

enum class Precision { single, dual };

inline constexpr Precision kPrecisions[] = {Precision::single, Precision::dual};

template <class T>
constexpr Precision precision_of() {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>, "float or double");
    return std::is_same_v<T, double> ? Precision::dual : Precision::single;
}

inline std::string precision_name(Precision p) { return p == Precision::single ? "float" : "double"; }

inline void PrintTo(Precision p, std::ostream* out) { *out << precision_name(p); }

// Calls f.template operator()<T>() with T the sample type of `p`:
// with_precision(p, [&]<class T>() { ... }).
template <class F>
decltype(auto) with_precision(Precision p, F&& f) {
    if (p == Precision::dual) return std::forward<F>(f).template operator()<double>();
    return std::forward<F>(f).template operator()<float>();
}

// For TYPED_TEST_SUITE(Suite, Precisions, PrecisionNames).
using Precisions = ::testing::Types<float, double>;

struct PrecisionNames {
    template <class T>
    static std::string GetName(int) {
        return precision_name(precision_of<T>());
    }
};

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(kPrecisions), precision_test_name).
inline std::string precision_test_name(::testing::TestParamInfo<Precision> const& info) {
    return precision_name(info.param);
}

}  // namespace zem::test
