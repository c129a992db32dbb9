// The application: its handle, extensions, run events and the builder that starts it.
#pragma once

#include "framework/context.hpp"
#include "framework/ipc.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace framework {

struct RunEvent {
    // A restart asked for from another thread is a request of its own kind, which no handler
    // can prevent; no exit code stands for it.
    enum class Kind { Ready, ExitRequested, RestartRequested, Exit };
    Kind kind = Kind::Ready;
    std::optional<int> exit_code; // ExitRequested: the code asked for, if any

    // ExitRequested only; has no effect on any other kind.
    void prevent_exit() const {
        if (exit_prevented_ && kind == Kind::ExitRequested)
            *exit_prevented_ = true;
    }
    std::shared_ptr<bool> exit_prevented_;
};

struct WindowBuilder {
    std::string label;
    std::string title;
    LogicalSize inner_size{800, 600};
    bool visible = true;
    bool decorations = true;
    bool title_bar_overlay = false; // see WindowSpec
    bool hidden_title = false;      // macOS
    // The window's own web view: an app-origin path ("index.html") or an absolute URL.
    std::string url = "index.html";
    bool accept_first_mouse = false;
};

// A cheap, copyable handle to the running application; any thread may use it.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const Context& context() const;
    // The context's default window icon; nothing when it has none.
    std::optional<Image> default_window_icon() const;

    // Creates a window with its own web view (same label). UI thread only.
    Result<Window> create_window(const WindowBuilder& builder) const;
    std::optional<Window> get_window(const std::string& label) const;
    std::optional<Webview> get_webview(const std::string& label) const;

    // Managed state: registered once per type, looked up on every use.
    template <class T> bool manage(T value) const {
        return manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    template <class T> std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
    }

    // Sends a named event with a JSON payload to every web view that listens for it.
    Result<void> emit(const std::string& event, const Json& payload) const;
    // Native listeners, called on the emitting thread; returns an id for unlisten.
    std::uint64_t listen(const std::string& event, std::function<void(const Json&)> handler) const;
    void unlisten(std::uint64_t id) const;

    // Runs the task on the UI thread, at once when the caller is already there.
    Result<void> run_on_main_thread(std::function<void()> task) const;
    bool on_main_thread() const;
    // Runs a task on the framework's worker pool.
    void spawn(std::function<void()> task) const;

    // Asks the event loop to end; the run-event handler may prevent it.
    void exit(int exit_code) const;
    // Ends and starts the executable again; never prevented.
    void restart() const;

    // Opens a URL with the desktop's default handler.
    Result<void> open_url(const std::string& url) const;

    // Whether a status area on the desktop shows the application's tray icon now: never without
    // a session bus, nor while no status-area host runs there.
    bool tray_icon_shown() const;

  private:
    friend class AppCore; // AppCore::of
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::shared_ptr<AppCore> core_;
};

// A framework extension: page scripts, commands under "<name>:", and lifecycle hooks.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called while the application is built, in registration order.
    virtual Result<void> initialize(const AppHandle& app, const Json* config) {
        (void)app;
        (void)config;
        return {};
    }
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Serves "<name>:<command>"; answers false for a command it does not know.
    virtual bool handle(const AppHandle& app, Invoke& invoke) {
        (void)app;
        (void)invoke;
        return false;
    }
    // Once the setup hook has succeeded and the application runs.
    virtual void on_ready(const AppHandle& app) { (void)app; }
    // When the event loop has ended, before the process exits or restarts.
    virtual void on_exit(const AppHandle& app) { (void)app; }
};

using SetupHook = std::function<Result<void>(const AppHandle& app)>;

// Ends the process when start-up cannot go on: the message as one line on standard error, then
// exit status 101.
[[noreturn]] void abort_start_up(const std::string& message);
using RunEventHandler = std::function<void(const AppHandle& app, const RunEvent& event)>;
using RuntimeFactory = std::function<Result<std::unique_ptr<Runtime>>()>;

class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop; returns the exit code.
    int run(RunEventHandler handler);

  private:
    std::shared_ptr<AppCore> core_;
};

class Builder {
  public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);
    // Names of the events only native code sends, as globs ("tab:*"): a page that emits one
    // is refused, so a page listening to them hears the application and nobody else.
    Builder& native_events(std::vector<std::string> patterns);
    // Creates the runtime and event loop and initialises the extensions in order.
    Result<App> build(Context context, std::unique_ptr<Runtime> runtime);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    std::vector<WindowEventHandler> window_handlers_;
    CommandHandler command_handler_;
    std::vector<std::string> native_events_;
};

} // namespace framework
