// Theme mirroring: the probe and observer scripts, the watcher and the current theme.
#pragma once

#include "app_state.hpp"

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace theme {

inline constexpr std::string_view DARK = "dark";
inline constexpr std::string_view LIGHT = "light";
inline constexpr std::string_view THEME_CHANGED_EVENT = "chrome:theme-changed";

// How often the watcher probes an active page that has no live wake observer.
inline constexpr std::chrono::milliseconds THEME_POLL_INTERVAL{300};
// A page whose wake observer is live tells us of every change itself; the watcher then sleeps
// until its probe is this old, in case a change got past the observer.
inline constexpr std::chrono::seconds THEME_SAFETY_PROBE_PERIOD{5};
// Linux keeps 15 bytes of a thread's name, so the system shows "nuvra-theme-wat".
inline constexpr std::string_view THEME_WATCHER_THREAD_NAME = "nuvra-theme-watcher";

// The scripts evaluated in tab pages, embedded at build time from the files beside this one:
// the probe answers the page's theme (theme_probe.js); the observer, installed once per
// document, reports changes where the page could report them (theme_observer.js); the wake
// script, run in the page's isolated world after every finished load, asks for a probe when the
// root element's class changes (theme_wake.js).
extern const std::string_view THEME_PROBE_SCRIPT;
extern const std::string_view THEME_OBSERVER_SCRIPT;
extern const std::string_view THEME_WAKE_SCRIPT;

// Which tab pages have a live wake observer, and which page was probed last and when. Shared by
// the watcher's thread and the UI thread; registered as managed state by start_theme_watcher.
class ProbeSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    ProbeSchedule() = default;
    // Moves only before the schedule is shared, when nobody can hold the lock.
    ProbeSchedule(ProbeSchedule&& other) noexcept
        : armed_(std::move(other.armed_)), last_label_(std::move(other.last_label_)),
          last_probe_(other.last_probe_) {}

    // The page's observer signalled: its document watches itself.
    void arm(const std::string& label);
    // A new document is loading, or the view is gone: the page's observer with it.
    void disarm(const std::string& label);
    void probed(const std::string& label, Clock::time_point now);
    // The chrome's theme changed without a probe (set_app_theme): whatever page was probed
    // last, the chrome may not show it any more.
    void theme_set_without_probe();
    // The watcher's question every cycle: does the active page need a probe now? Yes unless
    // its observer is live and it was the last page probed, less than the safety period ago.
    bool watcher_should_probe(const std::string& label, Clock::time_point now) const;
    // The watcher's sleep between cycles: one poll interval while the active page has no live
    // observer; with one, until its safety probe is due or the schedule changes (a probe,
    // a page armed or gone, the theme set), so an idle page costs no wake-ups in between.
    void wait_for_next_cycle(const std::string& active_label);

  private:
    void changed(); // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable schedule_changed_;
    unsigned long changes_ = 0;    // guarded by mutex_
    std::set<std::string> armed_;  // guarded by mutex_
    std::string last_label_;       // guarded by mutex_
    Clock::time_point last_probe_; // guarded by mutex_
};

// "dark" for exactly "dark", "light" for everything else.
std::string normalize_theme(std::string_view theme);

// Stores the theme and announces it; false (and no event) when it was already current.
bool apply_app_theme(const framework::AppHandle& app, app_state::AppState& state,
                     std::string theme);

// The chrome's theme was changed by set_app_theme, not by a probe: the watcher's next cycle
// probes the active page again, so the chrome shows that page's theme within one period.
void on_theme_set_without_probe(const framework::AppHandle& app);

// Answers the label of the active tab's web view; called on the watcher's thread.
using ActiveTabLabel = std::function<framework::Result<std::string>()>;

// Starts the detached watcher that probes the active tab every THEME_POLL_INTERVAL.
void start_theme_watcher(framework::AppHandle app, ActiveTabLabel active_tab_label);

// Probes the web view's page; the answer arrives later, on the UI thread.
void sync_theme_from_webview(framework::AppHandle app, std::string label);

// The probe's answer: a JSON string, or the bare word with blanks or quotes around it.
std::optional<std::string> parse_theme_eval_result(std::string_view raw);

void inject_theme_observer(const std::string& label, const framework::AppHandle& app);

// Installs THEME_WAKE_SCRIPT in the page's isolated world; after a finished load.
void inject_theme_wake(const std::string& label, const framework::AppHandle& app);
// The page's wake observer signalled: its page is armed, and probed at once when it is active.
void on_theme_wake(const framework::AppHandle& app, const std::string& label, bool active);
// The view starts loading a new document, or is closed: its observer is gone.
void on_theme_page_gone(const framework::AppHandle& app, const std::string& label);

} // namespace theme
