#pragma once

#include "framework/context.hpp"
#include "framework/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace framework::updater {

// What an extracted package may cost at most: an install is a few dozen megabytes in a few
// hundred files.
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = std::uint64_t{1} << 30;
inline constexpr std::size_t MAX_PACKAGE_ENTRIES = 100000;

// Where a release names its own version: one line of semantic-version text in its install folder.
inline constexpr std::string_view VERSION_FILE = "share/version.txt";

struct InstallTarget {
    std::filesystem::path folder; // the install folder, which holds the executable
    std::string executable_name;  // the file the new folder must hold
    // Test builds only: called right before and right after the swap.
    std::function<void()> around_swap;
    // A folder beside the install that is to stay (an earlier install's previous folder).
    std::optional<std::filesystem::path> keep;
    // Set from another thread to abandon the install before the swap.
    const std::atomic<bool>* cancel = nullptr;
    // What the extracted package may cost at most.
    std::uint64_t max_bytes = MAX_EXTRACTED_BYTES;
    std::size_t max_entries = MAX_PACKAGE_ENTRIES;
};

// The version the package must carry, and the one it must be newer than.
struct ExpectedVersion {
    SemVer announced;
    SemVer running;
};

// After a swap: the previous install, whole, in a folder beside the install folder.
struct PreviousInstall {
    std::filesystem::path install; // the install folder, as found (links resolved)
    std::filesystem::path folder;  // the previous install folder itself
    std::filesystem::path beside;  // the folder beside the install that holds it (or is it)
};

// Replaces the install folder with the one a gzip-compressed tar holds, when that one carries
// the expected version. At every instant the folder is the old one whole or the new one whole;
// on failure the old one stays as it was and nothing is left beside it. On success the old one
// is kept beside it, for a way back until the new one has run.
Result<PreviousInstall> install_package(std::span<const std::uint8_t> package,
                                        const InstallTarget& target,
                                        const ExpectedVersion& expected);

// Removes what installs left beside the install folder: a staging folder after an interruption,
// or a previous install that is no longer needed; all but `keep`.
void remove_leftovers(const std::filesystem::path& folder,
                      const std::optional<std::filesystem::path>& keep = std::nullopt);

} // namespace framework::updater
