// The application core: window and web-view creation, events, the lifecycle and the window
// events the runtime reports. The bridge's side of it is in bridge/ipc.cpp.
#include "app/app_core.hpp"

#include "app/restart.hpp"
#include "bridge/page_scripts.hpp"
#include "support/random_token.hpp"

#include "framework/support/file_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace framework {

namespace {

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains from is not replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// The command line and executable path are read once here for later restarts. An unknown
// executable is left empty, and restart_now then runs /proc/self/exe.
AppCore::AppCore(Context context, std::unique_ptr<Runtime> runtime, Plugins plugins, AppHooks hooks)
    : context_(std::move(context)), runtime_(std::move(runtime)), plugins_(std::move(plugins)),
      hooks_(std::move(hooks)), argv_(own_command_line()),
      executable_(own_executable().value_or(std::filesystem::path())) {}

AppCore::~AppCore() = default;

// Both the registry entry and the listeners its page registered are removed, so events no longer
// target the view.
void AppCore::forget_webview(const std::string& label) {
    registry_.forget_webview(label);
    events_.clear_page_listeners(label);
}

WebviewSpec AppCore::make_webview_spec(const std::string& label, const std::string& url,
                                       bool accept_first_mouse, WebviewHooks hooks) {
    WebviewSpec spec;
    spec.label = label;
    spec.url = url;
    spec.accept_first_mouse = accept_first_mouse;
    // Listeners belong to a document: a new page starts without any.
    auto weak = weak_from_this();
    auto page_load = std::move(hooks.on_page_load);
    // The wrapper holds the core weakly, so it never keeps the core alive; once the core is gone,
    // it only calls the application's hook. On each Started load the view's listeners are cleared
    // before the application's own hook, if any, sees the event. Other load events pass straight
    // through.
    hooks.on_page_load = [weak, label, page_load](const std::string& page_url, PageLoadEvent e) {
        if (e == PageLoadEvent::Started)
            if (auto core = weak.lock())
                core->events_.clear_page_listeners(label);
        if (page_load)
            page_load(page_url, e);
    };
    spec.hooks = std::move(hooks);

    // Each view gets its own random secret. The secret is written into the bridge script together
    // with the pending-call bound, and it is recorded with the label in the registry before the
    // runtime creates the view.
    std::string secret = random_hex_token();
    spec.init_scripts.push_back(
        replace_all(replace_all(std::string(page_scripts::bridge_js), "@@IPC_SECRET@@", secret),
                    "@@MAX_PENDING_CALLS@@", std::to_string(MAX_PENDING_CALLS_PER_VIEW)));
    // Scripts are injected in this order: the bridge, each plugin's page scripts, then the
    // drag-region script.
    for (auto& script : plugins_.page_scripts())
        spec.init_scripts.push_back(std::move(script));
    spec.init_scripts.emplace_back(page_scripts::drag_region_js);

    registry_.add_webview(label, std::move(secret));
    return spec;
}

Result<void> AppCore::create_window(const WindowBuilder& builder) {
    if (!runtime_->is_main_thread())
        return fail("windows can only be created on the main thread");
    if (registry_.label_taken(builder.label))
        return fail("a window with label `" + builder.label + "` already exists");
    WindowSpec spec;
    spec.label = builder.label;
    spec.title = builder.title;
    spec.inner_size = builder.inner_size;
    spec.visible = builder.visible;
    spec.decorations = builder.decorations;
    spec.title_bar_overlay = builder.title_bar_overlay;
    spec.hidden_title = builder.hidden_title;
    std::string url = builder.url;
    // A URL without a scheme is taken as a path under APP_ORIGIN, so both "about" and "/about"
    // become APP_ORIGIN + "/about".
    if (url.find("://") == std::string::npos)
        url = std::string(APP_ORIGIN) + "/" + (url.starts_with('/') ? url.substr(1) : url);
    // The window's main webview shares the window's label and is placed in that window.
    spec.webview = make_webview_spec(builder.label, url, builder.accept_first_mouse, {});
    registry_.add_window(builder.label);
    registry_.place_webview(builder.label, builder.label);
    auto created = runtime_->create_window(spec);
    // On failure, the window registered just above is forgotten again, so its label can be reused.
    if (!created)
        (void)registry_.forget_window(builder.label);
    return created;
}

Result<void> AppCore::add_child_webview(const std::string& window_label, WebviewBuilder builder,
                                        LogicalPosition position, LogicalSize size) {
    if (!runtime_->is_main_thread())
        return fail("web views can only be created on the main thread");
    if (!registry_.has_window(window_label))
        return fail("window not found");
    // Webview labels are checked through their window, so a label unknown to every window counts
    // as free.
    if (registry_.window_of_webview(builder.label))
        return fail("a webview with label `" + builder.label + "` already exists");
    auto spec = make_webview_spec(builder.label, builder.url, builder.accept_first_mouse,
                                  std::move(builder.hooks));
    spec.position = position;
    spec.size = size;
    registry_.place_webview(builder.label, window_label);
    auto created = runtime_->create_child_webview(window_label, spec);
    // A failed creation drops the registration that make_webview_spec and place_webview made.
    if (!created)
        forget_webview(builder.label);
    return created;
}

// Off the UI thread, fn's own result is discarded, and the returned value only says whether the
// task was posted.
Result<void> AppCore::run_on_main_thread(std::function<Result<void>()> fn) {
    if (runtime_->is_main_thread())
        return fn();
    return runtime_->run_on_main_thread([fn = std::move(fn)] { (void)fn(); });
}

// --- events ---

Result<void> AppCore::emit(const std::string& event, const Json& payload) {
    return deliver(events_.emit(event, payload));
}

Result<void> AppCore::emit_to(const std::string& webview_label, const std::string& event,
                              const Json& payload) {
    return deliver(events_.emit_to(webview_label, event, payload));
}

// When there is nothing to deliver, nothing is posted. Otherwise all scripts run in one UI-thread
// task that keeps the core alive, and a failed eval for one view does not stop the rest.
Result<void> AppCore::deliver(std::vector<PageDispatch> dispatches) {
    if (dispatches.empty())
        return {};
    auto self = shared_from_this();
    return run_on_main_thread([self, dispatches = std::move(dispatches)]() -> Result<void> {
        for (const auto& dispatch : dispatches)
            (void)self->runtime_->webview_eval(dispatch.webview_label, dispatch.script, nullptr);
        return {};
    });
}

// --- lifecycle ---

int AppCore::run(RunEventHandler handler) {
    reap_children_of_earlier_image(); // before any view starts the engine's helpers
    run_handler_ = std::move(handler);
    runtime_->set_listener(this);
    // Blocks in the runtime's event loop until finish_exit calls quit. The loop's exit code is
    // then passed on in the Exit event.
    int code = runtime_->run();
    if (run_handler_) {
        RunEvent exit_event;
        exit_event.kind = RunEvent::Kind::Exit;
        exit_event.exit_code = code;
        run_handler_(handle(), exit_event);
    }
    // restart_now does not return, so the line after it runs only when no restart is pending.
    if (restarting_)
        restart_now(); // runs the extensions' exit hooks first
    plugins_.on_exit(handle());
    return code;
}

void AppCore::on_ready() {
    // Later ready reports do nothing, so setup, the Ready event and the plugins' ready hooks each
    // run once, in that order.
    if (ready_)
        return;
    ready_ = true;
    if (hooks_.setup) {
        auto result = hooks_.setup(handle());
        // A failed setup ends the process through abort_start_up, with status 101.
        if (!result)
            abort_start_up("error while running the application: setup failed: " + result.error());
    }
    if (run_handler_) {
        RunEvent ready;
        ready.kind = RunEvent::Kind::Ready;
        run_handler_(handle(), ready);
    }
    plugins_.on_ready(handle());
}

void AppCore::request_exit(std::optional<int> code) {
    // Off the UI thread, the request reposts itself there and returns at once.
    if (!runtime_->is_main_thread()) {
        auto self = shared_from_this();
        (void)runtime_->run_on_main_thread([self, code] { self->request_exit(code); });
        return;
    }
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_code = code;
    // The flag is shared, so a handler can set it through its copy of the event; when it is set,
    // the exit is abandoned. A missing code means status 0.
    event.exit_prevented_ = std::make_shared<bool>(false);
    if (run_handler_)
        run_handler_(handle(), event);
    if (*event.exit_prevented_)
        return;
    finish_exit(code.value_or(0));
}

void AppCore::request_restart() {
    if (!runtime_->is_main_thread()) {
        auto self = shared_from_this();
        (void)runtime_->run_on_main_thread([self] { self->request_restart(); });
        return;
    }
    RunEvent event;
    event.kind = RunEvent::Kind::RestartRequested;
    // The flag is not read afterwards, so handlers are told of the restart but cannot stop it.
    event.exit_prevented_ = std::make_shared<bool>(false);
    if (run_handler_)
        run_handler_(handle(), event);
    // A restart requested while an exit is already under way leaves that exit a plain one, and
    // finish_exit below then does nothing.
    if (!exiting_)
        restarting_ = true;
    finish_exit(0);
}

void AppCore::finish_exit(int code) {
    // Only the first call quits the runtime; later exit and restart requests stop here.
    if (exiting_)
        return;
    exiting_ = true;
    runtime_->quit(code);
}

void AppCore::restart_now() {
    restarting_ = true; // the exit hooks tell a restart from an exit by it
    plugins_.on_exit(handle());
    // The new image starts as a fresh launch would, with only what it is handed on purpose.
    close_on_exec_except(kept_across_restart_);
    // execv needs writable, null-terminated char* arguments. The argv copy provides that storage,
    // and a final nullptr ends the list.
    std::vector<std::string> owned = argv_;
    std::vector<char*> args;
    for (auto& arg : owned)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // Every stdio buffer is flushed here because exec discards them.
    std::fflush(nullptr);
    ::execv(executable_.empty() ? "/proc/self/exe" : executable_.c_str(), args.data());
    std::_Exit(127); // exec failed: end rather than run on half torn down, never as a success
}

// --- window events ---

void AppCore::dispatch_window_event(const std::string& label, const WindowEvent& event) {
    Window window(shared_from_this(), label);
    // Handlers given to the builder run first, then those registered for this window, each with
    // the same event.
    for (const auto& handler : hooks_.window_handlers)
        handler(window, event);
    for (const auto& handler : registry_.window_handlers(label))
        handler(window, event);
}

void AppCore::on_window_resized(const std::string& window_label, PhysicalSize size) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    dispatch_window_event(window_label, event);
}

void AppCore::on_window_focus(const std::string& window_label, bool focused) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = focused;
    dispatch_window_event(window_label, event);
}

bool AppCore::on_window_close_requested(const std::string& window_label) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    // Starts unprevented, and any handler may set it through its shared copy. The result tells the
    // runtime whether to keep the window open.
    event.close_prevented_ = std::make_shared<bool>(false);
    dispatch_window_event(window_label, event);
    return *event.close_prevented_;
}

void AppCore::on_window_destroyed(const std::string& window_label) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    // Handlers see the Destroyed event before the window and its views are forgotten, so
    // per-window handlers are still found.
    dispatch_window_event(window_label, event);
    // forget_window returns the labels of the views it dropped, and their page listeners are
    // cleared with them.
    for (const auto& label : registry_.forget_window(window_label))
        events_.clear_page_listeners(label);
    // Losing the last window requests an exit with no code, which the run handler may still
    // prevent.
    if (registry_.window_labels().empty())
        request_exit(std::nullopt);
}

void AppCore::on_webview_closed(const std::string& webview_label) {
    forget_webview(webview_label);
}

} // namespace framework
