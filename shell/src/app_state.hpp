// The shell's one shared state and the names every layer above it shares.
#pragma once

#include "config.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tab_manager {
class TabManager;
}

namespace app_state {

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_NOT_FOUND = "janela principal não encontrada";
// Every event the shell sends the chrome lies under these names; no page may emit one.
inline constexpr std::array<std::string_view, 3> NATIVE_EVENTS = {"tab:*", "chrome:*", "update:*"};

// The theme the chrome shows, "light" or "dark", behind its own lock. Never locked together
// with the tab manager's mutex.
class CurrentTheme {
  public:
    explicit CurrentTheme(std::string theme) : value_(std::move(theme)) {}
    // Moves only before the state is shared, when nobody can hold the lock.
    CurrentTheme(CurrentTheme&& other) noexcept : value_(std::move(other.value_)) {}

    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // False when the theme was already the current one.
    bool set(std::string theme) {
        std::lock_guard lock(mutex_);
        if (value_ == theme)
            return false;
        value_ = std::move(theme);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::string value_; // guarded by mutex_
};

// The one shared state of the shell, registered by setup and looked up on every use.
struct AppState {
    std::shared_ptr<tab_manager::TabManager> tab_manager;
    config::AppConfig config; // as loaded at start, never reloaded
    CurrentTheme current_theme;
    bool quitting = false; // UI thread only
};

} // namespace app_state
