#pragma once

#include "framework/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace framework::updater {

struct InstallTarget {
    std::filesystem::path folder; // the install folder, which holds the executable
    std::string executable_name;  // the file the new folder must hold
    // Test builds only: called right before and right after the swap.
    std::function<void()> around_swap;
};

// Replaces the install folder with the one a gzip-compressed tar holds. At every instant the
// folder is the old one whole or the new one whole; on failure the old one stays as it was
// and nothing is left beside it.
Result<void> install_package(std::span<const std::uint8_t> package, const InstallTarget& target);

} // namespace framework::updater
