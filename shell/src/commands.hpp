#pragma once

#include "config.hpp"
#include "tab_manager.hpp"

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace commands {

// The theme the chrome shows, "light" or "dark", behind its own lock. Never locked together
// with the tab manager's mutex.
struct CurrentTheme {
    explicit CurrentTheme(std::string theme) : value(std::move(theme)) {}
    // Moves only before the state is shared, when nobody can hold the lock.
    CurrentTheme(CurrentTheme&& other) noexcept : value(std::move(other.value)) {}

    std::string get() const {
        std::lock_guard lock(mutex);
        return value;
    }

    mutable std::mutex mutex;
    std::string value; // guarded by mutex
};

// The one shared state of the shell, registered by setup and looked up on every use.
struct AppState {
    std::shared_ptr<tab_manager::TabManager> tab_manager;
    config::AppConfig config; // as loaded at start, never reloaded
    CurrentTheme current_theme;
    bool quitting = false; // UI thread only
};

// The command table: answers false for a name it does not know, leaving the call unanswered.
bool dispatch_command(const framework::AppHandle& app, framework::Invoke& invoke);

framework::Result<tab_manager::TabInfo> activate_tab(AppState& state, std::string tab_id);
framework::Result<std::vector<tab_manager::TabInfo>>
move_tab(AppState& state, const std::string& tab_id, std::uint64_t new_index);
config::AppConfigSnapshot get_app_config(const AppState& state);
framework::Result<void> set_app_theme(const framework::AppHandle& app, AppState& state,
                                      std::string theme);

inline constexpr std::string_view MAIN_WINDOW_NOT_FOUND = "janela principal não encontrada";

framework::Result<void> window_close(const framework::AppHandle& app, AppState& state);
framework::Result<void> window_minimize(const framework::AppHandle& app);
framework::Result<void> window_toggle_maximize(const framework::AppHandle& app);
// Any thread: show, unminimize, focus, stopping at the first failure.
framework::Result<void> show_main_window(const framework::AppHandle& app);
framework::Result<void> hide_main_window(const framework::AppHandle& app);

} // namespace commands
