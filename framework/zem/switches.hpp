// Block-constant switches as compile-time constants: a plug-in reads its
// switches once per block and runs the loop compiled for exactly those values,
// so no frame tests them.
//
//   zem::with_constants([&](auto sine, auto pingpong) { run<sine, pingpong>(in, out, n); },
//                       zem::flag(wave == sine_wave), zem::one_of<off, left, right>{mode});
//
// Each argument after the first becomes a std::integral_constant handed to the
// callable; a template argument takes it as its value.
#pragma once

#include <type_traits>

namespace zem {

// On or off.
struct flag {
    bool on;

    template <class F>
    void operator()(F&& f) const {
        if (on)
            f(std::true_type{});
        else
            f(std::false_type{});
    }
};

// One of a fixed list of values; a value not in the list takes the first.
template <auto First, auto... Rest>
struct one_of {
    using type = decltype(First);
    type value;

    template <class F>
    void operator()(F&& f) const {
        if (!pick<Rest...>(f)) f(std::integral_constant<type, First>{});
    }

private:
    template <auto... Values, class F>
    bool pick(F& f) const {
        return ((value == Values ? (f(std::integral_constant<type, Values>{}), true) : false) || ...);
    }
};

template <class F>
void with_constants(F&& f) {
    f();
}

template <class F, class Switch, class... More>
void with_constants(F&& f, Switch const& first, More const&... more) {
    first([&](auto constant) { with_constants([&](auto... rest) { f(constant, rest...); }, more...); });
}

}  // namespace zem
