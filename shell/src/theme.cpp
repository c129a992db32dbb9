#include "theme.hpp"

#include "commands.hpp"
#include "tab_manager.hpp"

#include "framework/json.hpp"

#include <pthread.h>

#include <memory>
#include <thread>

namespace theme {

namespace {

std::shared_ptr<commands::AppState> app_state(const framework::AppHandle& app) {
    return app.try_state<commands::AppState>();
}

void on_theme_probe_result(const framework::AppHandle& app, const std::string& answer) {
    auto theme = parse_theme_eval_result(answer);
    if (!theme)
        return;
    if (auto state = app_state(app))
        (void)apply_app_theme(app, *state, std::move(*theme));
}

[[noreturn]] void theme_watcher_loop(const framework::AppHandle& app) {
    for (;;) {
        std::this_thread::sleep_for(THEME_POLL_INTERVAL);
        auto state = app_state(app);
        if (!state || !state->tab_manager)
            continue;
        // Copies the label under the tab lock and probes after releasing it.
        auto label = state->tab_manager->active_webview_label();
        if (!label)
            continue;
        sync_theme_from_webview(app, std::move(*label));
    }
}

void* theme_watcher_thread(void* data) {
    std::unique_ptr<framework::AppHandle> app(static_cast<framework::AppHandle*>(data));
    theme_watcher_loop(*app);
}

} // namespace

std::string normalize_theme(std::string_view theme) {
    return std::string(theme == DARK ? DARK : LIGHT);
}

bool apply_app_theme(const framework::AppHandle& app, commands::AppState& state,
                     std::string theme) {
    std::string normalized = normalize_theme(theme);
    {
        std::lock_guard lock(state.current_theme.mutex);
        if (state.current_theme.value == normalized)
            return false;
        state.current_theme.value = normalized;
    }
    framework::Json payload = framework::Json::object();
    payload["theme"] = normalized;
    (void)app.emit(std::string(THEME_CHANGED_EVENT), payload);
    return true;
}

void start_theme_watcher(framework::AppHandle app) {
    auto* handle = new framework::AppHandle(std::move(app));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, theme_watcher_thread, handle) != 0) {
        delete handle;
        return;
    }
    // The kernel keeps at most 15 bytes of a thread name.
    std::string name(THEME_WATCHER_THREAD_NAME.substr(0, 15));
    pthread_setname_np(thread, name.c_str());
    pthread_detach(thread);
}

void sync_theme_from_webview(framework::AppHandle app, std::string label) {
    auto webview = app.get_webview(label);
    if (!webview)
        return;
    (void)webview->eval_with_callback(
        std::string(THEME_PROBE_SCRIPT),
        [app = std::move(app)](std::string answer) { on_theme_probe_result(app, answer); });
}

std::optional<std::string> parse_theme_eval_result(std::string_view raw) {
    auto json = framework::Json::parse(raw, nullptr, false);
    if (!json.is_discarded() && json.is_string())
        return normalize_theme(json.get<std::string>());
    std::string_view word = tab_manager::trim_white_space(raw);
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

} // namespace theme
