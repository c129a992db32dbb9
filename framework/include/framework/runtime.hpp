// The one seam between the framework and a windowing system, and the events it reports back.
#pragma once

#include "framework/assets.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/support/semver.hpp"
#include "framework/tray.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class PageLoadEvent { Started, Finished };

// Callbacks a web view reports to; all run on the UI thread.
struct WebviewHooks {
    std::function<void(const std::string& title)> on_title_changed;
    std::function<void(const std::string& url, PageLoadEvent event)> on_page_load;
    // Answer true to let the engine open a native window; false refuses it.
    std::function<bool(const std::string& url)> on_new_window;
    // The page asked to close its view (window.close()). When set, the view stays until its
    // owner closes it; when unset, the view closes itself.
    std::function<void()> on_close_requested;
    // A script evaluated in the view's isolated world called hostSignal().
    std::function<void()> on_isolated_signal;
};

struct WebviewSpec {
    std::string label;
    std::string url; // absolute: the app origin or a remote page
    LogicalPosition position;
    LogicalSize size;
    bool accept_first_mouse = false;
    WebviewHooks hooks;
    // Added by the framework at document start in the top frame, in this order.
    std::vector<std::string> init_scripts;
};

struct WindowSpec {
    std::string label;
    std::string title;
    LogicalSize inner_size{800, 600};
    bool visible = true;
    bool decorations = true;
    // The content reaches under a title bar that shows no title. On Linux the window then has
    // no title bar of its own: GTK draws its frame, and the page's drag regions move it.
    bool title_bar_overlay = false;
    bool hidden_title = false; // macOS
    WebviewSpec webview;       // the window's own web view, filling its content area
};

enum class WindowRequest {
    Show,
    Hide,
    Minimize,
    Unminimize,
    Maximize,
    Unmaximize,
    ToggleMaximize,
    Focus,
    Close,
    StartDragging,
};

// GoBack and GoForward step through the engine's own history, which no page script can change.
enum class WebviewRequest { Show, Hide, Focus, Close, Reload, GoBack, GoForward };

// What the framework's page commands may ask of a window. Positions and sizes are physical
// pixels ({"x","y"}, {"width","height"}); a monitor is {"name","position","size","workArea",
// "scaleFactor"}.
enum class WindowQuery {
    InnerPosition,
    OuterPosition,
    OuterSize,
    CurrentMonitor,
    PrimaryMonitor,
    AvailableMonitors,
    CursorPosition,
    Fullscreen,
    Minimized,
    Focused,
    Decorated,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Enabled,
    AlwaysOnTop,
    Title,
    Theme, // "light" or "dark"
};

enum class WebviewQuery { Position, Size };

// A status-area icon with its menu. The hooks run on the UI thread.
struct TraySpec {
    std::string id;
    std::string title; // the product name
    Image icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent& event)> on_icon_event;
};

// Answers a page's command call exactly once, with the JSON text of the answer envelope.
using IpcReply = std::function<void(std::string envelope_json)>;

// What a runtime reports to the framework core. Every method runs on the UI thread.
class RuntimeListener {
  public:
    virtual ~RuntimeListener() = default;
    virtual void on_ready() = 0;
    virtual void on_window_resized(const std::string& window_label, PhysicalSize size) = 0;
    virtual void on_window_focus(const std::string& window_label, bool focused) = 0;
    // Answer true to keep the window open.
    virtual bool on_window_close_requested(const std::string& window_label) = 0;
    virtual void on_window_destroyed(const std::string& window_label) = 0;
    virtual void on_webview_closed(const std::string& webview_label) = 0;
    // A message from a page's command bridge, with the page URL as the engine knows it.
    virtual void on_ipc_message(const std::string& webview_label, const std::string& page_url,
                                const std::string& body, IpcReply reply) = 0;
};

// The one seam between the framework and a windowing system.
class Runtime {
  public:
    virtual ~Runtime() = default;

    virtual void set_listener(RuntimeListener* listener) = 0;
    // Served on the local app origin for the life of the runtime.
    virtual void set_assets(const EmbeddedAssets* assets) = 0;
    // Where cookies and storage of every web view live.
    virtual void set_data_directories(std::string data_dir, std::string cache_dir) = 0;
    // The application's version, for a runtime that reports it (the automation session).
    virtual void set_application_version(const SemVer& version) { (void)version; }

    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual Result<void> create_child_webview(const std::string& window_label,
                                              const WebviewSpec& spec) = 0;

    virtual Result<void> window_request(const std::string& label, WindowRequest request) = 0;
    virtual Result<PhysicalSize> window_inner_size(const std::string& label) = 0;
    virtual Result<double> window_scale_factor(const std::string& label) = 0;
    virtual Result<bool> window_is_maximized(const std::string& label) = 0;
    virtual Result<bool> window_is_visible(const std::string& label) = 0;

    // For the framework's page commands: window and web-view queries, the developer tools, the
    // monitor under a physical point (null when none), and showing a file in its folder.
    virtual Result<Json> window_query(const std::string& label, WindowQuery query) = 0;
    virtual Result<Json> monitor_from_point(double x, double y) = 0;
    virtual Result<Json> webview_query(const std::string& label, WebviewQuery query) = 0;
    virtual Result<void> webview_toggle_devtools(const std::string& label) = 0;
    virtual Result<void> reveal_item(const std::string& path) = 0;

    virtual Result<void> webview_request(const std::string& label, WebviewRequest request) = 0;
    virtual Result<void> webview_set_position(const std::string& label, LogicalPosition p) = 0;
    virtual Result<void> webview_set_size(const std::string& label, LogicalSize size) = 0;
    virtual Result<void> webview_navigate(const std::string& label, const std::string& url) = 0;
    virtual Result<std::string> webview_url(const std::string& label) = 0;
    // The callback, when given, receives the completion value as JSON text
    // ("" when the script gave no value or failed).
    virtual Result<void> webview_eval(const std::string& label, const std::string& script,
                                      std::function<void(std::string)> on_result) = 0;
    // Evaluates in the view's isolated world (see Webview::eval_isolated), without a result.
    virtual Result<void> webview_eval_isolated(const std::string& label,
                                               const std::string& script) = 0;

    virtual Result<void> open_url(const std::string& url) = 0;

    // UI thread; the icon lives as long as the runtime.
    virtual Result<void> create_tray_icon(const TraySpec& spec) = 0;
    // UI thread: whether a status area on the desktop shows the tray icon now.
    virtual bool tray_icon_shown() const = 0;

    // Runs the task on the UI thread; at once when already there.
    virtual Result<void> run_on_main_thread(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;

    // Runs the event loop until quit(); returns the exit code given to quit().
    virtual int run() = 0;
    virtual void quit(int exit_code) = 0;
};

} // namespace framework
