// The command table and the main-window actions behind it.
#pragma once

#include "app_state.hpp"
#include "config.hpp"
#include "tab_manager.hpp"

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace commands {

// The command table: answers false for a name it does not know, leaving the call unanswered.
bool dispatch_command(const framework::AppHandle& app, framework::Invoke& invoke);

framework::Result<tab_manager::TabInfo> activate_tab(app_state::AppState& state,
                                                     std::string tab_id);
framework::Result<std::vector<tab_manager::TabInfo>>
move_tab(app_state::AppState& state, const std::string& tab_id, std::uint64_t new_index);
config::AppConfigSnapshot get_app_config(const app_state::AppState& state);
framework::Result<void> set_app_theme(const framework::AppHandle& app, app_state::AppState& state,
                                      std::string theme);

// The quit paths: marks the state as quitting, so that no exit request is held back, and ends
// the application with status 0.
void quit_app(const framework::AppHandle& app);

framework::Result<void> window_close(const framework::AppHandle& app, app_state::AppState& state);
framework::Result<void> window_minimize(const framework::AppHandle& app);
framework::Result<void> window_toggle_maximize(const framework::AppHandle& app);
// Any thread: show, unminimize, focus, stopping at the first failure.
framework::Result<void> show_main_window(const framework::AppHandle& app);
framework::Result<void> hide_main_window(const framework::AppHandle& app);
// Close to the tray: hides the window while a status area shows the tray icon, the way back;
// without one it minimizes the window, which stays in the task bar.
framework::Result<void> close_to_tray(const framework::AppHandle& app);

} // namespace commands
