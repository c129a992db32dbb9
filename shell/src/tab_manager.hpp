// The tabs of the main window: their records, web views and page hooks.
#pragma once

#include "app_state.hpp"
#include "config.hpp"

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tab_manager {

// Height of the chrome band (tab strip 41 + toolbar 46); the chrome page's
// --chrome-total-height says the same.
inline constexpr double CHROME_TOTAL_HEIGHT = 87.0;
// A tab web view is never given less than this, in either direction.
inline constexpr double MIN_CONTENT_SIZE = 100.0;

inline constexpr std::string_view TAB_LABEL_PREFIX = "tab-";
inline constexpr std::string_view NEW_TAB_TITLE = "Nova aba";

// Events the tab manager sends to the pages; a tab's payload is its TabInfo.
inline constexpr std::string_view TAB_CREATED_EVENT = "tab:created";
inline constexpr std::string_view TAB_ACTIVATED_EVENT = "tab:activated";
inline constexpr std::string_view TAB_UPDATED_EVENT = "tab:updated";
inline constexpr std::string_view TAB_CLOSED_EVENT = "tab:closed";       // payload: the tab id
inline constexpr std::string_view TAB_REORDERED_EVENT = "tab:reordered"; // payload: every tab

struct TabEntry {
    std::string id;
    std::string title;
    std::string url;
    std::string webview_label;
    bool loading = true;
};

struct TabManagerInner {
    std::vector<TabEntry> tabs; // strip order, index 0 leftmost
    std::optional<std::string> active_tab_id;
};

// A tab as the pages see it, copied out at one moment.
struct TabInfo {
    std::string id;
    std::string title;
    std::string url;
    bool loading = false;
    bool can_go_back = true;
    bool can_go_forward = true;
    bool active = false;

    framework::Json to_json() const;
    bool operator==(const TabInfo&) const = default;
};
void to_json(framework::Json& json, const TabInfo& info);

// The tabs of window "main". Every operation takes `state_` by itself and never while holding
// it, so the mutex need not be recursive; web views are acted on after it is released, except
// where a comment says otherwise.
class TabManager {
  public:
    TabManager(framework::AppHandle app, config::AppConfig config);

    static TabInfo to_tab_info(const TabEntry& entry, const std::optional<std::string>& active_id);

    std::vector<TabInfo> list_tabs() const;
    std::optional<TabInfo> get_active_tab() const;
    std::optional<std::string> webview_label_for_tab(const std::string& tab_id) const;
    framework::Result<std::string> active_webview_label() const;

    // Logical size below the chrome band, never under MIN_CONTENT_SIZE.
    static framework::Result<framework::LogicalSize> content_size(const framework::Window& window);
    // Re-places the tab web views on every resize of window "main".
    static framework::Result<void> setup_window_resize(std::shared_ptr<TabManager> manager);
    framework::Result<void> resize_content_webviews() const;

    // Any thread; without a URL the home URL is opened.
    framework::Result<TabInfo> create_tab(std::optional<std::string> url);
    framework::Result<void> activate_tab_internal(const std::string& tab_id);
    framework::Result<TabInfo> activate_tab(const std::string& tab_id);
    // The tab active afterwards, if any.
    framework::Result<std::optional<TabInfo>> close_tab(const std::string& tab_id);
    framework::Result<std::vector<TabInfo>> move_tab(const std::string& tab_id,
                                                     std::uint64_t new_index);

    framework::Result<void> go_back() const;
    framework::Result<void> go_forward() const;
    framework::Result<void> reload() const;
    framework::Result<void> go_home() const;

    void update_tab_title(const std::string& tab_id, const std::string& title);
    void update_tab_navigation(const std::string& tab_id, bool loading, const std::string& url);

  private:
    framework::Result<framework::Webview> active_webview() const;

    framework::AppHandle app_;
    config::AppConfig config_; // only app.home_url is read
    mutable std::mutex state_;
    TabManagerInner inner_; // guarded by state_
};

// Resize handler of window "main".
void on_main_window_resized(const TabManager& manager, const framework::WindowEvent& event);

// Hooks of every tab web view; each holds its own handle and tab id.
void on_tab_title_changed(const framework::AppHandle& app, const std::string& tab_id,
                          const std::string& title);
void on_tab_page_load(const framework::AppHandle& app, const std::string& tab_id,
                      const std::string& url, framework::PageLoadEvent event);
// Opens the URL as a new tab; always answers false, so the engine opens no window.
bool on_tab_new_window(const framework::AppHandle& app, const std::string& tab_id,
                       const std::string& url);

// The page's theme wake observer signalled (see theme::on_theme_wake).
void on_tab_theme_wake(const framework::AppHandle& app, const std::string& tab_id);

// A tab page closed itself (window.close()): the tab closes as by its close button.
void on_tab_close_requested(const framework::AppHandle& app, const std::string& tab_id);

} // namespace tab_manager
