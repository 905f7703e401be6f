/*
 * Keeps the ordered list of plug-in formats and sends a path to the first format whose claims
 * accepts it. When no format claims the path, refuse_path explains why with a Failure.
 */
#include "formats.hpp"

#include <filesystem>
#include <system_error>

#include "errors.hpp"
#include "clap/clap.hpp"
#include "lv2/lv2.hpp"
#include "vst/vst2.hpp"

namespace zem::cli {

std::vector<PluginFormat const*> const& plugin_formats() {
    // VST 2.4 takes any library file, so formats that know their files by more than that
    // come before it.
    static std::vector<PluginFormat const*> const formats{&clap_format(), &lv2_format(), &vst2_format()};
    return formats;
}

// The first claiming format in plugin_formats() order wins, so the order decides who takes
// ambiguous paths.
PluginFormat const* claiming_format(std::string const& given) {
    for (auto const* format : plugin_formats()) {
        if (format->claims(given)) return format;
    }
    return nullptr;
}

std::unique_ptr<Plugin> open_plugin(std::string const& path) {
    if (auto const* format = claiming_format(path)) return format->open(path);
    // refuse_path always throws, so this path needs no return value.
    refuse_path(path);
}

// Checks in order: missing, folder, anything else. The error_code overloads do not throw, and when
// a check fails its test is false.
void refuse_path(std::string const& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw Failure("no such file: " + path);
    if (std::filesystem::is_directory(path, error)) throw Failure(path + " is a folder, not a plug-in library");
    throw Failure(path + " is no plug-in library of a format zem-host hosts");
}

}  // namespace zem::cli
