#pragma once

#include <cstdint>
#include <variant>

namespace zem {

// A stored parameter value: int, double or bool, with the one-byte kind tag that
// programs and state chunks carry (2 int, 1 double, 0 bool).
template <class I, class D, class B>
class variant {
public:
    enum class kind : std::uint8_t { boolean = 0, real = 1, integer = 2 };

    variant() : v(D{}) {}
    variant(I x) : v(std::in_place_index<2>, x) {}
    variant(D x) : v(std::in_place_index<1>, x) {}
    variant(B x) : v(std::in_place_index<0>, x) {}

    kind tag() const noexcept { return static_cast<kind>(v.index()); }

    I as_int() const { return std::get<2>(v); }
    D as_double() const { return std::get<1>(v); }
    B as_bool() const { return std::get<0>(v); }

    friend bool operator==(variant const&, variant const&) = default;

private:
    // Index order is the kind tag order.
    std::variant<B, D, I> v;
};

using value_variant = variant<int, double, bool>;

}  // namespace zem
