// Must not compile: the table has one row fewer than the plug-in declares. A
// library built from it would have read a parameter through a null pointer.
#include "zem/plugin.hpp"

namespace short_table {
class Plugin;
}

template <>
struct zem::plugin_traits<short_table::Plugin> {
    enum Params : std::int32_t { a = 0, b = 1 };
    static constexpr std::size_t num_params = 2;
    static constexpr std::size_t num_programs = 1;
    static constexpr std::int32_t num_outputs = 2;
    static constexpr std::uint32_t unique_id = 1;
    static constexpr zem::Category category = zem::Category::utility;
    static constexpr char const description[] = "Too short";
};

namespace short_table {
class Plugin : public zem::Plugin<Plugin> {
public:
    explicit Plugin(zem::HostLink* host) : zem::Plugin<Plugin>({{Params::a, "A", &a_param}}, host) { initialize(); }
    void on_param_value_changed(Params) {}
    void set_samplerate(unsigned int) {}
    template <class T>
    void process(T**, T**, unsigned long) noexcept {}

private:
    zem::ParameterSwitch a_param{false};
};
}  // namespace short_table

short_table::Plugin* make() { return new short_table::Plugin(nullptr); }
