// Update checks: at start-up and from the tray, driving the framework's updater extension.
#include "updater.hpp"

#include "framework/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace updater {

namespace {

// The whole line is built first so a single fputs writes it, then flushed so it appears at once.
void report_failure(std::string_view prefix, const std::string& error) {
    std::string line = std::string(prefix) + error + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Test builds may shorten the wait, so that end-to-end runs stay quick.
std::chrono::milliseconds startup_delay() {
#ifdef NUVRA_UPDATER_TEST_OVERRIDES
    // Parsed with atol, so "250" waits 250 ms and non-numeric text gives 0, which means no wait.
    if (const char* delay = std::getenv("NUVRA_TEST_UPDATE_STARTUP_DELAY_MS"); delay && *delay)
        return std::chrono::milliseconds(std::atol(delay));
#endif
    return STARTUP_CHECK_DELAY;
}

// The tray's check, once it holds the slot (or there is none to hold).
void run_tray_check(const framework::AppHandle& app, std::optional<std::uint64_t> ticket) {
    // A manual check installs what it finds. The slot is freed only by a ticket this pick
    // obtained. A failure while the application exits is not reported.
    auto checked = run_update_check(app, true);
    if (auto slot = app.try_state<CheckSlot>(); slot && ticket)
        slot->end(*ticket);
    if (!checked && !framework::updater::exiting(app))
        report_failure(MANUAL_FAILURE_PREFIX, checked.error());
}

} // namespace

// For example, a start-up check holds ticket 1 with manual_ false. A tray pick then sets manual_
// and tray_joined_ and gets nothing. A second pick finds manual_ already set and changes nothing.
// Tickets start at 1, so holder_ 0 always means free.
std::optional<std::uint64_t> CheckSlot::begin(bool manual) {
    std::lock_guard lock(mutex_);
    if (holder_ != 0) {
        if (manual && !manual_) {
            manual_ = true;
            tray_joined_ = true;
        }
        return std::nullopt;
    }
    holder_ = next_ticket_++;
    manual_ = manual;
    tray_joined_ = false;
    return holder_;
}

bool CheckSlot::go_on_as_manual(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (holder_ != ticket)
        return false;
    // A start-up check that nobody joined frees the slot here, so a later tray pick starts its own
    // check while this one returns without installing.
    if (!manual_)
        holder_ = 0;
    return manual_;
}

bool CheckSlot::end(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    // tray_joined_ is read even when the ticket no longer holds the slot. The holder is cleared
    // only on a match, so a ticket already freed by go_on_as_manual cannot free a newer check.
    const bool joined = tray_joined_;
    if (holder_ == ticket)
        holder_ = 0;
    return joined;
}

void check_on_startup(framework::AppHandle app) {
    std::this_thread::sleep_for(startup_delay());
    auto slot = app.try_state<CheckSlot>();
    std::optional<std::uint64_t> ticket;
    if (slot) {
        ticket = slot->begin(false);
        // Another check holds the slot, so this start-up check neither runs nor reports anything.
        if (!ticket)
            return; // the tray's check runs: it announces and installs what it finds
    }
    std::function<bool()> goes_on_as_manual;
    // Captures slot and ticket by reference; run_update_check calls it only before it returns.
    if (slot)
        goes_on_as_manual = [&] { return slot->go_on_as_manual(*ticket); };
    auto checked = run_update_check(app, false, goes_on_as_manual);
    const bool tray_joined = slot && slot->end(*ticket);
    if (checked || framework::updater::exiting(app))
        return;
    report_failure(STARTUP_FAILURE_PREFIX, checked.error());
    if (tray_joined)
        report_failure(MANUAL_FAILURE_PREFIX, checked.error());
}

void start_check_from_tray(const framework::AppHandle& app) {
    std::optional<std::uint64_t> ticket;
    if (auto slot = app.try_state<CheckSlot>()) {
        ticket = slot->begin(true);
        if (!ticket)
            return; // joined: the running check answers this pick too
    }
    // The ticket is copied into the worker; it is nullopt when no slot is registered.
    app.spawn([app, ticket] { run_tray_check(app, ticket); });
}

void check_from_tray(framework::AppHandle app) {
    std::optional<std::uint64_t> ticket;
    if (auto slot = app.try_state<CheckSlot>()) {
        ticket = slot->begin(true);
        if (!ticket)
            return;
    }
    run_tray_check(app, ticket);
}

void record_start_descriptors() {
#ifdef NUVRA_UPDATER_TEST_OVERRIDES
    const char* file = std::getenv("NUVRA_TEST_START_DESCRIPTORS");
    if (!file || !*file)
        return;
    // Read before anything is opened here: "<pid> <fd>=<target> ...".
    std::string line = std::to_string(::getpid());
    // Descriptors 3 to 1023 are probed with F_GETFD and closed ones are skipped. An unreadable
    // link is written as "?".
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0)
            continue;
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        line += " " + std::to_string(descriptor) + "=" +
                (size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?");
    }
    line += "\n";
    // Opened after the scan, so this descriptor is not listed. O_CLOEXEC keeps it from passing to
    // a restarted image.
    const int out = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    (void)!::write(out, line.data(), line.size());
    ::close(out);
#endif
}

framework::Result<void> run_update_check(const framework::AppHandle& app, bool manual,
                                         const std::function<bool()>& goes_on_as_manual) {
    auto updater = framework::updater::updater(app);
    if (!updater)
        return framework::fail(updater.error());
    auto update = updater->check();
    if (!update)
        return framework::fail(update.error());
    // No update available: success, with no event emitted.
    if (!*update)
        return {};
    (void)app.emit(std::string(UPDATE_AVAILABLE_EVENT), framework::Json((*update)->version));
    // A start-up check stops after the announcement unless a tray pick joined it. Without a
    // callback it always stops here.
    if (!manual && !(goes_on_as_manual && goes_on_as_manual()))
        return {};
    // The progress and finish callbacks do nothing. A successful install is followed by a restart.
    auto installed = updater->download_and_install(
        **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!installed)
        return framework::fail(installed.error());
    app.restart();
    return {};
}

} // namespace updater
