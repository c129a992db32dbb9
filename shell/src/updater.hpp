#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <chrono>
#include <string_view>

namespace updater {

inline constexpr std::string_view UPDATE_AVAILABLE_EVENT = "update:available";
inline constexpr std::chrono::seconds STARTUP_CHECK_DELAY{5};
inline constexpr std::string_view STARTUP_FAILURE_PREFIX = "[updater] startup check failed: ";
inline constexpr std::string_view MANUAL_FAILURE_PREFIX = "[updater] manual check failed: ";

// The check five seconds after setup; runs on a worker, a failure becomes one stderr line.
void check_on_startup(framework::AppHandle app);
// The check the tray asks for; an update found here is installed and restarted into.
void check_from_tray(framework::AppHandle app);
// Checks, announces, and when `manual` downloads, installs and restarts; the error text if any.
framework::Result<void> run_update_check(const framework::AppHandle& app, bool manual);

} // namespace updater
