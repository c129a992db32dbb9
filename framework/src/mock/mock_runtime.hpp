// The in-memory runtime for unit tests.
#pragma once

#include "app/window_size.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framework::mock {

// An in-memory runtime: records every call and lets tests fire what a real engine reports.
class MockRuntime final : public Runtime {
  public:
    struct WebviewState {
        std::string window_label;
        std::string url;
        LogicalPosition position;
        LogicalSize size;
        bool visible = true;
        bool accept_first_mouse = false;
        WebviewHooks hooks;
        std::vector<std::string> init_scripts;
        std::vector<std::string> evaluated;
        std::vector<std::string> evaluated_isolated;
        int reloads = 0;
    };
    struct WindowState {
        std::string title;
        PhysicalSize inner_size;
        double scale_factor = 1.0;
        bool visible = true;
        bool minimized = false;
        bool maximized = false;
        bool focused = false;
        bool decorations = true;
    };

    MockRuntime();

    // What the framework asked for, one line per call: "window_request main Show".
    std::vector<std::string> calls() const;
    void clear_calls();
    std::optional<WebviewState> webview(const std::string& label) const;
    std::optional<WindowState> window(const std::string& label) const;
    std::string focused_webview() const;

    // Test controls.
    void set_window_size(const std::string& label, PhysicalSize size, double scale = 1.0);
    void fail_next(const std::string& call_prefix, std::string error);
    // Answers evaluations with a result callback; "" when unset.
    void set_eval_answer(
        std::function<std::string(const std::string& label, const std::string& script)> answer);
    // Runs tasks posted from other threads; returns how many ran.
    int drain();
    // Tasks posted from other threads and not run yet.
    std::size_t pending_posts() const;
    // Runs the oldest posted task, if any.
    bool run_next_posted();
    // Drops the posted tasks unrun, as an event loop that ends before reaching them does.
    std::size_t discard_posted();

    void fire_ready();
    void fire_page_load(const std::string& label, const std::string& url, PageLoadEvent event);
    void fire_title(const std::string& label, const std::string& title);
    // As a script of the view's isolated world calling hostSignal().
    void fire_isolated_signal(const std::string& label);
    bool fire_new_window(const std::string& label, const std::string& url);
    // The page calls window.close(): the view's close hook, or else the view closes itself.
    void fire_close_request(const std::string& label);
    void fire_resize(const std::string& window_label, PhysicalSize size);
    // An allocation of the window's content, in the order GTK makes them: the first when the
    // window is first shown, at its starting size, then one per change. Reported as a resize only
    // when the size changed, as the GTK runtime does.
    void fire_allocation(const std::string& window_label, PhysicalSize size);
    bool fire_close_requested(const std::string& window_label);
    // Sends a command from a page, as its bridge script would; returns the answer envelope.
    void fire_ipc(const std::string& webview_label, const std::string& page_url,
                  const std::string& body, IpcReply reply);
    std::optional<int> quit_code() const;

    // Tray icons as created, and what the desktop would report of them.
    std::vector<TraySpec> tray_icons() const;
    void fire_tray_menu_event(const std::string& tray_id, const std::string& item_id);
    void fire_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
    // Whether the desktop has a status area that shows the icons; it has unless told otherwise.
    void set_status_area(bool present);

    // Runtime
    void set_listener(RuntimeListener* listener) override;
    void set_assets(const EmbeddedAssets* assets) override;
    void set_data_directories(std::string data_dir, std::string cache_dir) override;
    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> create_child_webview(const std::string& window_label,
                                      const WebviewSpec& spec) override;
    Result<void> window_request(const std::string& label, WindowRequest request) override;
    Result<PhysicalSize> window_inner_size(const std::string& label) override;
    Result<double> window_scale_factor(const std::string& label) override;
    Result<bool> window_is_maximized(const std::string& label) override;
    Result<bool> window_is_visible(const std::string& label) override;
    // Page-command queries: answered from the recorded state (mock_queries.cpp).
    Result<Json> window_query(const std::string& label, WindowQuery query) override;
    Result<Json> monitor_from_point(double x, double y) override;
    Result<Json> webview_query(const std::string& label, WebviewQuery query) override;
    Result<void> webview_toggle_devtools(const std::string& label) override;
    Result<void> reveal_item(const std::string& path) override;
    Result<void> webview_request(const std::string& label, WebviewRequest request) override;
    Result<void> webview_set_position(const std::string& label, LogicalPosition p) override;
    Result<void> webview_set_size(const std::string& label, LogicalSize size) override;
    Result<void> webview_navigate(const std::string& label, const std::string& url) override;
    Result<std::string> webview_url(const std::string& label) override;
    Result<void> webview_eval(const std::string& label, const std::string& script,
                              std::function<void(std::string)> on_result) override;
    Result<void> webview_eval_isolated(const std::string& label,
                                       const std::string& script) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> create_tray_icon(const TraySpec& spec) override;
    bool tray_icon_shown() const override;
    Result<void> run_on_main_thread(std::function<void()> task) override;
    bool is_main_thread() const override;
    int run() override;
    void quit(int exit_code) override;

    std::string data_dir;
    std::string cache_dir;
    const EmbeddedAssets* assets = nullptr;

  private:
    Result<void> record(std::string call);
    // A copy of one of the view's hooks, taken under the lock so that it runs outside it; empty
    // when the view or the hook is missing.
    template <class Hook> Hook hook_of(const std::string& label, Hook WebviewHooks::*hook) const {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        return it == webviews_.end() ? Hook{} : it->second.hooks.*hook;
    }
    template <class T, class Read>
    Result<T> query_window(const std::string& call, const std::string& label, Read read);
    template <class Change>
    Result<void> change_webview(const std::string& call, const std::string& label, Change change);

    mutable std::recursive_mutex mutex_;
    std::thread::id main_thread_;
    RuntimeListener* listener_ = nullptr;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, WindowState> windows_;
    std::map<std::string, AllocationWatch> allocations_;
    std::map<std::string, WebviewState> webviews_;
    std::string focused_webview_;
    std::function<std::string(const std::string&, const std::string&)> eval_answer_;
    std::deque<std::function<void()>> posted_;
    std::optional<int> quit_code_;
    std::vector<TraySpec> tray_icons_;
    bool status_area_ = true;
};

// An application on the mock runtime, with a handle to the runtime for the test.
struct MockApp {
    App app;
    MockRuntime* runtime;
    AppHandle handle() const { return app.handle(); }
};
Result<MockApp> build_mock_app(Builder& builder, Context context);

} // namespace framework::mock
