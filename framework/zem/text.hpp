#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zem {

// Display texts, parameter names and labels are written into buffers of this
// size (NUL included): the size every plug-in format's hosts hand over.
inline constexpr std::size_t param_text_size = 32;

// The one way text reaches a host buffer: cut to the buffer's size and always
// NUL-terminated. Stored texts stay whole; only the copy is bounded.
inline void copy_text(char* dst, std::string_view src, std::size_t dst_size) noexcept {
    if (dst == nullptr || dst_size == 0) return;
    std::size_t const n = src.size() < dst_size - 1 ? src.size() : dst_size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace zem
