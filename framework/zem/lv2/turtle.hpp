// The LV2 bundle's Turtle, generated at build time from the plug-in's own
// class: a small program per plug-in (ZEM_LV2_TURTLE_MAIN) writes manifest.ttl
// and <Name>.ttl beside the library. Port names, units, ranges, defaults, item
// texts, switches and logarithmic scales come from the parameter table, so the
// description cannot drift from the code.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem/lv2/ports.hpp"
#include "zem/lv2/turtle_text.hpp"
#include "zem/plugin.hpp"
#include "zem/text.hpp"


namespace zem::lv2 {

// The suite's licence (packaging/copyright).
inline constexpr char const license_uri[] = "http://opensource.org/licenses/isc";

namespace detail {

inline char const* category_class(Category c) {
    switch (c) {
    case Category::filter: return "lv2:FilterPlugin";
    case Category::delay: return "lv2:DelayPlugin";
    case Category::utility: return "lv2:UtilityPlugin";
    case Category::pitch_shifter: return "lv2:PitchPlugin";
    case Category::chorus: return "lv2:ChorusPlugin";
    case Category::distortion: return "lv2:DistortionPlugin";
    // A crossover is a bank of filters.
    case Category::splitter: return "lv2:FilterPlugin";
    }
    return "lv2:Plugin";
}

// Units the LV2 vocabulary has; others get a unit of their own.
inline std::string unit_of(std::string const& label, int decimals) {
    if (label == "%") return "units:pc";
    if (label == "dB") return "units:db";
    if (label == "Hz") return "units:hz";
    if (label == "ms") return "units:ms";
    if (label == "st") return "units:semitone12TET";
    if (label.empty()) return {};
    std::string const render = "%." + std::to_string(decimals) + "f " + label;
    return "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label " + turtle::literal(label == "x" ? "times" : label) +
           " ;\n\t\t\tunits:symbol " + turtle::literal(label) + " ;\n\t\t\tunits:render " + turtle::literal(render) +
           "\n\t\t]";
}

// Digits after the point in a display text.
inline int decimals_of(char const* display) {
    char const* dot = std::strchr(display, '.');
    if (!dot) return 0;
    int n = 0;
    while (dot[1 + n] >= '0' && dot[1 + n] <= '9') ++n;
    return n;
}

// Whether a display text is a number and nothing else.
inline bool is_number(char const* text) {
    char* end = nullptr;
    std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

struct Port {
    std::vector<std::string> types;
    std::uint32_t index = 0;
    std::string symbol;
    std::string name;
    std::vector<std::string> lines;  // further "predicate object" pairs
};

inline std::string port_text(Port const& p) {
    std::ostringstream out;
    out << "[\n\t\ta ";
    for (std::size_t i = 0; i < p.types.size(); ++i) out << (i ? " , " : "") << p.types[i];
    out << " ;\n\t\tlv2:index " << p.index << " ;\n\t\tlv2:symbol " << turtle::literal(p.symbol) << " ;\n\t\tlv2:name "
        << turtle::literal(p.name);
    for (auto const& line : p.lines) out << " ;\n\t\t" << line;
    out << "\n\t]";
    return out.str();
}

}  // namespace detail

// The plug-in's ports, in index order.
template <class P>
std::vector<detail::Port> describe_ports(P& plugin) {
    using Layout = Ports<P>;
    using Core = zem::Plugin<P>;
    Core& core = plugin;
    std::vector<detail::Port> ports;
    for (std::uint32_t c = 0; c < Layout::num_inputs; ++c)
        ports.push_back({{"lv2:InputPort", "lv2:AudioPort"}, Layout::first_input + c,
                         port_symbol(Core::input_name(c)), Core::input_name(c), {}});
    for (std::uint32_t c = 0; c < Layout::num_outputs; ++c)
        ports.push_back({{"lv2:OutputPort", "lv2:AudioPort"}, Layout::first_output + c,
                         port_symbol(Core::output_name(c)), Core::output_name(c), {}});
    for (std::uint32_t k = 0; k < Layout::num_controls; ++k) {
        Parameter const& p = core.parameter(k);
        detail::Port port{{"lv2:InputPort", "lv2:ControlPort"}, Layout::first_control + k,
                          port_symbol(core.parameter_name(k)), core.parameter_name(k), {}};
        Scale const scale = p.scale_kind();
        bool const whole = scale == Scale::enumeration || scale == Scale::integer || scale == Scale::toggle;
        auto const value = [whole](double x) { return whole ? turtle::integer(x) : turtle::number(x); };
        port.lines.push_back("lv2:default " + value(core.parameter_default(k)));
        port.lines.push_back("lv2:minimum " + value(p.plain_min()));
        port.lines.push_back("lv2:maximum " + value(p.plain_max()));
        switch (scale) {
        case Scale::enumeration: port.lines.push_back("lv2:portProperty lv2:integer , lv2:enumeration"); break;
        case Scale::integer: port.lines.push_back("lv2:portProperty lv2:integer"); break;
        case Scale::toggle: port.lines.push_back("lv2:portProperty lv2:toggled"); break;
        case Scale::logarithmic: port.lines.push_back("lv2:portProperty pprops:logarithmic"); break;
        case Scale::linear:
        case Scale::exponential: break;
        }
        char display[param_text_size];
        p.display_plain(display, core.parameter_default(k));
        std::string const unit = detail::unit_of(p.label, detail::decimals_of(display));
        if (!unit.empty()) port.lines.push_back("units:unit " + unit);

        // Enumerations name every item; other controls name an end of their
        // range whose display is a word ("-oo", "<off>").
        std::vector<std::pair<std::string, std::string>> points;
        auto const& items = p.item_texts();
        for (std::size_t i = 0; i < items.size(); ++i) points.emplace_back(items[i], turtle::integer(static_cast<double>(i)));
        if (items.empty() && scale != Scale::toggle) {
            for (double end : {p.plain_min(), p.plain_max()}) {
                p.display_plain(display, end);
                if (!detail::is_number(display)) points.emplace_back(display, turtle::number(end));
            }
        }
        if (!points.empty()) {
            std::string line = "lv2:scalePoint";
            for (std::size_t i = 0; i < points.size(); ++i)
                line += (i ? " , [\n\t\t\trdfs:label " : " [\n\t\t\trdfs:label ") + turtle::literal(points[i].first) +
                        " ;\n\t\t\trdf:value " + points[i].second + "\n\t\t]";
            port.lines.push_back(line);
        }
        ports.push_back(std::move(port));
    }
    if constexpr (Layout::latency != no_port) {
        ports.push_back({{"lv2:OutputPort", "lv2:ControlPort"}, Layout::latency, Layout::latency_symbol, "Latency",
                         {"lv2:designation lv2:latency", "lv2:portProperty lv2:integer , pprops:notOnGUI",
                          "units:unit units:frame", "lv2:minimum 0"}});
    }
    if constexpr (Layout::time != no_port) {
        ports.push_back({{"lv2:InputPort", "atom:AtomPort"}, Layout::time, Layout::time_symbol, "Time",
                         {"atom:bufferType atom:Sequence", "atom:supports time:Position",
                          "lv2:designation lv2:control", "lv2:portProperty lv2:connectionOptional"}});
    }
    return ports;
}

// The programs that carry settings (any value other than the defaults) as
// presets, by port symbol. The instance's program is put back afterwards.
template <class P>
std::vector<turtle::Preset> program_presets(P& plugin) {
    using Core = zem::Plugin<P>;
    Core& core = plugin;
    std::vector<turtle::Preset> presets;
    std::uint32_t const current = core.program();
    // Selecting a program recalls it: the live values go into their slot first.
    core.save_state(true);
    for (std::uint32_t i = 0; i < Core::num_programs; ++i) {
        core.select_program(i);
        turtle::Preset preset{plugin_uri(P::name) + "#program-" + std::to_string(i), core.program_name(i), {}};
        bool carries = false;
        for (std::size_t k = 0; k < Core::num_params; ++k) {
            double const x = core.parameter(k).get_plain();
            carries = carries || x != core.parameter_default(k);
            preset.values.emplace_back(port_symbol(core.parameter_name(k)), x);
        }
        if (carries) presets.push_back(std::move(preset));
    }
    core.select_program(current);
    return presets;
}

// The plug-in's description. Its version, 0.1, is the VST 2.4 build's version
// 1 as zem-host counts LV2 versions (1000 x minor + micro) for preset files.
template <class P>
std::string plugin_description(P& plugin, std::string_view binary) {
    using Core = zem::Plugin<P>;
    std::ostringstream out;
    // The maintainer belongs to the project; hosts show it as the plug-in's author.
    out << turtle::prefixes << "\n<" << project_uri << ">\n\ta doap:Project ;\n\tdoap:name "
        << turtle::literal(std::string(P::vendor) + " plug-in suite") << " ;\n\tdoap:maintainer [\n\t\tfoaf:name "
        << turtle::literal(P::vendor) << "\n\t] .\n";
    out << "\n<" << plugin_uri(P::name) << ">\n\ta lv2:Plugin , " << detail::category_class(Core::category)
        << " ;\n\tdoap:name " << turtle::literal(P::name) << " ;\n\tdoap:license <" << license_uri
        << "> ;\n\tlv2:project <" << project_uri
        << "> ;\n\trdfs:comment "
        << turtle::literal(Core::traits::description)
        << " ;\n\tlv2:minorVersion 0 ;\n\tlv2:microVersion 1 ;\n\tlv2:binary <" << binary
        << "> ;\n\tlv2:optionalFeature lv2:hardRTCapable , urid:map ;\n\tlv2:extensionData state:interface ;\n\tlv2:port ";
    auto const ports = describe_ports(plugin);
    for (std::size_t i = 0; i < ports.size(); ++i) out << (i ? " , " : "") << detail::port_text(ports[i]);
    out << " .\n";
    return out.str();
}

template <class P>
std::string manifest(std::string_view binary, std::string_view description_file,
                     std::vector<turtle::Preset> const& presets, std::string_view presets_file) {
    std::string const uri = plugin_uri(P::name);
    std::ostringstream out;
    out << turtle::prefixes << "\n<" << uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
        << "> ;\n\trdfs:seeAlso <" << description_file << "> .\n";
    for (auto const& p : presets) out << "\n" << turtle::preset_manifest_entry(p, uri, presets_file);
    return out.str();
}

namespace detail {

inline bool write_file(std::string const& path, std::string const& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace detail

// generator BUNDLE_DIR BINARY_NAME: writes manifest.ttl, <Name>.ttl and, when
// a program carries settings, presets.ttl.
template <class P>
int generate_bundle(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR BINARY_NAME\n", argc > 0 ? argv[0] : "generator");
        return 2;
    }
    std::string const dir = argv[1];
    std::string const binary = argv[2];
    P plugin(nullptr);
    // Symbols come from names; two names that read alike would give one symbol twice.
    std::vector<std::string> symbols;
    for (auto const& port : describe_ports(plugin)) {
        for (auto const& s : symbols)
            if (s == port.symbol) {
                std::fprintf(stderr, "%s: two ports would have the symbol \"%s\"\n", P::name.c_str(), s.c_str());
                return 1;
            }
        symbols.push_back(port.symbol);
    }
    std::string const description_file = P::name + ".ttl";
    std::string const presets_file = "presets.ttl";
    auto const presets = program_presets(plugin);
    bool ok = detail::write_file(dir + "/" + description_file, plugin_description(plugin, binary)) &&
              detail::write_file(dir + "/manifest.ttl", manifest<P>(binary, description_file, presets, presets_file));
    if (ok && !presets.empty()) {
        std::string text = std::string(turtle::prefixes);
        for (auto const& p : presets) text += "\n" + turtle::preset_description(p, plugin_uri(P::name));
        ok = detail::write_file(dir + "/" + presets_file, text);
    } else {
        // None now: one left from an earlier build must not be installed.
        std::remove((dir + "/" + presets_file).c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace zem::lv2

#define ZEM_LV2_TURTLE_MAIN(PluginClass) \
    int main(int argc, char** argv) { return zem::lv2::generate_bundle<PluginClass>(argc, argv); }
