// The GTK runtime's class and its records of windows and web views, shared by the files that
// implement it: web_context.cpp, webviews.cpp, bridge_transport.cpp, page_gates.cpp,
// downloads.cpp, windows.cpp, event_loop.cpp and gtk_runtime.cpp.
#pragma once

#include "framework/gtk_runtime.hpp"
#include "framework/page_policy.hpp"

#include "access/page_documents.hpp"
#include "app/window_size.hpp"
#include "gobject_ptr.hpp"
#include "status_notifier.hpp"
#include "window_queries.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace framework::gtk {

// The URL a navigation decision goes to (empty when the engine names none); nothing for the
// other kinds of decision.
std::optional<std::string> navigation_decision_url(WebKitPolicyDecision* decision,
                                                   WebKitPolicyDecisionType type);

// One web view: the widget belongs to GTK; the user content manager is ours.
struct ViewRecord {
    std::string label;
    std::string window_label;
    WebKitWebView* view = nullptr;
    gobject_ptr<WebKitUserContentManager> content_manager;
    WebviewHooks hooks;
    GdkRectangle rect{0, 0, 100, 100}; // child views: logical placement in the overlay
    bool child = false;
    PageDocuments documents;            // which page a bridge call comes from
    bool reloading_after_crash = false; // until that reload has finished loading
    // A page gets at most one new window or download per press of a key or button in its
    // view: the presses so far, and the one that last opened something.
    std::uint64_t user_presses = 0;
    std::uint64_t press_used = 0;
    // The URL of the latest navigation the engine asked about: where a load the page started
    // goes, while the view's own URL still names the page it leaves.
    std::string navigation_target;
};

struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;
    GtkOverlay* overlay = nullptr;
    AllocationWatch allocations;
    // The last button press on one of its web views: a page's move drag goes on from it.
    guint32 press_time = GDK_CURRENT_TIME;
    int press_x_root = 0;
    int press_y_root = 0;
    // Where the window was when last hidden: a window mapped again is placed anew by the
    // window manager unless it asks for its place.
    std::optional<GdkPoint> place_when_hidden{};
};

class GtkRuntime;

// The user data of every signal connected for one label. It lives as long as one of those
// connections does, which GLib ends when their emitter is finalized; the runtime leaves it to
// them when it goes first.
struct SignalContext {
    GtkRuntime* runtime;
    std::string label;
    unsigned connections = 0;
};

class GtkRuntime final : public Runtime {
  public:
    GtkRuntime();
    ~GtkRuntime() override;
    GtkRuntime(const GtkRuntime&) = delete;
    GtkRuntime& operator=(const GtkRuntime&) = delete;

    void set_listener(RuntimeListener* listener) override { listener_ = listener; }
    void set_assets(const EmbeddedAssets* assets) override { assets_ = assets; }
    void set_data_directories(std::string data_dir, std::string cache_dir) override {
        data_dir_ = std::move(data_dir);
        cache_dir_ = std::move(cache_dir);
    }
    void set_application_version(const SemVer& version) override { version_ = version; }

    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> create_child_webview(const std::string& window_label,
                                      const WebviewSpec& spec) override;
    Result<void> window_request(const std::string& label, WindowRequest request) override;
    Result<PhysicalSize> window_inner_size(const std::string& label) override;
    Result<double> window_scale_factor(const std::string& label) override;
    Result<bool> window_is_maximized(const std::string& label) override;
    Result<bool> window_is_visible(const std::string& label) override;
    // Page-command queries, answered in window_queries.cpp.
    Result<Json> window_query(const std::string& label, WindowQuery query) override {
        auto* record = window(label);
        if (!record)
            return fail("window not found");
        return query_window(record->window, GTK_WIDGET(record->overlay), query);
    }
    Result<Json> monitor_from_point(double x, double y) override { return monitor_at(x, y); }
    Result<Json> webview_query(const std::string& label, WebviewQuery query) override {
        auto* record = view(label);
        auto* owner = record ? window(record->window_label) : nullptr;
        if (!record || !owner)
            return fail("webview not found");
        return query_webview(record->view, record->child, record->rect, GTK_WIDGET(owner->overlay),
                             query);
    }
    Result<void> webview_toggle_devtools(const std::string& label) override {
        auto* record = view(label);
        if (!record)
            return fail("webview not found");
        if (!developer_tools_available())
            return fail("developer tools are not available in this build");
        return toggle_devtools(record->view);
    }
    Result<void> reveal_item(const std::string& path) override {
        return reveal_in_file_manager(path);
    }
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
    Result<void> create_tray_icon(const TraySpec& spec) override {
        if (tray_icon_)
            return fail("this platform shows one tray icon per application");
        tray_icon_ = std::make_unique<StatusNotifierItem>(spec);
        return {};
    }
    bool tray_icon_shown() const override { return tray_icon_ && tray_icon_->shown(); }
    Result<void> run_on_main_thread(std::function<void()> task) override;
    // Runs the task from the loop, after the current event is handled.
    Result<void> run_on_main_thread_when_idle(std::function<void()> task);
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run() override;
    void quit(int exit_code) override;

    void serve_app_request(WebKitURISchemeRequest* request);
    // The last connection of a signal context has gone with its emitter.
    void forget_signal_context(SignalContext* context);
    // Signal handlers, connected through connect_signal (signal_trampoline.hpp): each takes the
    // emitter's label, then the signal's own arguments, and returns what the signal expects.
    gboolean handle_ipc(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
    gboolean note_navigation_target(const std::string& label, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type);
    void handle_load_changed(const std::string& label, WebKitLoadEvent event);
    void refuse_unasked_load(const std::string& label, WebKitLoadEvent event);
    void handle_title_changed(const std::string& label, GParamSpec*);
    gboolean handle_decide_policy(const std::string& label, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type);
    GtkWidget* handle_create(const std::string& label, WebKitNavigationAction* action);
    void handle_download_started(WebKitDownload* download);
    gboolean handle_user_press(const std::string& label, GdkEvent* event);
    void handle_view_close(const std::string& label);
    void handle_isolated_signal(const std::string& label, JSCValue*);
    gboolean handle_button_press(const std::string& label, GdkEventButton* event);
    void handle_web_process_terminated(const std::string& label,
                                       WebKitWebProcessTerminationReason reason);
    void handle_view_destroyed(const std::string& label);
    gboolean handle_delete_event(const std::string& label, GdkEvent*);
    void handle_window_destroyed(const std::string& label);
    void handle_size_allocate(const std::string& label, GtkAllocation* allocation);
    gboolean handle_focus_in(const std::string& label, GdkEvent*);
    gboolean handle_focus_out(const std::string& label, GdkEvent*);
    gboolean handle_child_position(const std::string& window_label, GtkWidget* widget,
                                   GdkRectangle* allocation);
    // The engine's view with that label, while it exists.
    WebKitWebView* webkit_view(const std::string& label) {
        auto* record = view(label);
        return record ? record->view : nullptr;
    }
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    WebKitWebView* automation_view();
    const SemVer& application_version() const {
        return version_;
    }
#endif

  private:
    WebKitWebContext* web_context();
    WebKitWebContext* chrome_context();
    void serve_app_scheme(WebKitWebContext* context);
    Result<WebKitWebView*> make_view(const WebviewSpec& spec, const std::string& window_label,
                                     bool child);
    ViewRecord* view(const std::string& label);
    WindowRecord* window(const std::string& label);
    void show_child_at_its_size(ViewRecord& record);
    // The bridge's channel in a view's content manager, answered by handle_ipc.
    void connect_bridge(WebKitUserContentManager* manager, SignalContext* ctx);
    void show_window(WindowRecord& record);
    void hide_window(WindowRecord& record);
    // Shown, restored and focused, as a window that the user asked back.
    void bring_forward(WindowRecord& record);
    void give_document_token(ViewRecord& record);
    // What the page policy says of a navigation in the view, and of native code loading the
    // URL into it (page_gates.cpp).
    page_policy::Decision may_navigate(const ViewRecord& record, const std::string& url);
    page_policy::Decision may_load(const ViewRecord& record, const std::string& url);
    // Whether a press of the user's in the view is left for a window or a download; uses it.
    bool take_unused_press(ViewRecord& record);
    void save_into_download_folder(WebKitDownload* download);
    SignalContext* signal_context(const std::string& label);
    bool automation_enabled() const;
    bool developer_tools_available() const;

    std::thread::id main_thread_;
    main_loop_ptr loop_;
    int exit_code_ = 0;
    RuntimeListener* listener_ = nullptr;
    const EmbeddedAssets* assets_ = nullptr;
    std::string data_dir_;
    std::string cache_dir_;
    SemVer version_;
    gobject_ptr<WebKitWebContext> context_;
    gobject_ptr<WebKitWebContext> chrome_context_;
    std::map<std::string, ViewRecord> views_;
    std::map<std::string, WindowRecord> windows_;
    // Signal user data by label, while a connection uses it: an object that takes the label of
    // an old one still alive shares the old one's.
    std::map<std::string, std::unique_ptr<SignalContext>> signal_contexts_;
    std::unique_ptr<StatusNotifierItem> tray_icon_;
    // While a view's new-window hook runs for a user's press (page_gates.cpp).
    bool opening_for_a_press_ = false;
};

} // namespace framework::gtk
