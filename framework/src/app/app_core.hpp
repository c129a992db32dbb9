// The application core behind every handle; private to the framework and its tests.
#pragma once

#include "framework/app.hpp"
#include "app/worker_pool.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace framework {

// The application behind every handle: registries, state, bridge and event delivery.
class AppCore : public RuntimeListener, public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(Context context, std::unique_ptr<Runtime> runtime);
    ~AppCore() override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    // The core behind a handle, for the framework's own code and its tests.
    static std::shared_ptr<AppCore> of(const AppHandle& app) { return app.core_; }

    Context context;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup;
    std::vector<WindowEventHandler> window_handlers;
    CommandHandler command_handler;
    RunEventHandler run_handler;
    WorkerPool workers;
    std::vector<std::string> argv; // as the process was started, for restarts
    // The executable's path at start; a restart runs what is there then (an update may have
    // replaced it), not the running image.
    std::filesystem::path executable;
    // Numbers the generated tray icon ids.
    std::atomic<std::uint64_t> tray_icons_built{0};

    // Registries; any thread may read them.
    struct WebviewRecord {
        std::string window_label;
        std::string secret; // proves a bridge call comes from the top frame
    };
    struct WindowRecord {
        std::vector<WindowEventHandler> handlers;
    };
    bool has_window(const std::string& label) const;
    std::optional<std::string> window_of_webview(const std::string& label) const;
    std::vector<std::string> webview_labels() const;
    std::vector<std::string> window_labels() const;
    void forget_webview(const std::string& label);

    // Managed state.
    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

    // Window and web-view creation (UI thread).
    Result<void> create_window(const WindowBuilder& builder);
    Result<void> add_child_webview(const std::string& window_label, WebviewBuilder builder,
                                   LogicalPosition position, LogicalSize size);
    void add_window_handler(const std::string& label, WindowEventHandler handler);

    // Runs fn on the UI thread; from another thread the request is posted and reported done.
    Result<void> run_on_main_thread(std::function<Result<void>()> fn);
    // Runs a query on the UI thread and waits for its answer.
    template <class T> Result<T> run_on_main_thread_and_wait(std::function<Result<T>()> fn);

    Result<void> emit(const std::string& event, const Json& payload);
    // To the listeners of one web view's page only.
    Result<void> emit_to(const std::string& webview_label, const std::string& event,
                         const Json& payload);
    // A page's listener: its callback id in that page; returns the listener's id.
    std::uint64_t add_page_listener(const std::string& event, const std::string& webview_label,
                                    std::uint64_t handler);
    void remove_page_listener(std::uint64_t id, const std::string& webview_label);
    std::uint64_t listen_native(const std::string& event, std::function<void(const Json&)> handler);
    void unlisten_native(std::uint64_t id);

    void request_exit(std::optional<int> code);
    // Ends the event loop and relaunches the process; never prevented.
    void request_restart();
    bool restart_requested() const { return restarting_; }
    void restart_now();
    int run(RunEventHandler handler);

    // RuntimeListener
    void on_ready() override;
    void on_window_resized(const std::string& window_label, PhysicalSize size) override;
    void on_window_moved(const std::string& window_label) override;
    void on_window_focus(const std::string& window_label, bool focused) override;
    bool on_window_close_requested(const std::string& window_label) override;
    void on_window_destroyed(const std::string& window_label) override;
    void on_webview_closed(const std::string& webview_label) override;
    void on_ipc_message(const std::string& webview_label, const std::string& page_url,
                        const std::string& body, IpcReply reply) override;

  private:
    WebviewSpec make_webview_spec(const std::string& label, const std::string& url,
                                  bool accept_first_mouse, WebviewHooks hooks);
    void dispatch_window_event(const std::string& label, const WindowEvent& event);
    void serve_framework_command(Invoke& invoke);
    void serve_event_command(Invoke& invoke, const std::string& action);
    void clear_page_listeners(const std::string& webview_label);
    void finish_exit(int code);

    mutable std::mutex registry_mutex_;
    std::map<std::string, WindowRecord> windows_;
    std::map<std::string, WebviewRecord> webviews_;

    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

    struct PageListener {
        std::uint64_t id;
        std::string event;
        std::string webview_label;
        std::uint64_t handler; // the page's callback id
    };
    Result<void> deliver(std::vector<PageListener> listeners, const std::string& event,
                         const Json& payload);
    struct NativeListener {
        std::uint64_t id;
        std::string event;
        std::function<void(const Json&)> handler;
    };
    mutable std::mutex listeners_mutex_;
    std::vector<PageListener> page_listeners_;
    std::vector<NativeListener> native_listeners_;
    std::uint64_t next_listener_id_ = 1;

    bool ready_ = false;
    bool exiting_ = false;
    bool restarting_ = false;
};

template <class T> Result<T> AppCore::run_on_main_thread_and_wait(std::function<Result<T>()> fn) {
    if (runtime->is_main_thread())
        return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto posted =
        runtime->run_on_main_thread([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (!posted)
        return fail(posted.error());
    return future.get();
}

} // namespace framework
