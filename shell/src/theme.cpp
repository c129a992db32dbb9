// Theme mirroring: the active tab's light or dark mark, probed and observed, kept for the chrome.
#include "theme.hpp"

#include "framework/json.hpp"
#include "framework/support/thread.hpp"
#include "framework/support/utf8.hpp"

#include <memory>
#include <thread>

namespace theme {

namespace {

// A null pointer means no AppState is registered, and every caller then skips storing the theme.
std::shared_ptr<app_state::AppState> shared_state(const framework::AppHandle& app) {
    return app.try_state<app_state::AppState>();
}

// Called on the UI thread with the probe's raw answer. An answer that parses to nothing leaves the
// theme as it is. Whether apply_app_theme changed anything is ignored here.
void on_theme_probe_result(const framework::AppHandle& app, const std::string& answer) {
    auto theme = parse_theme_eval_result(answer);
    if (!theme)
        return;
    if (auto state = shared_state(app))
        (void)apply_app_theme(app, *state, std::move(*theme));
}

// Null until start_theme_watcher has registered the schedule; each caller then skips its schedule
// step.
std::shared_ptr<ProbeSchedule> shared_schedule(const framework::AppHandle& app) {
    return app.try_state<ProbeSchedule>();
}

[[noreturn]] void theme_watcher_loop(const framework::AppHandle& app,
                                     const ActiveTabLabel& active_tab_label) {
    // Looked up once for the thread's whole life. start_theme_watcher registers the schedule
    // before spawning this thread. When the lookup is null, every cycle only sleeps one poll
    // interval.
    auto schedule = shared_schedule(app);
    for (;;) {
        // The label is copied out under the tab lock; the probe runs after its release.
        auto label = active_tab_label();
        // No active tab (the label lookup failed): wait one poll interval and ask again.
        if (!schedule || !label) {
            std::this_thread::sleep_for(THEME_POLL_INTERVAL);
            continue;
        }
        // The wait can end early on any schedule change, so the probe itself is decided afresh by
        // watcher_should_probe.
        schedule->wait_for_next_cycle(*label);
        if (schedule->watcher_should_probe(*label, ProbeSchedule::Clock::now()))
            sync_theme_from_webview(app, std::move(*label));
    }
}

} // namespace

// The counter lets wait_for_next_cycle's predicate tell a real change from a spurious wake-up.
void ProbeSchedule::changed() {
    ++changes_;
    schedule_changed_.notify_all();
}

void ProbeSchedule::arm(const std::string& label) {
    std::lock_guard lock(mutex_);
    armed_.insert(label);
    changed();
}

void ProbeSchedule::disarm(const std::string& label) {
    std::lock_guard lock(mutex_);
    armed_.erase(label);
    changed();
}

void ProbeSchedule::probed(const std::string& label, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    last_label_ = label;
    last_probe_ = now;
    changed();
}

void ProbeSchedule::theme_set_without_probe() {
    std::lock_guard lock(mutex_);
    last_label_.clear();
    changed();
}

// For example, if the active page is armed and was probed last at t=0, the wait lasts until t=5 s
// unless changes_ moves first. Otherwise it waits at most 300 ms and returns on any notification.
void ProbeSchedule::wait_for_next_cycle(const std::string& active_label) {
    std::unique_lock lock(mutex_);
    if (!armed_.contains(active_label) || active_label != last_label_) {
        schedule_changed_.wait_for(lock, THEME_POLL_INTERVAL);
        return;
    }
    // Snapshot taken under the lock, so a change made between this wait and the next is still
    // seen.
    const auto seen = changes_;
    schedule_changed_.wait_until(lock, last_probe_ + THEME_SAFETY_PROBE_PERIOD,
                                 [&] { return changes_ != seen; });
}

// For example, an armed page probed last 2 s ago gives false. At 5 s, or once another label was
// probed last, it gives true.
bool ProbeSchedule::watcher_should_probe(const std::string& label, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    // Another page probed last (a background load) means the chrome may show its theme.
    return !armed_.contains(label) || label != last_label_ ||
           now - last_probe_ >= THEME_SAFETY_PROBE_PERIOD;
}

// Only an exact, case-sensitive match gives "dark"; "Dark" or "" gives "light".
std::string normalize_theme(std::string_view theme) {
    return std::string(theme == DARK ? DARK : LIGHT);
}

bool apply_app_theme(const framework::AppHandle& app, app_state::AppState& state,
                     std::string theme) {
    std::string normalized = normalize_theme(theme);
    // set reports whether the stored value changed. An unchanged theme emits nothing, so repeated
    // identical probes cause no events.
    if (!state.current_theme.set(normalized))
        return false;
    framework::Json payload = framework::Json::object();
    payload["theme"] = normalized;
    (void)app.emit(std::string(THEME_CHANGED_EVENT), payload);
    return true;
}

void on_theme_set_without_probe(const framework::AppHandle& app) {
    if (auto schedule = shared_schedule(app))
        schedule->theme_set_without_probe();
}

// The schedule is managed before the thread starts, so the loop's single lookup finds it. A failed
// spawn is ignored.
void start_theme_watcher(framework::AppHandle app, ActiveTabLabel active_tab_label) {
    (void)app.manage(ProbeSchedule{});
    // Without its thread the chrome keeps the theme it has; nothing else depends on it.
    (void)framework::spawn_named_thread(
        THEME_WATCHER_THREAD_NAME,
        [app = std::move(app), active_tab_label = std::move(active_tab_label)] {
            theme_watcher_loop(app, active_tab_label);
        });
}

void sync_theme_from_webview(framework::AppHandle app, std::string label) {
    auto webview = app.get_webview(label);
    if (!webview)
        return;
    // Recorded before the evaluation rather than on the answer, so the watcher counts this page as
    // last probed while the answer is still pending. A missing web view records nothing.
    if (auto schedule = shared_schedule(app))
        schedule->probed(label, ProbeSchedule::Clock::now());
    (void)webview->eval_with_callback(
        std::string(THEME_PROBE_SCRIPT),
        [app = std::move(app)](std::string answer) { on_theme_probe_result(app, answer); });
}

// For example, the JSON string "blue" normalizes to "light". The bare text dark, or ""dark"" (not
// valid JSON), is stripped to dark. The bare text blue gives nullopt.
std::optional<std::string> parse_theme_eval_result(std::string_view raw) {
    auto json = framework::Json::parse(raw, nullptr, false);
    if (!json.is_discarded() && json.is_string())
        return normalize_theme(json.get<std::string>());
    std::string_view word = framework::trim_white_space(raw);
    while (!word.empty() && word.front() == '"')
        word.remove_prefix(1);
    while (!word.empty() && word.back() == '"')
        word.remove_suffix(1);
    if (word == DARK || word == LIGHT)
        return std::string(word);
    return std::nullopt;
}

void inject_theme_observer(const std::string& label, const framework::AppHandle& app) {
    auto webview = app.get_webview(label);
    if (!webview)
        return;
    (void)webview->eval(std::string(THEME_OBSERVER_SCRIPT));
}

void inject_theme_wake(const std::string& label, const framework::AppHandle& app) {
    if (auto webview = app.get_webview(label))
        (void)webview->eval_isolated(std::string(THEME_WAKE_SCRIPT));
}

void on_theme_wake(const framework::AppHandle& app, const std::string& label, bool active) {
    // Armed before the probe, so the probe then records an armed page as last probed and the
    // watcher sleeps until the safety period.
    if (auto schedule = shared_schedule(app))
        schedule->arm(label);
    if (active)
        sync_theme_from_webview(app, label);
}

void on_theme_page_gone(const framework::AppHandle& app, const std::string& label) {
    if (auto schedule = shared_schedule(app))
        schedule->disarm(label);
}

} // namespace theme
