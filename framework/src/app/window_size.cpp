// Limits a requested window size to what a screen can show.
#include "app/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace framework {

namespace {

int whole_side(double requested, std::optional<double> screen_side) {
    double limit = static_cast<double>(MAX_WINDOW_EXTENT);
    if (screen_side && *screen_side >= 1.0)
        limit = std::min(limit, *screen_side);
    if (!(requested >= 1.0)) // also no number
        return 1;
    return static_cast<int>(std::lround(std::min(requested, limit)));
}

} // namespace

WholeSize whole_inner_size(LogicalSize requested, std::optional<LogicalSize> largest_screen) {
    auto side = [&](double LogicalSize::*member) {
        return largest_screen ? std::optional<double>((*largest_screen).*member) : std::nullopt;
    };
    return {whole_side(requested.width, side(&LogicalSize::width)),
            whole_side(requested.height, side(&LogicalSize::height))};
}

} // namespace framework
