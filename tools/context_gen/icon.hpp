// Decoding the default window icon.
#pragma once

#include "framework/context.hpp"
#include "framework/result.hpp"

#include <filesystem>

namespace context_gen {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 32;

// Decodes a PNG file (any colour type and depth) into 8-bit RGBA, alpha not premultiplied.
framework::Result<framework::Image> decode_png(const std::filesystem::path& path);

// The default window icon: the first PNG of the icon list, which must be 32 by 32.
framework::Result<framework::Image> decode_window_icon(const std::filesystem::path& base,
                                                       const std::vector<std::string>& icons);

} // namespace context_gen
