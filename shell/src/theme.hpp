// Theme mirroring: the probe and observer scripts, the watcher and the current theme.
#pragma once

#include "app_state.hpp"

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace theme {

inline constexpr std::string_view DARK = "dark";
inline constexpr std::string_view LIGHT = "light";
inline constexpr std::string_view THEME_CHANGED_EVENT = "chrome:theme-changed";

inline constexpr std::chrono::milliseconds THEME_POLL_INTERVAL{300};
// Linux keeps 15 bytes of a thread's name, so the system shows "nuvra-theme-wat".
inline constexpr std::string_view THEME_WATCHER_THREAD_NAME = "nuvra-theme-watcher";

// Answers the page's theme: "dark" when its root element has the class "dark".
inline constexpr std::string_view THEME_PROBE_SCRIPT = R"(
(() => {
  try {
    const root = document.documentElement;
    return root.classList.contains("dark") ? "dark" : "light";
  } catch (_) {
    return "light";
  }
})()
)";

// Installed once per document; reports changes of the dark mark through set_app_theme where
// the page has the API object to call it.
inline constexpr std::string_view THEME_OBSERVER_SCRIPT = R"(
(() => {
  if (window.__NUVRA_THEME_OBSERVER__) {
    return;
  }
  window.__NUVRA_THEME_OBSERVER__ = true;
  const readTheme = () =>
    document.documentElement.classList.contains("dark") ? "dark" : "light";
  const notify = () => {
    const theme = readTheme();
    try {
      const api = window.__app__;
      const core = api && api.core;
      if (core && typeof core.invoke === "function") {
        core.invoke("set_app_theme", { theme: theme });
      }
    } catch (_) {}
  };
  let last = readTheme();
  const observer = new MutationObserver(() => {
    const next = readTheme();
    if (next !== last) {
      last = next;
      notify();
    }
  });
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: ["class"],
  });
})();
)";

// "dark" for exactly "dark", "light" for everything else.
std::string normalize_theme(std::string_view theme);

// Stores the theme and announces it; false (and no event) when it was already current.
bool apply_app_theme(const framework::AppHandle& app, app_state::AppState& state,
                     std::string theme);

// Answers the label of the active tab's web view; called on the watcher's thread.
using ActiveTabLabel = std::function<framework::Result<std::string>()>;

// Starts the detached watcher that probes the active tab every THEME_POLL_INTERVAL.
void start_theme_watcher(framework::AppHandle app, ActiveTabLabel active_tab_label);

// Probes the web view's page; the answer arrives later, on the UI thread.
void sync_theme_from_webview(framework::AppHandle app, std::string label);

// The probe's answer: a JSON string, or the bare word with blanks or quotes around it.
std::optional<std::string> parse_theme_eval_result(std::string_view raw);

void inject_theme_observer(const std::string& label, const framework::AppHandle& app);

} // namespace theme
