#pragma once

#include "framework/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace framework::updater {

// The variable that tells a process started into a new install where to say it has started:
// the number of a descriptor to write to.
inline constexpr const char* STARTED_FD_VARIABLE = "FRAMEWORK_UPDATE_STARTED_FD";

// The way back from a new install to the one it replaced.
struct Rollback {
    std::filesystem::path folder;   // the install folder, holding the new install
    std::filesystem::path previous; // the previous install, whole, beside it
    std::string executable_name;
    std::vector<std::string> argv; // the command line the previous install starts with
    std::string line;              // written to standard error when the way back is taken
};

// Right before this process replaces itself with the new install: starts a watcher that
// outlives the replacement. When the new image ends, or cannot be started at all, before it
// has said it started, the watcher exchanges the two folders again, writes the line and starts
// the previous install; once the new image has said so, it ends doing nothing. The new image
// learns where to say it through STARTED_FD_VARIABLE, set here, and the descriptor answered,
// which the restart is to hand over.
Result<int> watch_restart(const Rollback& rollback);

// In a process started into a new install: takes the descriptor from the environment, out of
// reach of any process started later. Nothing when this start follows no install.
std::optional<int> take_started_descriptor();
// Says the new install runs, so the previous one is no longer needed.
void say_started(int descriptor);

} // namespace framework::updater
