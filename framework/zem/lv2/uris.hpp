// The LV2 edition's names for good: the plug-ins' URIs, the state's keys and
// how a port's symbol follows from its name. Free of the plug-in core, so
// zem-host can speak them too.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zem::lv2 {

// Every plug-in's URI is this base and its name in lower case.
inline constexpr char const uri_base[] = "urn:kelderwick:lv2:";
// The suite as the project every plug-in belongs to.
inline constexpr char const project_uri[] = "urn:kelderwick:lv2:suite";

// The state's two properties: the bank chunk exactly as the VST 2.4 build's
// bank chunk, and the current program's index.
inline constexpr char const state_bank_uri[] = "urn:kelderwick:lv2:state#bank";
inline constexpr char const state_program_uri[] = "urn:kelderwick:lv2:state#program";

inline std::string plugin_uri(std::string_view name) {
    std::string uri = uri_base;
    for (char c : name) uri.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return uri;
}

// A port symbol from a display name: lower-case letters and digits, runs of
// anything else as one '_', never empty and never starting with a digit.
inline std::string port_symbol(std::string_view name) {
    std::string s;
    bool gap = false;
    for (char c : name) {
        auto const u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            if (gap && !s.empty()) s.push_back('_');
            s.push_back(static_cast<char>(std::tolower(u)));
            gap = false;
        } else {
            gap = true;
        }
    }
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) s.insert(0, "_");
    return s;
}

}  // namespace zem::lv2
