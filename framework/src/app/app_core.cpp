// The application core: registries, managed state, the command bridge and event delivery.
#include "app/app_core.hpp"

#include "bridge/page_scripts.hpp"

#include "framework/support/file_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace framework {

namespace {

std::string random_secret() {
    std::random_device device;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 32; ++i)
        secret.push_back(DIGITS[device() % 16]);
    return secret;
}

std::filesystem::path own_executable() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

AppCore::AppCore(Context context_, std::unique_ptr<Runtime> runtime_)
    : context(std::move(context_)), runtime(std::move(runtime_)), argv(own_command_line()),
      executable(own_executable()) {}

AppCore::~AppCore() = default;

bool AppCore::has_window(const std::string& label) const {
    std::lock_guard lock(registry_mutex_);
    return windows_.contains(label);
}

std::optional<std::string> AppCore::window_of_webview(const std::string& label) const {
    std::lock_guard lock(registry_mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return std::nullopt;
    return it->second.window_label;
}

std::vector<std::string> AppCore::webview_labels() const {
    std::lock_guard lock(registry_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, record] : webviews_)
        labels.push_back(label);
    return labels;
}

std::vector<std::string> AppCore::window_labels() const {
    std::lock_guard lock(registry_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, record] : windows_)
        labels.push_back(label);
    return labels;
}

void AppCore::forget_webview(const std::string& label) {
    {
        std::lock_guard lock(registry_mutex_);
        webviews_.erase(label);
    }
    clear_page_listeners(label);
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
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
    hooks.on_page_load = [weak, label, page_load](const std::string& page_url, PageLoadEvent e) {
        if (e == PageLoadEvent::Started)
            if (auto core = weak.lock())
                core->clear_page_listeners(label);
        if (page_load)
            page_load(page_url, e);
    };
    spec.hooks = std::move(hooks);

    std::string secret = random_secret();
    spec.init_scripts.push_back(
        replace_all(std::string(page_scripts::bridge_js), "@@IPC_SECRET@@", secret));
    for (const auto& plugin : plugins)
        for (auto& script : plugin->page_scripts())
            spec.init_scripts.push_back(std::move(script));
    spec.init_scripts.emplace_back(page_scripts::drag_region_js);

    std::lock_guard lock(registry_mutex_);
    webviews_[label] = WebviewRecord{"", secret};
    return spec;
}

Result<void> AppCore::create_window(const WindowBuilder& builder) {
    if (!runtime->is_main_thread())
        return fail("windows can only be created on the main thread");
    {
        std::lock_guard lock(registry_mutex_);
        if (windows_.contains(builder.label) || webviews_.contains(builder.label))
            return fail("a window with label `" + builder.label + "` already exists");
    }
    WindowSpec spec;
    spec.label = builder.label;
    spec.title = builder.title;
    spec.inner_size = builder.inner_size;
    spec.visible = builder.visible;
    spec.decorations = builder.decorations;
    spec.title_bar_overlay = builder.title_bar_overlay;
    spec.hidden_title = builder.hidden_title;
    std::string url = builder.url;
    if (url.find("://") == std::string::npos)
        url = std::string(APP_ORIGIN) + "/" + (url.starts_with('/') ? url.substr(1) : url);
    spec.webview = make_webview_spec(builder.label, url, builder.accept_first_mouse, {});
    {
        std::lock_guard lock(registry_mutex_);
        windows_[builder.label] = WindowRecord{};
        webviews_[builder.label].window_label = builder.label;
    }
    auto created = runtime->create_window(spec);
    if (!created) {
        std::lock_guard lock(registry_mutex_);
        windows_.erase(builder.label);
        webviews_.erase(builder.label);
    }
    return created;
}

Result<void> AppCore::add_child_webview(const std::string& window_label, WebviewBuilder builder,
                                        LogicalPosition position, LogicalSize size) {
    if (!runtime->is_main_thread())
        return fail("web views can only be created on the main thread");
    {
        std::lock_guard lock(registry_mutex_);
        if (!windows_.contains(window_label))
            return fail("window not found");
        if (webviews_.contains(builder.label))
            return fail("a webview with label `" + builder.label + "` already exists");
    }
    auto spec = make_webview_spec(builder.label, builder.url, builder.accept_first_mouse,
                                  std::move(builder.hooks));
    spec.position = position;
    spec.size = size;
    {
        std::lock_guard lock(registry_mutex_);
        webviews_[builder.label].window_label = window_label;
    }
    auto created = runtime->create_child_webview(window_label, spec);
    if (!created)
        forget_webview(builder.label);
    return created;
}

void AppCore::add_window_handler(const std::string& label, WindowEventHandler handler) {
    std::lock_guard lock(registry_mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end())
        it->second.handlers.push_back(std::move(handler));
}

Result<void> AppCore::run_on_main_thread(std::function<Result<void>()> fn) {
    if (runtime->is_main_thread())
        return fn();
    return runtime->run_on_main_thread([fn = std::move(fn)] { (void)fn(); });
}

// --- events ---

Result<void> AppCore::emit(const std::string& event, const Json& payload) {
    std::vector<std::function<void(const Json&)>> natives;
    std::vector<PageListener> pages;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& listener : native_listeners_)
            if (listener.event == event)
                natives.push_back(listener.handler);
        for (const auto& listener : page_listeners_)
            if (listener.event == event)
                pages.push_back(listener);
    }
    for (const auto& handler : natives)
        handler(payload);
    return deliver(std::move(pages), event, payload);
}

Result<void> AppCore::emit_to(const std::string& webview_label, const std::string& event,
                              const Json& payload) {
    std::vector<PageListener> pages;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& listener : page_listeners_)
            if (listener.event == event && listener.webview_label == webview_label)
                pages.push_back(listener);
    }
    return deliver(std::move(pages), event, payload);
}

Result<void> AppCore::deliver(std::vector<PageListener> pages, const std::string& event,
                              const Json& payload) {
    if (pages.empty())
        return {};
    auto self = shared_from_this();
    auto send = [self, pages = std::move(pages), event, payload]() -> Result<void> {
        for (const auto& listener : pages) {
            Json message = {{"event", event}, {"id", listener.id}, {"payload", payload}};
            std::string script = "window.__ipc__ && window.__ipc__.dispatch(" +
                                 std::to_string(listener.handler) + ", " +
                                 message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
            (void)self->runtime->webview_eval(listener.webview_label, script, nullptr);
        }
        return {};
    };
    return run_on_main_thread(std::move(send));
}

std::uint64_t AppCore::add_page_listener(const std::string& event, const std::string& webview_label,
                                         std::uint64_t handler) {
    std::lock_guard lock(listeners_mutex_);
    auto id = next_listener_id_++;
    page_listeners_.push_back({id, event, webview_label, handler});
    return id;
}

void AppCore::remove_page_listener(std::uint64_t id, const std::string& webview_label) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(page_listeners_,
                  [&](const auto& l) { return l.id == id && l.webview_label == webview_label; });
}

std::uint64_t AppCore::listen_native(const std::string& event,
                                     std::function<void(const Json&)> handler) {
    std::lock_guard lock(listeners_mutex_);
    auto id = next_listener_id_++;
    native_listeners_.push_back({id, event, std::move(handler)});
    return id;
}

void AppCore::unlisten_native(std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(native_listeners_, [id](const auto& l) { return l.id == id; });
}

void AppCore::clear_page_listeners(const std::string& webview_label) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(page_listeners_, [&](const auto& l) { return l.webview_label == webview_label; });
}

// --- lifecycle ---

int AppCore::run(RunEventHandler handler) {
    run_handler = std::move(handler);
    runtime->set_listener(this);
    int code = runtime->run();
    if (run_handler) {
        RunEvent exit_event;
        exit_event.kind = RunEvent::Kind::Exit;
        exit_event.exit_code = code;
        run_handler(handle(), exit_event);
    }
    if (restarting_)
        restart_now(); // runs the extensions' exit hooks first
    for (auto& plugin : plugins)
        plugin->on_exit(handle());
    return code;
}

void AppCore::on_ready() {
    if (ready_)
        return;
    ready_ = true;
    if (setup) {
        auto result = setup(handle());
        if (!result) {
            std::fprintf(stderr, "error while running the application: setup failed: %s\n",
                         result.error().c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
    }
    if (run_handler) {
        RunEvent ready;
        ready.kind = RunEvent::Kind::Ready;
        run_handler(handle(), ready);
    }
    for (auto& plugin : plugins)
        plugin->on_ready(handle());
}

void AppCore::request_exit(std::optional<int> code) {
    if (!runtime->is_main_thread()) {
        auto self = shared_from_this();
        (void)runtime->run_on_main_thread([self, code] { self->request_exit(code); });
        return;
    }
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_code = code;
    event.exit_prevented_ = std::make_shared<bool>(false);
    if (run_handler)
        run_handler(handle(), event);
    if (*event.exit_prevented_)
        return;
    finish_exit(code.value_or(0));
}

void AppCore::request_restart() {
    if (!runtime->is_main_thread()) {
        auto self = shared_from_this();
        (void)runtime->run_on_main_thread([self] { self->request_restart(); });
        return;
    }
    RunEvent event;
    event.kind = RunEvent::Kind::RestartRequested;
    event.exit_prevented_ = std::make_shared<bool>(false);
    if (run_handler)
        run_handler(handle(), event);
    if (!exiting_)
        restarting_ = true;
    finish_exit(0);
}

void AppCore::finish_exit(int code) {
    if (exiting_)
        return;
    exiting_ = true;
    runtime->quit(code);
}

void AppCore::restart_now() {
    restarting_ = true; // the exit hooks tell a restart from an exit by it
    for (auto& plugin : plugins)
        plugin->on_exit(handle());
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), args.data());
    std::_Exit(127); // exec failed: end rather than run on half torn down, never as a success
}

// --- window events ---

void AppCore::dispatch_window_event(const std::string& label, const WindowEvent& event) {
    Window window(shared_from_this(), label);
    for (const auto& handler : window_handlers)
        handler(window, event);
    std::vector<WindowEventHandler> own;
    {
        std::lock_guard lock(registry_mutex_);
        auto it = windows_.find(label);
        if (it != windows_.end())
            own = it->second.handlers;
    }
    for (const auto& handler : own)
        handler(window, event);
}

void AppCore::on_window_resized(const std::string& window_label, PhysicalSize size) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    dispatch_window_event(window_label, event);
}

void AppCore::on_window_moved(const std::string& window_label) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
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
    event.close_prevented_ = std::make_shared<bool>(false);
    dispatch_window_event(window_label, event);
    return *event.close_prevented_;
}

void AppCore::on_window_destroyed(const std::string& window_label) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    dispatch_window_event(window_label, event);
    std::vector<std::string> gone;
    bool last_window = false;
    {
        std::lock_guard lock(registry_mutex_);
        windows_.erase(window_label);
        for (const auto& [label, record] : webviews_)
            if (record.window_label == window_label)
                gone.push_back(label);
        last_window = windows_.empty();
    }
    for (const auto& label : gone)
        forget_webview(label);
    if (last_window)
        request_exit(std::nullopt);
}

void AppCore::on_webview_closed(const std::string& webview_label) {
    forget_webview(webview_label);
}

} // namespace framework
