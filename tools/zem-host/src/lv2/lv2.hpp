// The LV2 backend: bundles found and instantiated through liblilv. A plug-in is
// given by its URI (looked up in the LV2 folders) or by its bundle's folder.
//
// A control input port is a parameter, in port order; its value is the plain
// value in the port's unit, and zem-host's normalised values map the port's
// range (logarithmically where the port says so). The suite's own plug-ins keep
// their state as the VST 2.4 build's bank chunk (zem/lv2/uris.hpp): for them
// chunks, programs and .fxp/.fxb presets work as in the VST 2.4 backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats.hpp"
#include "plugin.hpp"

namespace zem::cli {

PluginFormat const& lv2_format();

// Loads the plug-in a URI or bundle folder names. Failure says what is wrong.
std::unique_ptr<Plugin> open_lv2(std::string const& uri_or_bundle);

// One LV2 preset made from a program of a preset file.
struct Lv2PresetWritten {
    std::string file;   // in the bundle
    std::string label;  // the program's name
};

// Writes an LV2 preset bundle into `bundle` (created; a manifest.ttl and one .ttl
// per program) from a .fxp, .fxb or raw bank chunk of one of the suite's
// plug-ins, for `plugin`, its LV2 build. Programs holding nothing but the
// defaults are left out. Failure when the file is not the plug-in's or nothing
// in it carries settings.
std::vector<Lv2PresetWritten> write_lv2_presets(Plugin& plugin, std::string const& preset_file,
                                                std::string const& bundle);

}  // namespace zem::cli
