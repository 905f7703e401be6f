// The parameter family: each host parameter's value in its own unit, its mapping
// to the host's normalized [0, 1], its display text, text entry and stored form.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>
#include <initializer_list>
#include <locale.h>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zem/shared_value.hpp"
#include "zem/text.hpp"
#include "zem/variant.hpp"

namespace zem {

namespace detail {

// Typed text is read in the "C" locale whatever the host set with setlocale():
// a host running in a comma-decimal locale must not turn "12.5" into 12.
inline locale_t c_locale() {
    struct holder {
        locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
        ~holder() {
            if (loc) freelocale(loc);
        }
    };
    static holder const h;
    return h.loc;
}

// Like std::stod: leading blanks skipped, the longest valid prefix converted,
// trailing characters ignored; invalid_argument / out_of_range named "stod".
inline double parse_double(char const* text) {
    locale_t const loc = c_locale();
    if (!loc) throw std::invalid_argument("stod");
    char* end = nullptr;
    int const saved = errno;
    errno = 0;
    double const x = strtod_l(text, &end, loc);
    bool const range = errno == ERANGE;
    errno = saved;
    if (end == text) throw std::invalid_argument("stod");
    if (range) throw std::out_of_range("stod");
    return x;
}

// Like std::stoi, base 10.
inline int parse_int(char const* text) {
    locale_t const loc = c_locale();
    if (!loc) throw std::invalid_argument("stoi");
    char* end = nullptr;
    int const saved = errno;
    errno = 0;
    long const x = strtol_l(text, &end, 10, loc);
    bool const range = errno == ERANGE;
    errno = saved;
    if (end == text) throw std::invalid_argument("stoi");
    if (range || x < INT_MIN || x > INT_MAX) throw std::out_of_range("stoi");
    return static_cast<int>(x);
}

inline std::ostringstream display_stream() {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    return s;
}

// A stored value clamped into [lo, hi]; a NaN lands on hi.
template <class T>
T clamp_stored(T x, T lo, T hi) {
    return lo > x ? lo : (x < hi ? x : hi);
}

// A variant of any kind as the number T, clamped into [lo, hi]. Chunks may carry
// another kind than the parameter's own: convert, never reinterpret the payload.
template <class T>
T variant_to(value_variant const& v, T lo, T hi) {
    switch (v.tag()) {
    case value_variant::kind::integer:
        return clamp_stored<T>(static_cast<T>(v.as_int()), lo, hi);
    case value_variant::kind::boolean:
        return clamp_stored<T>(v.as_bool() ? T(1) : T(0), lo, hi);
    case value_variant::kind::real:
        break;
    }
    double const d = clamp_stored<double>(v.as_double(), static_cast<double>(lo), static_cast<double>(hi));
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(std::lround(d));
    else
        return static_cast<T>(d);
}

// Text equal to `word`, ignoring letter case and surrounding blanks.
inline bool text_is(char const* text, char const* word) {
    while (*text == ' ' || *text == '\t') ++text;
    std::size_t const n = std::strlen(word);
    if (strncasecmp(text, word, n) != 0) return false;
    for (text += n; *text; ++text)
        if (*text != ' ' && *text != '\t') return false;
    return true;
}

}  // namespace detail

// How a parameter's travel maps to its values, for formats that describe their
// controls to the host (ranges, steps, item texts, logarithmic scales).
enum class Scale { linear, logarithmic, exponential, integer, enumeration, toggle };

// The base every parameter object derives from. Parameters are data members of
// their plug-in and are never destroyed through this type: no virtual destructor.
//
// `value` (in the classes below) is written by host threads and read by the
// processing thread: a shared_value, so both see whole values.
class Parameter {
public:
    std::string label;

    virtual bool set_nvalue(float n) = 0;
    virtual float get_nvalue() const = 0;
    virtual void set_variant(value_variant const& v) = 0;
    virtual value_variant get_variant() const = 0;
    // Both write at most param_text_size bytes, NUL included.
    virtual void vstplugin_get_parameter_display(char* text) const = 0;
    virtual void vstplugin_get_parameter_display(char* text, float n) const = 0;
    virtual bool is_discrete() const { return false; }
    virtual bool set_from_string(char const* /*text*/) { return false; }
    virtual float string2norm(char const* /*text*/) const { return 0.0f; }

    // Plain values, in the parameter's own unit, for formats whose hosts speak
    // them (switches: 0 or 1, enumerations: the item's position).
    virtual double get_plain() const = 0;
    // Stores what text entry of the number x would store; true if the value changed.
    virtual bool set_plain(double x) = 0;
    // The text the display would show if the value were x.
    virtual void display_plain(char* text, double x) const = 0;
    // What the display's text (with or without its unit) stands for, without
    // passing through a normalized float; false for text that stands for nothing.
    virtual bool text_to_plain(char const* text, double& x) const = 0;

    virtual Scale scale_kind() const = 0;
    virtual double plain_min() const = 0;
    virtual double plain_max() const = 0;
    // Item texts of an enumeration, in order; empty for every other kind.
    virtual std::vector<char const*> const& item_texts() const {
        static std::vector<char const*> const none;
        return none;
    }

    Parameter(Parameter const&) = delete;
    Parameter& operator=(Parameter const&) = delete;

protected:
    explicit Parameter(std::string label_) : label(std::move(label_)) {}
    ~Parameter() = default;

    static void write_display(char* text, std::string const& s) { copy_text(text, s, param_text_size); }
};

// A bounded value of type T whose normalized mapping comes from the class that
// derives from it (Mapping supplies norm2value and value2norm).
template <class Mapping, class T>
class ParameterScalar : public Parameter {
public:
    T min;
    T max;
    shared_value<T> value;

    bool set_nvalue(float n) override {
        T const old = value;
        T const now = mapping().norm2value(n);
        value = now;
        // Ordered comparison: a NaN never counts as a change.
        return old < now || now < old;
    }

    float get_nvalue() const override { return mapping().value2norm(value); }

    void set_variant(value_variant const& v) override { value = detail::variant_to<T>(v, min, max); }

    value_variant get_variant() const override { return value_variant(value.get()); }

    bool set_from_string(char const* text) override {
        if (text == nullptr) return true;  // "do you take text?"
        T x;
        try {
            x = parse(text);
        } catch (std::invalid_argument const&) {
            return false;
        } catch (std::out_of_range const&) {
            return false;
        }
        value = clamp_text(x);
        return true;
    }

    // Throws invalid_argument / out_of_range ("stod" or "stoi") on bad text.
    float string2norm(char const* text) const override { return mapping().value2norm(clamp_text(parse(text))); }

    double get_plain() const override { return static_cast<double>(value.get()); }

    bool set_plain(double x) override {
        T stored;
        if constexpr (std::is_integral_v<T>) {
            // As the integer text entry reads "2.7": the whole part, and nothing
            // for a number no integer text could stand for.
            if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
            stored = clamp_text(static_cast<T>(x));
        } else {
            stored = clamp_text(x);
        }
        T const old = value;
        value = stored;
        return old < stored || stored < old;
    }

    bool text_to_plain(char const* text, double& x) const override {
        if (text == nullptr) return false;
        try {
            x = static_cast<double>(clamp_text(parse(text)));
        } catch (std::invalid_argument const&) {
            return false;
        } catch (std::out_of_range const&) {
            return false;
        }
        return true;
    }

    double plain_min() const override { return static_cast<double>(min); }
    double plain_max() const override { return static_cast<double>(max); }

protected:
    ParameterScalar(std::string label_, T min_, T max_, T default_value)
        : Parameter(std::move(label_)), min(min_), max(max_), value(default_value) {}
    ~ParameterScalar() = default;

    // First the smaller of x and max, then the larger of that and min; NaN gives max.
    T clamp_text(T x) const {
        T const upper = x < max ? x : max;
        return upper > min ? upper : min;
    }

private:
    Mapping const& mapping() const { return static_cast<Mapping const&>(*this); }

    static T parse(char const* text) {
        if constexpr (std::is_integral_v<T>)
            return detail::parse_int(text);
        else
            return detail::parse_double(text);
    }
};

// Fixed-point display with `precision` digits after the point.
template <class Mapping>
class ParameterFloat : public ParameterScalar<Mapping, double> {
    using Scalar = ParameterScalar<Mapping, double>;

public:
    int precision;

    void vstplugin_get_parameter_display(char* text) const override { this->display_plain(text, this->value); }
    void vstplugin_get_parameter_display(char* text, float n) const override {
        show(text, static_cast<Mapping const&>(*this).norm2value(n));
    }
    void display_plain(char* text, double x) const override { show(text, x); }

protected:
    ParameterFloat(std::string label_, double min_, double max_, double default_value, int precision_)
        : Scalar(std::move(label_), min_, max_, default_value), precision(precision_) {}
    ~ParameterFloat() = default;

    void show(char* text, double x) const {
        auto s = detail::display_stream();
        s.setf(std::ios::fixed, std::ios::floatfield);
        s.precision(precision);
        s << x;
        Parameter::write_display(text, s.str());
    }
};

class ParameterFloatLinear : public ParameterFloat<ParameterFloatLinear> {
public:
    ParameterFloatLinear(std::string label_, double min_, double max_, double default_value, int precision_)
        : ParameterFloat(std::move(label_), min_, max_, default_value, precision_) {}

    double norm2value(float n) const { return (max - min) * static_cast<double>(n) + min; }
    float value2norm(double v) const { return static_cast<float>((v - min) / (max - min)); }
    Scale scale_kind() const override { return Scale::linear; }
};

class ParameterFloatLog : public ParameterFloat<ParameterFloatLog> {
public:
    double inv_log_ratio;

    ParameterFloatLog(std::string label_, double min_, double max_, double default_value, int precision_)
        : ParameterFloat(std::move(label_), min_, max_, default_value, precision_),
          inv_log_ratio(1.0 / std::log(max_ / min_)) {}

    double norm2value(float n) const { return min * std::pow(max / min, static_cast<double>(n)); }
    float value2norm(double v) const { return static_cast<float>(std::log(v / min) * inv_log_ratio); }
    Scale scale_kind() const override { return Scale::logarithmic; }
};

class ParameterFloatSlope : public ParameterFloat<ParameterFloatSlope> {
public:
    double base;
    double scale;
    double offset;

    ParameterFloatSlope(std::string label_, double min_, double max_, double default_value, int precision_,
                        double base_)
        : ParameterFloat(std::move(label_), min_, max_, default_value, precision_),
          base(base_),
          scale((max_ - min_) / (base_ - 1.0)),
          offset(min_ - scale) {}

    double norm2value(float n) const { return std::pow(base, static_cast<double>(n)) * scale + offset; }
    float value2norm(double v) const { return static_cast<float>(std::log((v - offset) / scale) / std::log(base)); }
    Scale scale_kind() const override { return Scale::exponential; }
};

class ParameterInt : public ParameterScalar<ParameterInt, int> {
public:
    ParameterInt(std::string label_, int min_, int max_, int default_value)
        : ParameterScalar(std::move(label_), min_, max_, default_value) {}

    // Float arithmetic, then the nearest integer with halves away from zero.
    int norm2value(float n) const {
        float const x = n * static_cast<float>(max - min) + static_cast<float>(min);
        return static_cast<int>(std::lround(x));
    }
    float value2norm(int v) const { return static_cast<float>(v - min) / static_cast<float>(max - min); }

    void vstplugin_get_parameter_display(char* text) const override { show_int(text, value); }
    void vstplugin_get_parameter_display(char* text, float n) const override { show_int(text, norm2value(n)); }
    void display_plain(char* text, double x) const override { show_int(text, nearest(x)); }
    Scale scale_kind() const override { return Scale::integer; }

protected:
    // A plain value as the position it stands for, inside the range.
    int nearest(double x) const {
        return x > static_cast<double>(min) ? (x < static_cast<double>(max) ? static_cast<int>(std::lround(x)) : max)
                                            : min;
    }

private:
    virtual void show_int(char* text, int v) const { write_display(text, std::to_string(v)); }
};

// Items are static texts; the stored value is the item's position.
class ParameterEnum : public ParameterInt {
public:
    std::vector<char const*> items;

    ParameterEnum(std::initializer_list<char const*> items_)
        : ParameterInt("", 0, static_cast<int>(items_.size()) - 1, 0), items(items_) {}

    // An item's text, or its position as a number.
    bool text_to_plain(char const* text, double& x) const override {
        if (text == nullptr) return false;
        for (std::size_t k = 0; k < items.size(); ++k)
            if (detail::text_is(text, items[k])) {
                x = static_cast<double>(k);
                return true;
            }
        return ParameterInt::text_to_plain(text, x);
    }

    Scale scale_kind() const override { return Scale::enumeration; }
    std::vector<char const*> const& item_texts() const override { return items; }

private:
    // A normalized value outside [0, 1] would index past the items: limit it.
    void show_int(char* text, int index) const override {
        write_display(text, items[static_cast<std::size_t>(detail::clamp_stored(index, 0, max))]);
    }
};

// The bottom 0.1 % of a gain control's travel switches its path off: the display
// reads "-oo" there and the plug-ins treat it as silence. Echolane's Feedback,
// Dry and Wet and Choralis's Wet and Dry share this rule.
inline bool off_at_bottom(float n) noexcept { return static_cast<double>(n) < 0.001; }
inline constexpr char const off_gain_text[] = "-oo";

// Linear in dB, with the bottom of the travel "off".
class ParameterGain : public ParameterFloatLinear {
public:
    using ParameterFloatLinear::ParameterFloatLinear;

    bool off() const { return off_at_bottom(get_nvalue()); }

    void vstplugin_get_parameter_display(char* text, float n) const override { show_gain(text, n, norm2value(n)); }
    void display_plain(char* text, double x) const override { show_gain(text, value2norm(x), x); }
    bool text_to_plain(char const* text, double& x) const override {
        if (text && detail::text_is(text, off_gain_text)) {
            x = min;
            return true;
        }
        return ParameterFloatLinear::text_to_plain(text, x);
    }

private:
    void show_gain(char* text, float n, double v) const {
        if (off_at_bottom(n))
            write_display(text, off_gain_text);
        else
            show(text, v);
    }
};

class ParameterSwitch : public Parameter {
public:
    shared_value<bool> value;

    explicit ParameterSwitch(bool default_value) : Parameter(""), value(default_value) {}

    bool set_nvalue(float n) override {
        bool const old = value;
        bool const now = n > 0.5f;  // exactly 0.5 is off
        value = now;
        return old != now;
    }
    float get_nvalue() const override { return value ? 1.0f : 0.0f; }

    void set_variant(value_variant const& v) override {
        switch (v.tag()) {
        case value_variant::kind::boolean: value = v.as_bool(); break;
        case value_variant::kind::integer: value = v.as_int() != 0; break;
        case value_variant::kind::real: value = v.as_double() > 0.5; break;
        }
    }
    value_variant get_variant() const override { return value_variant(value.get()); }

    void vstplugin_get_parameter_display(char* text) const override { display_plain(text, get_plain()); }
    void vstplugin_get_parameter_display(char* text, float n) const override {
        write_display(text, n > 0.5f ? "On" : "Off");
    }
    bool is_discrete() const override { return true; }

    double get_plain() const override { return value ? 1.0 : 0.0; }
    bool set_plain(double x) override {
        bool const old = value;
        value = x > 0.5;
        return old != (x > 0.5);
    }
    void display_plain(char* text, double x) const override { write_display(text, x > 0.5 ? "On" : "Off"); }
    bool text_to_plain(char const* text, double& x) const override {
        if (text == nullptr) return false;
        if (detail::text_is(text, "On")) {
            x = 1.0;
            return true;
        }
        if (detail::text_is(text, "Off")) {
            x = 0.0;
            return true;
        }
        try {
            x = detail::parse_double(text) > 0.5 ? 1.0 : 0.0;
        } catch (std::exception const&) {
            return false;
        }
        return true;
    }

    Scale scale_kind() const override { return Scale::toggle; }
    double plain_min() const override { return 0.0; }
    double plain_max() const override { return 1.0; }
};

}  // namespace zem
