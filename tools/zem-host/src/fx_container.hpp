// Preset files as bytes: the .fxp/.fxb containers hosts exchange, holding a plug-in's
// chunk or its parameter values, and raw chunk files. Nothing here talks to a plug-in
// (preset_state.hpp does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin.hpp"

namespace zem::cli {

enum class Container { raw, fxp, fxb };

// .fxp (one program) and .fxb (a bank) files hold the container; any other name the
// plug-in's chunk bytes as they are.
Container container_for_path(std::string const& path);

struct PresetFile {
    struct Program {
        std::string name;
        std::vector<float> params;
    };

    Container container = Container::raw;
    ChunkKind kind = ChunkKind::bank;
    bool opaque = true;                 // the plug-in's chunk; false: plain parameter values
    std::int32_t fx_id = 0;             // container only: the plug-in's unique ID
    std::int32_t fx_version = 0;        // container only: the plug-in's version
    std::int32_t format_version = 1;    // container only
    std::int32_t count = 0;             // container only: parameters (fxp) or programs (fxb)
    std::int32_t current_program = -1;  // fxb version 2
    std::string program_name;           // fxp
    std::vector<std::uint8_t> chunk;    // opaque
    std::vector<Program> programs;      // not opaque: one (fxp) or a bank (fxb)
};

// Throws Failure for an unreadable or malformed file.
PresetFile read_preset_file(std::string const& path);
PresetFile decode_preset(std::vector<std::uint8_t> const& bytes, Container container);
std::vector<std::uint8_t> encode_preset(PresetFile const& preset);
void write_preset_file(std::string const& path, PresetFile const& preset);

}  // namespace zem::cli
