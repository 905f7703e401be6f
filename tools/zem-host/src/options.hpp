// Every option zem-host knows, once: its name, what its value is called in the usage,
// and for the SETUP options the line the help gives them. Commands list the options
// they take by these constants (commands.cpp), and read them by the same constants.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zem::cli {

struct Option {
    std::string_view name;   // without the leading "--"
    std::string_view value;  // what the value is called in the usage ("HZ"); empty for a flag
    std::string_view help;   // the SETUP options' line in the help; empty for the others

    bool takes_value() const noexcept { return !value.empty(); }
};

// "--name", as messages name the option.
inline std::string dashed(Option const& option) { return "--" + std::string(option.name); }

namespace opt {

// SETUP: how every command that creates an instance sets it up.
inline constexpr Option rate{"rate", "HZ", "sample rate told to the plug-in (render: the input's; otherwise 48000)"};
inline constexpr Option block{"block", "N", "frames per processing call (512)"};
inline constexpr Option tempo{"tempo", "BPM|none", "tempo the host reports (120)"};
inline constexpr Option preset{"preset", "FILE", "load a preset (.fxp, .fxb, or a raw chunk)"};
inline constexpr Option program{"program", "N", "select program N"};
inline constexpr Option set{"set", "NAME=VALUE", "set a parameter in its own unit or by item text; repeatable"};

// Processing and output.
inline constexpr Option use_double{"double", "", ""};
inline constexpr Option compensate{"compensate", "", ""};
inline constexpr Option tail{"tail", "S", ""};
inline constexpr Option bits{"bits", "B", ""};
inline constexpr Option split{"split", "", ""};
inline constexpr Option quiet{"quiet", "", ""};
inline constexpr Option kind{"kind", "bank|program", ""};
inline constexpr Option name{"name", "TEXT", ""};
inline constexpr Option fill{"fill", "FXP", ""};
inline constexpr Option seconds{"seconds", "S", ""};
inline constexpr Option csv{"csv", "", ""};
inline constexpr Option output{"output", "FILE", ""};
inline constexpr Option paths{"paths", "", ""};
inline constexpr Option markdown{"markdown", "", ""};
inline constexpr Option bundle{"bundle", "DIR", ""};

// The response's measurement, and the test signals.
inline constexpr Option sum{"sum", "", ""};
inline constexpr Option impulse{"impulse", "", ""};
inline constexpr Option level{"level", "DB", ""};
inline constexpr Option input{"input", "K", ""};
inline constexpr Option length{"length", "FRAMES", ""};
inline constexpr Option preroll{"preroll", "S", ""};
inline constexpr Option points{"points", "N", ""};
inline constexpr Option from{"from", "HZ", ""};
inline constexpr Option to{"to", "HZ", ""};
inline constexpr Option channels{"channels", "N", ""};
inline constexpr Option freq{"freq", "HZ", ""};
inline constexpr Option seed{"seed", "N", ""};
inline constexpr Option window{"window", "FRAMES", ""};
inline constexpr Option every{"every", "S", ""};

}  // namespace opt

// The SETUP options, in the order they are applied.
inline constexpr std::array<Option const*, 6> setup_options{&opt::rate,   &opt::block,   &opt::tempo,
                                                            &opt::preset, &opt::program, &opt::set};

}  // namespace zem::cli
