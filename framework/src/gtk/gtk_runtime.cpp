#include "framework/gtk_runtime.hpp"

#include "gobject_ptr.hpp"
#include "page_documents.hpp"
#include "script_dialogs.hpp"
#include "status_notifier.hpp"
#include "window_queries.hpp"
#include "window_size.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace framework::gtk {

namespace {

constexpr const char* APP_SCHEME = "app";
constexpr const char* IPC_HANDLER = "__ipc__";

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
    // A page gets at most one new window per press of a key or button in its view.
    std::uint64_t user_presses = 0;
    std::uint64_t press_that_opened = 0;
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
};

class GtkRuntime;

struct SignalContext {
    GtkRuntime* runtime;
    std::string label;
};

class GtkRuntime final : public Runtime {
  public:
    GtkRuntime() : main_thread_(std::this_thread::get_id()) {
        gtk_init(nullptr, nullptr);
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    ~GtkRuntime() override {
        if (loop_)
            g_main_loop_unref(loop_);
    }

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
    Result<void> open_url(const std::string& url) override;
    Result<void> create_tray_icon(const TraySpec& spec) override {
        if (tray_icon_)
            return fail("this platform shows one tray icon per application");
        tray_icon_ = std::make_unique<StatusNotifierItem>(spec);
        return {};
    }
    Result<void> post(std::function<void()> task) override;
    // Runs the task from the loop, after the current event is handled.
    Result<void> post_idle(std::function<void()> task);
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run() override;
    void quit(int exit_code) override;

    // Signal handlers reach back in through these.
    void serve_app_request(WebKitURISchemeRequest* request);
    void handle_ipc(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
    void give_document_token(ViewRecord& record);
    void handle_load_changed(const std::string& label, WebKitLoadEvent event);
    void handle_title_changed(const std::string& label);
    bool handle_new_window(const std::string& label, WebKitNavigationAction* action);
    void handle_user_press(const std::string& label);
    void handle_view_close(const std::string& label);
    void handle_button_press(const std::string& label, GdkEventButton* event);
    void handle_web_process_terminated(const std::string& label,
                                       WebKitWebProcessTerminationReason reason);
    void handle_view_destroyed(const std::string& label);
    bool handle_delete_event(const std::string& label);
    void handle_window_destroyed(const std::string& label);
    void handle_size_allocate(const std::string& label, GtkAllocation* allocation);
    void handle_focus(const std::string& label, bool focused);
    bool child_position(GtkWidget* widget, GdkRectangle* allocation);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    WebKitWebView* automation_view();
    const SemVer& application_version() const {
        return version_;
    }
#endif

  private:
    WebKitWebContext* web_context();
    Result<WebKitWebView*> make_view(const WebviewSpec& spec, const std::string& window_label,
                                     bool child);
    ViewRecord* view(const std::string& label);
    WindowRecord* window(const std::string& label);
    void show_child_at_its_size(ViewRecord& record);
    SignalContext* signal_context(const std::string& label);
    bool automation_enabled() const;

    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
    RuntimeListener* listener_ = nullptr;
    const EmbeddedAssets* assets_ = nullptr;
    std::string data_dir_;
    std::string cache_dir_;
    SemVer version_;
    gobject_ptr<WebKitWebContext> context_;
    std::map<std::string, ViewRecord> views_;
    std::map<std::string, WindowRecord> windows_;
    // Signal user data lives as long as the runtime: labels are never reused by another object
    // while a signal of the old one can still fire.
    std::map<std::string, std::unique_ptr<SignalContext>> signal_contexts_;
    std::unique_ptr<StatusNotifierItem> tray_icon_;
};

// --- the web context: app origin, data folders, automation ---

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_app_request(request);
}

#ifdef FRAMEWORK_ALLOW_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkRuntime*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_get_prgname());
    const SemVer& version = static_cast<GtkRuntime*>(data)->application_version();
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

bool GtkRuntime::automation_enabled() const {
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
    return false;
#endif
}

#ifdef FRAMEWORK_ALLOW_AUTOMATION
WebKitWebView* GtkRuntime::automation_view() {
    for (auto& [label, record] : views_)
        if (!record.child)
            return record.view;
    return nullptr;
}
#endif

WebKitWebContext* GtkRuntime::web_context() {
    if (context_)
        return context_.get();
    WebKitWebsiteDataManager* manager = nullptr;
    if (!data_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(data_dir_, ignored);
        std::filesystem::create_directories(cache_dir_, ignored);
        manager =
            webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(),
                                            "base-cache-directory", cache_dir_.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new(nullptr);
    }
    auto owned_manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(manager);
    context_ = gobject_ptr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager));
    if (!data_dir_.empty()) {
        // Keep the ERP's session cookies across restarts.
        auto cookies = data_dir_ + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_web_context_register_uri_scheme(context_.get(), APP_SCHEME, on_app_scheme_request, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    if (automation_enabled()) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
#endif
    return context_.get();
}

void GtkRuntime::serve_app_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    if (assets_)
        asset = assets_->resolve(path ? path : "");
    if (!asset) {
        gerror_ptr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    auto* stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                            [](gpointer) {}); // freed with the bytes below
    auto owned_stream = gobject_ptr<GInputStream>::adopt(stream);
    g_object_set_data_full(G_OBJECT(stream), "bytes", bytes,
                           [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- signal trampolines ---

SignalContext* GtkRuntime::signal_context(const std::string& label) {
    auto& slot = signal_contexts_[label];
    if (!slot)
        slot = std::make_unique<SignalContext>(SignalContext{this, label});
    return slot.get();
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_ipc(ctx->label, value, reply);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_load_changed(ctx->label, event);
}

void on_title_changed(GObject*, GParamSpec*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_title_changed(ctx->label);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_new_window(ctx->label, action);
    return nullptr; // the engine opens no window of its own
}

gboolean on_view_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS) {
        auto* ctx = static_cast<SignalContext*>(data);
        ctx->runtime->handle_user_press(ctx->label);
    }
    return FALSE; // the page still gets the event
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_view_close(ctx->label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_web_process_terminated(ctx->label, reason);
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_button_press(ctx->label, event);
    return FALSE; // the page gets the press as usual
}

void on_view_destroy(GtkWidget*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_view_destroyed(ctx->label);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    return ctx->runtime->handle_delete_event(ctx->label) ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_window_destroyed(ctx->label);
}

void on_size_allocate(GtkWidget*, GtkAllocation* allocation, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_size_allocate(ctx->label, allocation);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_focus(ctx->label, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalContext*>(data);
    ctx->runtime->handle_focus(ctx->label, false);
    return FALSE;
}

gboolean on_get_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                               gpointer data) {
    return static_cast<GtkRuntime*>(data)->child_position(widget, allocation) ? TRUE : FALSE;
}

// --- windows and web views ---

Result<WebKitWebView*> GtkRuntime::make_view(const WebviewSpec& spec,
                                             const std::string& window_label, bool child) {
    auto manager = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : spec.init_scripts) {
        auto* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }
    auto* ctx = signal_context(spec.label);
    std::string signal = std::string("script-message-with-reply-received::") + IPC_HANDLER;
    g_signal_connect(manager.get(), signal.c_str(), G_CALLBACK(on_ipc_message), ctx);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(),
                                                                           IPC_HANDLER, nullptr);

    // Tab views share one engine process: a new tab then costs no process start.
    WebKitWebView* related = nullptr;
    if (child)
        for (auto& [other_label, other] : views_)
            if (other.child) {
                related = other.view;
                break;
            }
    // A related view takes its context and automation mode from the view it relates to.
    auto* widget = GTK_WIDGET(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager.get(),
                               "related-view", related, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                               "user-content-manager", manager.get(), "is-controlled-by-automation",
                               automation_enabled(), nullptr));
    auto* view = WEBKIT_WEB_VIEW(widget);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ctx);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), ctx);
    g_signal_connect(view, "create", G_CALLBACK(on_create), ctx);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), ctx);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_press), ctx);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), ctx);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), ctx);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ctx);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), ctx);

    ViewRecord record;
    record.label = spec.label;
    record.window_label = window_label;
    record.view = view;
    record.content_manager = std::move(manager);
    record.hooks = spec.hooks;
    record.child = child;
    record.rect = {static_cast<int>(std::lround(spec.position.x)),
                   static_cast<int>(std::lround(spec.position.y)),
                   static_cast<int>(std::lround(spec.size.width)),
                   static_cast<int>(std::lround(spec.size.height))};
    views_[spec.label] = std::move(record);
    return view;
}

// The largest width and height of any monitor, in logical pixels; none when no monitor is known.
std::optional<LogicalSize> largest_screen(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    std::optional<LogicalSize> largest;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        LogicalSize side = largest.value_or(LogicalSize{});
        largest = LogicalSize{std::max(side.width, static_cast<double>(area.width)),
                              std::max(side.height, static_cast<double>(area.height))};
    }
    return largest;
}

Result<void> GtkRuntime::create_window(const WindowSpec& spec) {
    if (windows_.contains(spec.label))
        return fail("a window with this label already exists");
    auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, spec.title.c_str());
    WholeSize size = whole_inner_size(spec.inner_size, largest_screen(widget));
    gtk_window_set_default_size(window, size.width, size.height);
    gtk_window_set_decorated(window, spec.decorations);
    if (spec.decorations && spec.title_bar_overlay) {
        // The content is the title bar: a title bar widget makes GTK draw the window's frame
        // itself (resize edges, shadow); left hidden, it takes no room above the content.
        gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    }
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_focus_on_map(window, spec.focused);

    auto* overlay = GTK_OVERLAY(gtk_overlay_new());
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_get_child_position), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));

    auto view = make_view(spec.webview, spec.label, false);
    if (!view) {
        gtk_widget_destroy(widget);
        return fail(view.error());
    }
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(*view));
    show_script_dialogs_natively(*view, window); // tab views above it would cover its own

    auto* ctx = signal_context(spec.label);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), ctx);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), ctx);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), ctx);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), ctx);
    g_signal_connect(overlay, "size-allocate", G_CALLBACK(on_size_allocate), ctx);

    auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(widget));
    PhysicalSize starting{static_cast<std::uint32_t>(size.width) * scale,
                          static_cast<std::uint32_t>(size.height) * scale};
    windows_.insert_or_assign(spec.label,
                              WindowRecord{spec.label, window, overlay, AllocationWatch(starting)});
    webkit_web_view_load_uri(*view, spec.webview.url.c_str());
    gtk_widget_show(GTK_WIDGET(overlay));
    gtk_widget_show(GTK_WIDGET(*view));
    if (spec.visible)
        gtk_widget_show(widget);
    return {};
}

Result<void> GtkRuntime::create_child_webview(const std::string& window_label,
                                              const WebviewSpec& spec) {
    auto* record = window(window_label);
    if (!record)
        return fail("window not found");
    if (views_.contains(spec.label))
        return fail("a webview with this label already exists");
    auto view = make_view(spec, window_label, true);
    if (!view)
        return fail(view.error());
    gtk_overlay_add_overlay(record->overlay, GTK_WIDGET(*view));
    webkit_web_view_load_uri(*view, spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(*view));
    return {};
}

bool GtkRuntime::child_position(GtkWidget* widget, GdkRectangle* allocation) {
    for (auto& [label, record] : views_) {
        if (GTK_WIDGET(record.view) == widget && record.child) {
            *allocation = record.rect;
            return true;
        }
    }
    return false;
}

ViewRecord* GtkRuntime::view(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : &it->second;
}

WindowRecord* GtkRuntime::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<void> GtkRuntime::window_request(const std::string& label, WindowRequest request) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    auto* window = record->window;
    switch (request) {
    case WindowRequest::Show:
        gtk_widget_show(GTK_WIDGET(window));
        break;
    case WindowRequest::Hide:
        gtk_widget_hide(GTK_WIDGET(window));
        break;
    case WindowRequest::Minimize:
        gtk_window_iconify(window);
        break;
    case WindowRequest::Unminimize:
        gtk_window_deiconify(window);
        break;
    case WindowRequest::Maximize:
        gtk_window_maximize(window);
        break;
    case WindowRequest::Unmaximize:
        gtk_window_unmaximize(window);
        break;
    case WindowRequest::ToggleMaximize:
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        break;
    case WindowRequest::Focus:
        gtk_window_present(window);
        break;
    case WindowRequest::Close:
        gtk_window_close(window);
        break;
    case WindowRequest::StartDragging: {
        // The page asks once the pointer moved with the button held: the move goes on with the
        // button held now, from the press, so the window keeps its grip under the pointer.
        // With no button held any more there is nothing to move, and a window manager would
        // wait for a release that never comes.
        auto* display = gtk_widget_get_display(GTK_WIDGET(window));
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = record->press_x_root, y = record->press_y_root;
        if (record->press_time == GDK_CURRENT_TIME)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkModifierType held{};
        gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window)), nullptr, &held);
        constexpr GdkModifierType BUTTON_MASKS[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK,
                                                    GDK_BUTTON3_MASK};
        for (gint button = 1; button <= 3; ++button) {
            if (held & BUTTON_MASKS[button - 1]) {
                gtk_window_begin_move_drag(window, button, x, y, record->press_time);
                break;
            }
        }
        break;
    }
    }
    return {};
}

Result<PhysicalSize> GtkRuntime::window_inner_size(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    int width = 0, height = 0;
    if (gtk_widget_get_realized(GTK_WIDGET(record->overlay))) {
        width = gtk_widget_get_allocated_width(GTK_WIDGET(record->overlay));
        height = gtk_widget_get_allocated_height(GTK_WIDGET(record->overlay));
    } else {
        gtk_window_get_default_size(record->window, &width, &height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                        static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

Result<double> GtkRuntime::window_scale_factor(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(record->window)));
}

Result<bool> GtkRuntime::window_is_maximized(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<bool>(gtk_window_is_maximized(record->window));
}

Result<bool> GtkRuntime::window_is_visible(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(record->window)));
}

Result<void> GtkRuntime::webview_request(const std::string& label, WebviewRequest request) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    auto* widget = GTK_WIDGET(record->view);
    switch (request) {
    case WebviewRequest::Show:
        if (record->child && !gtk_widget_get_visible(widget))
            show_child_at_its_size(*record);
        else
            gtk_widget_show(widget);
        break;
    case WebviewRequest::Hide:
        gtk_widget_hide(widget);
        break;
    case WebviewRequest::Focus:
        gtk_widget_grab_focus(widget);
        break;
    case WebviewRequest::Reload:
        webkit_web_view_reload(record->view);
        break;
    case WebviewRequest::GoBack:
        webkit_web_view_go_back(record->view); // nothing happens without history
        break;
    case WebviewRequest::GoForward:
        webkit_web_view_go_forward(record->view);
        break;
    case WebviewRequest::Close:
        if (!record->child)
            return fail("a window's own web view closes with its window");
        gtk_widget_destroy(widget); // the destroy handler forgets the record
        break;
    }
    return {};
}

// GTK does not allocate hidden widgets: a view hidden through a resize still has its old size.
// It is shown unmapped, given its place by its overlay, and only then mapped, so that its page
// never lays out or paints at the stale size.
void GtkRuntime::show_child_at_its_size(ViewRecord& record) {
    auto* widget = GTK_WIDGET(record.view);
    auto* owner = window(record.window_label);
    if (!owner || !gtk_widget_get_realized(GTK_WIDGET(owner->overlay))) {
        gtk_widget_show(widget);
        return;
    }
    gtk_widget_set_child_visible(widget, FALSE);
    gtk_widget_show(widget);
    GtkAllocation overlay_area;
    gtk_widget_get_allocation(GTK_WIDGET(owner->overlay), &overlay_area);
    gtk_widget_size_allocate(GTK_WIDGET(owner->overlay), &overlay_area);
    gtk_widget_set_child_visible(widget, TRUE);
}

Result<void> GtkRuntime::webview_set_position(const std::string& label, LogicalPosition p) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    record->rect.x = static_cast<int>(std::lround(p.x));
    record->rect.y = static_cast<int>(std::lround(p.y));
    gtk_widget_queue_resize(GTK_WIDGET(record->view));
    return {};
}

Result<void> GtkRuntime::webview_set_size(const std::string& label, LogicalSize size) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    record->rect.width = static_cast<int>(std::lround(size.width));
    record->rect.height = static_cast<int>(std::lround(size.height));
    gtk_widget_queue_resize(GTK_WIDGET(record->view));
    return {};
}

Result<void> GtkRuntime::webview_navigate(const std::string& label, const std::string& url) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    webkit_web_view_load_uri(record->view, url.c_str());
    return {};
}

Result<std::string> GtkRuntime::webview_url(const std::string& label) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    const char* uri = webkit_web_view_get_uri(record->view);
    return std::string(uri ? uri : "");
}

struct EvalCall {
    std::function<void(std::string)> on_result;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* raw_error = nullptr;
    auto value = gobject_ptr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    gerror_ptr error(raw_error);
    std::string json;
    if (value && !jsc_value_is_undefined(value.get())) {
        gchar_ptr text(jsc_value_to_json(value.get(), 0));
        if (text)
            json = text.get();
    }
    if (call->on_result)
        call->on_result(std::move(json));
}

Result<void> GtkRuntime::webview_eval(const std::string& label, const std::string& script,
                                      std::function<void(std::string)> on_result) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    auto* call = new EvalCall{std::move(on_result)};
    webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_eval_finished, call);
    return {};
}

Result<void> GtkRuntime::open_url(const std::string& url) {
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
        gerror_ptr error(raw_error);
        return fail(error ? error->message : "failed to open " + url);
    }
    return {};
}

// --- engine callbacks into the framework ---

namespace {

std::string string_at(JSCValue* array, unsigned index) {
    auto item = gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
    if (!item || !jsc_value_is_string(item.get()))
        return "";
    gchar_ptr text(jsc_value_to_string(item.get()));
    return text ? text.get() : "";
}

} // namespace

void GtkRuntime::handle_ipc(const std::string& label, JSCValue* value,
                            WebKitScriptMessageReply* reply) {
    auto* record = view(label);
    // The bridge script posts [document token, JSON body]; anything else comes from no page.
    std::string token, body;
    if (jsc_value_is_array(value)) {
        token = string_at(value, 0);
        body = string_at(value, 1);
    } else if (jsc_value_is_string(value)) {
        gchar_ptr text(jsc_value_to_string(value));
        body = text ? text.get() : "";
    }
    std::string page_url;
    if (record)
        page_url = record->documents.url_of(token).value_or("");
    auto context = gobject_ptr<JSCContext>::retain(jsc_value_get_context(value));
    webkit_script_message_reply_ref(reply);
    auto answer = [reply, context](std::string envelope) {
        auto result =
            gobject_ptr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply, result.get());
        webkit_script_message_reply_unref(reply);
    };
    if (!listener_ || !record) {
        answer(R"({"ok":false,"value":"IPC unavailable"})");
        return;
    }
    listener_->on_ipc_message(label, page_url, body, std::move(answer));
}

// A committed document gets its token before its calls leave the page; calls made earlier wait
// for it in the bridge script.
void GtkRuntime::give_document_token(ViewRecord& record) {
    const char* uri = webkit_web_view_get_uri(record.view);
    auto token = record.documents.commit(uri ? uri : "");
    auto script = "window.__ipc__ && window.__ipc__.attach('" + token + "')";
    webkit_web_view_evaluate_javascript(record.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

#ifdef FRAMEWORK_ALLOW_AUTOMATION
// Test builds tell a benchmark when the first window's page has loaded.
void notify_first_load() {
    static bool notified = false;
    const char* fd_text = std::getenv("FRAMEWORK_READY_FD");
    if (notified || !fd_text)
        return;
    notified = true;
    int fd = std::atoi(fd_text);
    (void)!::write(fd, "loaded\n", 7);
}
#endif

void GtkRuntime::handle_load_changed(const std::string& label, WebKitLoadEvent event) {
    auto* record = view(label);
    if (record && event == WEBKIT_LOAD_COMMITTED)
        give_document_token(*record);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    if (record && !record->child && event == WEBKIT_LOAD_FINISHED)
        notify_first_load();
#endif
    if (record && event == WEBKIT_LOAD_FINISHED)
        record->reloading_after_crash = false;
    if (!record || !record->hooks.on_page_load)
        return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(record->view);
    auto hook = record->hooks.on_page_load; // the hook may close this view
    hook(uri ? uri : "",
         event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

void GtkRuntime::handle_title_changed(const std::string& label) {
    auto* record = view(label);
    if (!record || !record->hooks.on_title_changed)
        return;
    const char* title = webkit_web_view_get_title(record->view);
    auto hook = record->hooks.on_title_changed;
    hook(title ? title : "");
}

void GtkRuntime::handle_user_press(const std::string& label) {
    if (auto* record = view(label))
        ++record->user_presses;
}

bool GtkRuntime::handle_new_window(const std::string& label, WebKitNavigationAction* action) {
    auto* record = view(label);
    if (!record || !record->hooks.on_new_window)
        return false;
    // The engine marks every request a click handler makes as gestured, however many there
    // are: only the first since the latest press reaches the hook.
    if (!webkit_navigation_action_is_user_gesture(action) ||
        record->press_that_opened == record->user_presses)
        return false;
    record->press_that_opened = record->user_presses;
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto hook = record->hooks.on_new_window;
    return hook(uri ? uri : "");
}

void GtkRuntime::handle_view_close(const std::string& label) {
    auto* record = view(label);
    if (!record)
        return;
    if (auto hook = record->hooks.on_close_requested) {
        // Its owner closes it, after the engine's signal is over.
        (void)post_idle(std::move(hook));
        return;
    }
    if (record->child) {
        gtk_widget_destroy(GTK_WIDGET(record->view));
    } else if (auto* owner = window(record->window_label)) {
        gtk_window_close(owner->window);
    }
}

// A crashed page comes back by itself once; a page that crashes again before it has loaded
// stays blank until reloaded by hand. The view stays in the registry either way.
void GtkRuntime::handle_web_process_terminated(const std::string& label,
                                               WebKitWebProcessTerminationReason reason) {
    auto* record = view(label);
    if (!record || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || record->reloading_after_crash)
        return;
    record->reloading_after_crash = true;
    webkit_web_view_reload(record->view);
}

void GtkRuntime::handle_button_press(const std::string& label, GdkEventButton* event) {
    auto* record = view(label);
    auto* owner = record ? window(record->window_label) : nullptr;
    if (!owner)
        return;
    owner->press_time = event->time;
    owner->press_x_root = static_cast<int>(event->x_root);
    owner->press_y_root = static_cast<int>(event->y_root);
}

void GtkRuntime::handle_view_destroyed(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end())
        return;
    bool child = it->second.child;
    views_.erase(it);
    if (child && listener_)
        listener_->on_webview_closed(label);
}

bool GtkRuntime::handle_delete_event(const std::string& label) {
    return listener_ && listener_->on_window_close_requested(label);
}

void GtkRuntime::handle_window_destroyed(const std::string& label) {
    if (!windows_.erase(label))
        return;
    if (listener_)
        listener_->on_window_destroyed(label);
}

void GtkRuntime::handle_size_allocate(const std::string& label, GtkAllocation* allocation) {
    auto* record = window(label);
    if (!record)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    PhysicalSize size{static_cast<std::uint32_t>(allocation->width * scale),
                      static_cast<std::uint32_t>(allocation->height * scale)};
    if (!record->allocations.changes_size(size))
        return;
    // Handlers move and resize child views; that must wait until this allocation is over,
    // or GTK drops the new sizes.
    (void)post_idle([this, label, size] {
        if (listener_ && window(label))
            listener_->on_window_resized(label, size);
    });
}

void GtkRuntime::handle_focus(const std::string& label, bool focused) {
    if (listener_)
        listener_->on_window_focus(label, focused);
}

// --- the loop ---

struct PostedTask {
    std::function<void()> task;
};

Result<void> GtkRuntime::post(std::function<void()> task) {
    auto* posted = new PostedTask{std::move(task)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<PostedTask*>(data)->task();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<PostedTask*>(data); });
    return {};
}

Result<void> GtkRuntime::post_idle(std::function<void()> task) {
    auto* posted = new PostedTask{std::move(task)};
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            static_cast<PostedTask*>(data)->task();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<PostedTask*>(data); });
    return {};
}

int GtkRuntime::run() {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkRuntime*>(data);
            if (self->listener_)
                self->listener_->on_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_);
    return exit_code_;
}

void GtkRuntime::quit(int exit_code) {
    exit_code_ = exit_code;
    g_main_loop_quit(loop_);
}

} // namespace

std::unique_ptr<Runtime> make_runtime() {
    return std::make_unique<GtkRuntime>();
}

} // namespace framework::gtk
