// Turtle text for LV2 bundles: literals, numbers as ports hold them, and
// presets. Shared by the build's bundle generator (zem/lv2/turtle.hpp) and
// zem-host, which writes preset bundles of its own.
#pragma once

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zem::lv2::turtle {

inline constexpr char const prefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

// A string literal, quoted and escaped.
inline std::string literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
        }
    }
    return out + "\"";
}

// A number as a port holds it (a float), in the shortest text that gives that
// float back, as a Turtle decimal or double: "20000.0", "0.01", "1e-05".
inline std::string number(double x) {
    char text[48];
    auto const r = std::to_chars(text, text + sizeof text, static_cast<float>(x));
    std::string s(text, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

inline std::string integer(double x) { return std::to_string(static_cast<long long>(x)); }

// One preset: its URI, label, and a value for each port symbol.
struct Preset {
    std::string uri;
    std::string label;
    std::vector<std::pair<std::string, double>> values;
};

// A manifest entry naming a preset and the file describing it.
inline std::string preset_manifest_entry(Preset const& p, std::string_view plugin_uri, std::string_view file) {
    std::ostringstream out;
    out << "<" << p.uri << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << plugin_uri << "> ;\n\trdfs:seeAlso <" << file
        << "> .\n";
    return out.str();
}

// A preset's description: its port values.
inline std::string preset_description(Preset const& p, std::string_view plugin_uri) {
    std::ostringstream out;
    out << "<" << p.uri << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << plugin_uri << "> ;\n\trdfs:label "
        << literal(p.label);
    if (!p.values.empty()) {
        out << " ;\n\tlv2:port";
        for (std::size_t i = 0; i < p.values.size(); ++i) {
            out << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol " << literal(p.values[i].first)
                << " ;\n\t\tpset:value " << number(p.values[i].second) << "\n\t]";
        }
    }
    out << " .\n";
    return out.str();
}

}  // namespace zem::lv2::turtle
