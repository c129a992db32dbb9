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

// Tells a window's resizes among the allocations of its content. The first allocation, made when
// the window is first shown, is at the size it was created with: its starting size, not a resize.
class AllocationWatch {
  public:
    explicit AllocationWatch(PhysicalSize starting) : last_(starting) {}
    // True when the allocation gives the window another size than it had.
    bool changes_size(PhysicalSize allocated) {
        bool changed = allocated.width != last_.width || allocated.height != last_.height;
        last_ = allocated;
        return changed;
    }

  private:
    PhysicalSize last_;
};

} // namespace framework
