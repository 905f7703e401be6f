/*
 * Loads a built plug-in library, owns one instance of it, and wraps parameter access so that every
 * failure throws a RigError naming the caller's file and line. Parameter names are read from the
 * instance once and cached, and calls that take a name resolve it to an index through that cache.
 * Text entry is first tried on a second instance, created on first use, starting from both ends of
 * the range. Only then is it entered on the main instance, which must end up holding the same
 * value.
 */
#include "zem/test/rig.hpp"

#include <charconv>
#include <sstream>
#include <utility>

#include "zem/host/built_plugins.hpp"

namespace zem::test {

namespace {

// For example "Tonewarp" becomes built_plugin_dir + "/Tonewarp.so".
std::string library_path(std::string const& plugin_name) {
    return std::string(host::built_plugin_dir) + "/" + plugin_name + ".so";
}

// A number as a whole, as std::from_chars reads one; a unit or a second word after
// it is a typo the plug-in's parser would silently drop.
bool whole_number(std::string_view text) {
    if (text.empty()) return false;
    double x = 0.0;
    // from_chars must consume every character: "12 st" stops at the space and fails, while "-12"
    // and "0.01" pass. A leading "+" or space is rejected as well.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), x);
    return error == std::errc{} && end == text.data() + text.size();
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Nine significant digits are enough to print any float so that it reads back as the same value.
std::string number_text(float n) {
    std::ostringstream out;
    out.precision(9);
    out << n;
    return out.str();
}

}  // namespace

Rig::Rig(std::string plugin_name, float sample_rate)
    : Rig(host::Library::open(library_path(plugin_name)), plugin_name, sample_rate) {}

// A sample_rate of zero or less leaves the instance at its own starting rate. instance_ is built
// from library_ after the move, so library_ must be declared before it.
Rig::Rig(std::shared_ptr<host::Library> library, std::string label, float sample_rate)
    : name_(std::move(label)),
      library_(std::move(library)),
      instance_(std::make_unique<host::Instance>(library_)) {
    if (sample_rate > 0.0f && instance_->set_sample_rate(sample_rate) != 1) {
        throw RigError(name_ + " refused the sample rate " + number_text(sample_rate));
    }
}

Rig::~Rig() = default;

// Messages read "file:line: name: what".
void Rig::fail(CallSite const& where, std::string const& what) const {
    throw RigError(std::string(where.file) + ":" + std::to_string(where.line) + ": " + name_ + ": " + what);
}

// Falls back to the bare index when the names are not loaded yet or the index is out of range.
std::string Rig::parameter_text(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < parameter_names_.size())
        return in_quotes(parameter_names_[static_cast<std::size_t>(index)]) + " (index " + std::to_string(index) + ")";
    return "parameter " + std::to_string(index);
}

std::vector<std::string> const& Rig::parameter_names() {
    // The cache fills on first use; a plug-in with no parameters is queried again on every call,
    // because the cache stays empty.
    if (parameter_names_.empty()) {
        for (int k = 0; k < instance_->num_params(); ++k) parameter_names_.push_back(instance_->param_name(k));
    }
    return parameter_names_;
}

// Matching is exact, and with duplicate names the first one wins. On a miss, fail throws with the
// full list of names, so control never reaches the end of the function.
int Rig::index(std::string_view parameter, CallSite where) {
    parameter_names();
    for (std::size_t k = 0; k < parameter_names_.size(); ++k)
        if (parameter_names_[k] == parameter) return static_cast<int>(k);
    std::string known;
    for (std::string const& n : parameter_names_) known += (known.empty() ? "" : ", ") + in_quotes(n);
    fail(where, "no parameter " + in_quotes(parameter) + " (it has " + known + ")");
}

// Probing on a separate instance from the same library leaves the main instance's parameter values
// and audio state untouched.
host::Instance& Rig::twin() {
    if (!twin_) twin_ = std::make_unique<host::Instance>(library_);
    return *twin_;
}

float Rig::normalized_for(int index, std::string_view text, CallSite where) {
    parameter_names();
    std::string const what = parameter_text(index) + " with the text " + in_quotes(text);
    if (index < 0 || index >= instance_->num_params()) fail(where, "no " + what);
    if (!whole_number(text)) fail(where, in_quotes(text) + " is not a number as a whole, for " + parameter_text(index));

    // Entered from both ends of the travel: a text the parameter reads sets one value
    // whatever the parameter held before; one it cannot read leaves it where it was.
    host::Instance& probe = twin();
    std::string const entry(text);
    float landed[2] = {0.0f, 0.0f};
    // The text is entered after the probe is set to 0 and again after it is set to 1. A readable
    // text lands on one value both times. An unreadable one leaves 0 and 1 behind, which differ
    // and are reported.
    for (int from = 0; from < 2; ++from) {
        probe.set_parameter(index, static_cast<float>(from));
        std::intptr_t const answer = probe.string_to_parameter(index, entry);
        if (answer != 1) fail(where, "refused " + what + " (effString2Parameter answered " + std::to_string(answer) + ")");
        landed[from] = probe.get_parameter(index);
    }
    if (landed[0] != landed[1]) {
        fail(where, what + " set nothing: entered at 0 it left " + number_text(landed[0]) + ", entered at 1 it left " +
                        number_text(landed[1]));
    }
    // The value the main instance must hold after it takes the same text.
    return landed[0];
}

void Rig::set(std::string_view parameter, std::string_view text, CallSite where) {
    set(index(parameter, where), text, where);
}

void Rig::set(int index, std::string_view text, CallSite where) {
    float const expected = normalized_for(index, text, where);
    std::intptr_t const answer = instance_->string_to_parameter(index, std::string(text));
    float const got = instance_->get_parameter(index);
    // Exact float equality: the main instance must reproduce the probe's result bit for bit.
    if (answer != 1 || got != expected) {
        fail(where, parameter_text(index) + " did not take the text " + in_quotes(text) + ": it holds " +
                        number_text(got) + " (shown as " + in_quotes(instance_->param_display(index)) +
                        "), the text sets " + number_text(expected) + " (effString2Parameter answered " +
                        std::to_string(answer) + ")");
    }
}

// Resolves the name and forwards to the index overload, which gets no CallSite.
void Rig::set_normalized(std::string_view parameter, float n, CallSite where) {
    set_normalized(index(parameter, where), n);
}

float Rig::normalized(std::string_view parameter, CallSite where) {
    return instance_->get_parameter(index(parameter, where));
}

std::string Rig::display(std::string_view parameter, CallSite where) {
    return instance_->param_display(index(parameter, where));
}

}  // namespace zem::test
