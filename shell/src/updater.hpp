#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace updater {

inline constexpr std::string_view UPDATE_AVAILABLE_EVENT = "update:available";
inline constexpr std::chrono::seconds STARTUP_CHECK_DELAY{5};
inline constexpr std::string_view STARTUP_FAILURE_PREFIX = "[updater] startup check failed: ";
inline constexpr std::string_view MANUAL_FAILURE_PREFIX = "[updater] manual check failed: ";

// The one update check of the application, registered by setup and looked up on every use: a
// check asked for while one runs joins it instead of starting another, so that no number of
// picks costs more than one check.
class CheckSlot {
  public:
    CheckSlot() = default;
    // Moves only before the state is shared, when nobody can hold the lock.
    CheckSlot(CheckSlot&&) noexcept {}

    // A ticket for the slot, or nothing when a check runs: this one has then joined it. A tray
    // pick that joins a start-up check makes it go on as the tray's check does.
    std::optional<std::uint64_t> begin(bool manual);
    // Once a start-up check has announced an update: whether a tray pick joined it, so that it
    // goes on to install; when none did, the slot is free from here on.
    bool go_on_as_manual(std::uint64_t ticket);
    // Frees the slot when `ticket` still holds it; answers whether a tray pick joined a
    // start-up check, so that a failure is reported to the tray as well.
    bool end(std::uint64_t ticket);

  private:
    std::mutex mutex_;
    std::uint64_t next_ticket_ = 1; // guarded by mutex_
    std::uint64_t holder_ = 0;      // guarded by mutex_; 0 while no check runs
    bool manual_ = false;           // guarded by mutex_: the running check installs
    bool tray_joined_ = false;      // guarded by mutex_: a pick joined a start-up check
};

// The check five seconds after setup; runs on a worker, a failure becomes one stderr line.
void check_on_startup(framework::AppHandle app);
// The tray's pick, on the UI thread: starts `check_from_tray` on a worker, or joins the check
// that runs.
void start_check_from_tray(const framework::AppHandle& app);
// The check the tray asks for; an update found here is installed and restarted into.
void check_from_tray(framework::AppHandle app);
// Checks, announces, and when `manual` downloads, installs and restarts; the error text if any.
// When not `manual`, `goes_on_as_manual` is asked after the announcement whether to go on
// as the tray's check all the same.
framework::Result<void> run_update_check(const framework::AppHandle& app, bool manual,
                                         const std::function<bool()>& goes_on_as_manual = {});

// Test builds: when NUVRA_TEST_START_DESCRIPTORS names a file, appends the descriptors this
// image of the process was started with, one line per start, so that a test sees what an
// update restart hands the new image. Does nothing otherwise.
void record_start_descriptors();

} // namespace updater
