// Update checks: at start-up and from the tray, driving the framework's updater extension.
#include "updater.hpp"

#include "framework/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace updater {

namespace {

void report_failure(std::string_view prefix, const std::string& error) {
    std::string line = std::string(prefix) + error + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Test builds may shorten the wait, so that end-to-end runs stay quick.
std::chrono::milliseconds startup_delay() {
#ifdef NUVRA_UPDATER_TEST_OVERRIDES
    if (const char* delay = std::getenv("NUVRA_TEST_UPDATE_STARTUP_DELAY_MS"); delay && *delay)
        return std::chrono::milliseconds(std::atol(delay));
#endif
    return STARTUP_CHECK_DELAY;
}

} // namespace

void check_on_startup(framework::AppHandle app) {
    std::this_thread::sleep_for(startup_delay());
    if (auto checked = run_update_check(app, false); !checked)
        report_failure(STARTUP_FAILURE_PREFIX, checked.error());
}

void check_from_tray(framework::AppHandle app) {
    if (auto checked = run_update_check(app, true); !checked)
        report_failure(MANUAL_FAILURE_PREFIX, checked.error());
}

framework::Result<void> run_update_check(const framework::AppHandle& app, bool manual) {
    auto updater = framework::updater::updater(app);
    if (!updater)
        return framework::fail(updater.error());
    auto update = updater->check();
    if (!update)
        return framework::fail(update.error());
    if (!*update)
        return {};
    (void)app.emit(std::string(UPDATE_AVAILABLE_EVENT), framework::Json((*update)->version));
    if (!manual)
        return {};
    auto installed = updater->download_and_install(
        **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!installed)
        return framework::fail(installed.error());
    app.restart();
    return {};
}

} // namespace updater
