#pragma once

// The whole-pixel inner size a new window is given, whatever size its builder asked for.

#include "framework/runtime.hpp"

#include <optional>

namespace framework {

// X11 keeps window sizes in 16-bit signed fields.
inline constexpr int MAX_WINDOW_EXTENT = 32767;

struct WholeSize {
    int width = 0;
    int height = 0;
};

// Rounds to whole pixels, limits each side to the largest screen (to MAX_WINDOW_EXTENT when no
// screen is known) and gives a side that is no number or under one pixel one pixel.
WholeSize whole_inner_size(LogicalSize requested, std::optional<LogicalSize> largest_screen);

} // namespace framework
