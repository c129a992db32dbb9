// The application core behind every handle; private to the framework and its tests. It joins
// the parts that each own one concern: the registry of windows and views, managed state, the
// event bus, the extensions and the worker pool, and it carries the bridge and the lifecycle.
#pragma once

#include "app/managed_state.hpp"
#include "app/plugins.hpp"
#include "app/registry.hpp"
#include "app/worker_pool.hpp"
#include "bridge/event_bus.hpp"
#include "framework/app.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace framework {

// What the builder hands the core: the application's own code.
struct AppHooks {
    SetupHook setup;
    std::vector<WindowEventHandler> window_handlers;
    CommandHandler command_handler;
    std::vector<std::string> native_events; // globs of the names pages may not emit
};

// The calls of each web view that wait for their answer, bounded per view.
class PendingCalls {
  public:
    // Counts a new call of the view; false when the view holds MAX_PENDING_CALLS_PER_VIEW.
    bool admit(const std::string& webview_label);
    void answered(const std::string& webview_label);

  private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

class AppCore : public RuntimeListener, public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(Context context, std::unique_ptr<Runtime> runtime, Plugins plugins, AppHooks hooks);
    ~AppCore() override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    // The core behind a handle, for the framework's own code and its tests.
    static std::shared_ptr<AppCore> of(const AppHandle& app) { return app.core_; }

    const Context& context() const { return context_; }
    Runtime& runtime() { return *runtime_; }
    Registry& registry() { return registry_; }
    EventBus& events() { return events_; }
    Plugins& plugins() { return plugins_; }
    // The executable's path at start; a restart runs what is there then (an update may have
    // replaced it), not the running image.
    const std::filesystem::path& executable() const { return executable_; }
    // The command line the process was started with; a restart passes it on.
    const std::vector<std::string>& argv() const { return argv_; }

    // Tests drive the lifecycle without an event loop by setting these directly.
    void set_command_handler(CommandHandler handler) {
        hooks_.command_handler = std::move(handler);
    }
    void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }

    // Managed state.
    bool manage(std::type_index type, std::shared_ptr<void> value) {
        return state_.manage(type, std::move(value));
    }
    std::shared_ptr<void> state(std::type_index type) const { return state_.get(type); }

    // Window and web-view creation (UI thread).
    Result<void> create_window(const WindowBuilder& builder);
    Result<void> add_child_webview(const std::string& window_label, WebviewBuilder builder,
                                   LogicalPosition position, LogicalSize size);
    // Forgets a closed web view and its page's listeners.
    void forget_webview(const std::string& label);

    // Runs fn on the UI thread; from another thread the request is posted and reported done.
    Result<void> run_on_main_thread(std::function<Result<void>()> fn);
    // Runs a query on the UI thread and waits for its answer.
    template <class T> Result<T> run_on_main_thread_and_wait(std::function<Result<T>()> fn);
    // Runs a task on the worker pool.
    void spawn(std::function<void()> task) { workers_.spawn(std::move(task)); }

    // Events to pages and native listeners.
    Result<void> emit(const std::string& event, const Json& payload);
    Result<void> emit_to(const std::string& webview_label, const std::string& event,
                         const Json& payload);

    // Numbers the generated tray icon ids.
    std::uint64_t next_tray_icon_number() { return ++tray_icons_built_; }

    // Lifecycle.
    void request_exit(std::optional<int> code);
    // Ends the event loop and relaunches the process; never prevented.
    void request_restart();
    bool restart_requested() const { return restarting_; }
    // A descriptor the new image of a restart is to receive; every other one closes at the exec.
    void keep_across_restart(int descriptor) { kept_across_restart_.push_back(descriptor); }
    [[noreturn]] void restart_now();
    int run(RunEventHandler handler);

    // RuntimeListener
    void on_ready() override;
    void on_window_resized(const std::string& window_label, PhysicalSize size) override;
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
    Result<void> deliver(std::vector<PageDispatch> dispatches);
    void serve_framework_command(Invoke& invoke);
    void serve_event_command(Invoke& invoke, const std::string& action);
    void finish_exit(int code);

    const Context context_;
    std::unique_ptr<Runtime> runtime_;
    Plugins plugins_;
    AppHooks hooks_;
    RunEventHandler run_handler_;
    Registry registry_;
    ManagedState state_;
    EventBus events_;
    PendingCalls pending_calls_;
    WorkerPool workers_;
    const std::vector<std::string> argv_; // as the process was started, for restarts
    const std::filesystem::path executable_;
    std::vector<int> kept_across_restart_;
    std::atomic<std::uint64_t> tray_icons_built_{0};

    bool ready_ = false;
    bool exiting_ = false;
    bool restarting_ = false;
};

template <class T> Result<T> AppCore::run_on_main_thread_and_wait(std::function<Result<T>()> fn) {
    if (runtime_->is_main_thread())
        return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto posted =
        runtime_->run_on_main_thread([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (!posted)
        return fail(posted.error());
    return future.get();
}

} // namespace framework
