// Hostile sample values: denormal-range, full-scale, +-1e6, the largest finite
// numbers, NaN and +-Inf. Whatever comes in, nothing crashes, nothing is undefined
// (the sanitizer build watches), loud finite input gives finite output also in
// the silence after it, and once the input is normal again and the host has
// resumed the plug-in (suspend, resume: what hosts do on a transport reset), the
// output is finite again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "rig.hpp"

namespace {

using namespace reliability;

enum class Kind { denormal, full_scale, loud, loud_dc, largest, nan, nan_left, inf, neg_inf };

struct Hostile {
    char const* name;
    Kind kind;
    bool finite;  // finite input: the output must stay finite throughout
};

// Names the input in test lists and failure messages.
void PrintTo(Hostile const& h, std::ostream* out) { *out << h.name; }

constexpr Hostile hostile_inputs[] = {
    {"Denormal", Kind::denormal, true},   {"FullScale", Kind::full_scale, true}, {"Million", Kind::loud, true},
    {"MillionDC", Kind::loud_dc, true},   {"Largest", Kind::largest, false},     {"NaN", Kind::nan, false},
    {"NaNLeftOnly", Kind::nan_left, false}, {"Inf", Kind::inf, false},          {"NegInf", Kind::neg_inf, false},
};

template <class T>
T hostile_sample(Kind kind, int channel, long n) {
    bool const up = (n / 37) % 2 == 0;  // a square wave of about 600 Hz
    T const sign = up ? T(1) : T(-1);
    switch (kind) {
    case Kind::denormal: return sign * std::numeric_limits<T>::denorm_min() * T(1000);
    case Kind::full_scale: return sign;
    case Kind::loud: return sign * T(1e6);
    case Kind::loud_dc: return T(1e6);
    case Kind::largest: return sign * std::numeric_limits<T>::max();
    case Kind::nan: return std::numeric_limits<T>::quiet_NaN();
    case Kind::nan_left: return channel == 0 ? std::numeric_limits<T>::quiet_NaN() : static_cast<T>(test_sample(1, n));
    case Kind::inf: return std::numeric_limits<T>::infinity();
    case Kind::neg_inf: return -std::numeric_limits<T>::infinity();
    }
    return T(0);
}

constexpr int block = 512;
constexpr int hostile_blocks = 8;
constexpr int silent_blocks = 8;
// After a non-finite input, rings without a resume hook hold it until it has been
// overwritten and left every tap: allow a few seconds of normal input.
constexpr long settle_after_non_finite = 4 * 44100;
constexpr long settle_after_finite = 44100 / 2;

// Feeds one block through the instance and reports whether its output was finite.
template <class T>
class Feeder {
public:
    explicit Feeder(Instance& plugin)
        : plugin_(plugin),
          channels_(plugin.num_outputs() > 2 ? plugin.num_outputs() : 2),
          in_(channels_, block),
          out_(channels_, block) {}

    template <class Source>
    bool feed(Source source) {
        for (int c = 0; c < channels_; ++c)
            for (int i = 0; i < block; ++i) in_[c][static_cast<std::size_t>(i)] = c < 2 ? source(c, n_ + i) : T(0);
        if constexpr (std::is_same_v<T, double>)
            plugin_.process_double(in_.pointers(), out_.pointers(), block);
        else
            plugin_.process(in_.pointers(), out_.pointers(), block);
        n_ += block;
        return all_finite(out_, block);
    }

private:
    Instance& plugin_;
    int channels_;
    Buffers<T> in_, out_;
    long n_ = 0;
};

class Numerics : public ::testing::TestWithParam<std::tuple<std::string, Hostile>> {
protected:
    template <class T>
    void survive(Setting const& setting, std::string const& what) {
        auto const& [name, input] = GetParam();
        SCOPED_TRACE(name + " " + input.name + " " + what + (std::is_same_v<T, float> ? " float" : " double"));
        auto plugin = fresh(name, setting);
        Feeder<T> feeder(*plugin);
        Kind const kind = input.kind;

        bool finite_during = true;
        for (int b = 0; b < hostile_blocks; ++b)
            finite_during &= feeder.feed([kind](int c, long n) { return hostile_sample<T>(kind, c, n); });
        bool finite_after = true;
        for (int b = 0; b < silent_blocks; ++b) finite_after &= feeder.feed([](int, long) { return T(0); });
        if (input.finite) {
            EXPECT_TRUE(finite_during) << "non-finite output for finite input";
            EXPECT_TRUE(finite_after) << "non-finite output in the silence after it";
        }

        plugin->suspend();
        plugin->resume();
        long const settle = input.finite ? settle_after_finite : settle_after_non_finite;
        long last_bad = -1;
        for (long n = 0; n < settle; n += block)
            if (!feeder.feed([](int c, long i) { return static_cast<T>(test_sample(c, i)); })) last_bad = n;
        EXPECT_LT(last_bad, settle - 44100 / 4) << "output still not finite " << last_bad
                                                << " frames after normal input and a resume";
    }
};

TEST_P(Numerics, SurvivesAndRecoversAfterAResume) {
    std::string const& name = std::get<0>(GetParam());
    int const params = Instance(plugin_path(name)).num_params();
    std::mt19937 rng(0x5EED0002u);
    std::vector<std::pair<Setting, std::string>> settings{
        {{}, "defaults"},
        {uniform_setting(params, 0.0f), "all 0"},
        {uniform_setting(params, 1.0f), "all 1"},
    };
    for (int k = 0; k < 2; ++k) {
        Setting s = random_setting(params, rng);
        settings.emplace_back(s, "random " + describe(s));
    }
    for (auto const& [setting, what] : settings) {
        survive<float>(setting, what);
        survive<double>(setting, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, Numerics,
                         ::testing::Combine(::testing::ValuesIn(all_plugins()), ::testing::ValuesIn(hostile_inputs)),
                         [](auto const& case_info) {
                             return std::get<0>(case_info.param) + "_" + std::get<1>(case_info.param).name;
                         });

// What NaN input does, per plug-in at its defaults: printed for the record (the
// figures in tests/reliability/README.md come from here). The requirement
// itself, finite again after a resume, is the test above.
class NaNInput : public ::testing::TestWithParam<std::string> {};

TEST_P(NaNInput, RecordsWhatItDoes) {
    long const window = 10 * 44100;
    auto measure = [&](bool resume, bool& nan_during) {
        auto plugin = fresh(GetParam());
        Feeder<double> feeder(*plugin);
        nan_during = !feeder.feed([](int, long) { return std::numeric_limits<double>::quiet_NaN(); });
        if (resume) {
            plugin->suspend();
            plugin->resume();
        }
        long last_bad = -1;
        for (long n = 0; n < window; n += block)
            if (!feeder.feed([](int c, long i) { return test_sample(c, i); })) last_bad = n + block;
        return last_bad;
    };
    bool nan_during = false;
    long const without = measure(false, nan_during);
    long const with = measure(true, nan_during);
    auto text = [&](long frames) {
        if (frames < 0) return std::string("finite at once");
        if (frames >= window) return std::string("never finite (within 10 s)");
        return "finite after at most " + std::to_string(frames) + " frames";
    };
    std::printf("NaN input to %s: output %s while NaN comes in; normal input then: %s without a resume, %s after "
                "one\n",
                GetParam().c_str(), nan_during ? "non-finite" : "finite", text(without).c_str(), text(with).c_str());
    RecordProperty("without_resume", text(without));
    RecordProperty("with_resume", text(with));
}

INSTANTIATE_TEST_SUITE_P(Suite, NaNInput, ::testing::ValuesIn(all_plugins()), test_name);

}  // namespace
