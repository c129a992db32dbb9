// The application handle, the application and its builder.
#include "app/app_core.hpp"

#include "framework/support/file_system.hpp"

#include <cstdio>
#include <cstdlib>

namespace framework {

namespace {

// Cookies and storage live under the user's data folders, named after the application.
std::pair<std::string, std::string> user_data_directories(const std::string& identifier) {
    // base yields the XDG folder for variable, or /tmp/<fallback> when environment_xdg_folder
    // gives nothing. With identifier demo and no home folder, the data folder is
    // /tmp/.local/share/demo.
    auto base = [](const char* variable, const char* fallback) {
        // Without any home folder they go below /tmp.
        return environment_xdg_folder(variable, fallback)
            .value_or(std::filesystem::path("/tmp") / fallback);
    };
    // Returns the pair in the order data folder, cache folder, each ending in the identifier.
    return {(base("XDG_DATA_HOME", ".local/share") / identifier).string(),
            (base("XDG_CACHE_HOME", ".cache") / identifier).string()};
}

} // namespace

// Prints the message and ends the process with status 101. stderr is flushed by hand because
// std::_Exit runs no atexit handlers and flushes no streams.
void abort_start_up(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// --- AppHandle ---

const Context& AppHandle::context() const {
    return core_->context();
}

// An icon with zero width or height means the context holds none.
std::optional<Image> AppHandle::default_window_icon() const {
    const auto& icon = core_->context().default_window_icon;
    if (icon.width == 0 || icon.height == 0)
        return std::nullopt;
    return icon;
}

// The Window handle is made only after the core has created the window. Creation fails off the UI
// thread or for a label already taken.
Result<Window> AppHandle::create_window(const WindowBuilder& builder) const {
    auto created = core_->create_window(builder);
    if (!created)
        return fail(created.error());
    return Window(core_, builder.label);
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
    if (!core_->registry().has_window(label))
        return std::nullopt;
    return Window(core_, label);
}

// The registry knows a webview only through the window holding it, so an unknown label yields
// nothing.
std::optional<Webview> AppHandle::get_webview(const std::string& label) const {
    auto window = core_->registry().window_of_webview(label);
    if (!window)
        return std::nullopt;
    return Webview(core_, label, *window);
}

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    return core_->state(type);
}

Result<void> AppHandle::emit(const std::string& event, const Json& payload) const {
    return core_->emit(event, payload);
}

std::uint64_t AppHandle::listen(const std::string& event,
                                std::function<void(const Json&)> handler) const {
    return core_->events().listen_native(event, std::move(handler));
}

void AppHandle::unlisten(std::uint64_t id) const {
    core_->events().unlisten_native(id);
}

Result<void> AppHandle::run_on_main_thread(std::function<void()> task) const {
    return core_->runtime().run_on_main_thread(std::move(task));
}

bool AppHandle::on_main_thread() const {
    return core_->runtime().is_main_thread();
}

void AppHandle::spawn(std::function<void()> task) const {
    core_->spawn(std::move(task));
}

void AppHandle::exit(int exit_code) const {
    core_->request_exit(exit_code);
}

// On the UI thread, restart_now execs the new image at once and does not return. From any other
// thread the request is posted to the UI thread.
void AppHandle::restart() const {
    if (core_->runtime().is_main_thread())
        core_->restart_now();
    else
        core_->request_restart();
}

bool AppHandle::tray_icon_shown() const {
    // The lambda holds its own copy of the core pointer, so the core lives until the UI thread has
    // run it. The call blocks for the answer, and a failed post or a failed query both read as
    // false.
    auto core = core_;
    auto shown = core_->run_on_main_thread_and_wait<bool>(
        [core]() -> Result<bool> { return core->runtime().tray_icon_shown(); });
    return shown.value_or(false);
}

Result<void> AppHandle::open_url(const std::string& url) const {
    auto core = core_;
    // From another thread the call is only posted, so the result reports the posting and not
    // whether the URL opened.
    return core_->run_on_main_thread([core, url] { return core->runtime().open_url(url); });
}

// --- App and Builder ---

int App::run(RunEventHandler handler) {
    return core_->run(std::move(handler));
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

// setup and invoke_handler replace any earlier value, while plugin and on_window_event append to
// what is already there.
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_handlers_.push_back(std::move(handler));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::native_events(std::vector<std::string> patterns) {
    native_events_ = std::move(patterns);
    return *this;
}

// Moves the plugins, hooks and native event globs out of the builder into the new core, leaving
// the builder without them.
Result<App> Builder::build(Context context, std::unique_ptr<Runtime> runtime) {
    if (!runtime)
        return fail("no runtime");
    auto core = std::make_shared<AppCore>(
        std::move(context), std::move(runtime), Plugins(std::move(plugins_)),
        AppHooks{std::move(setup_), std::move(window_handlers_), std::move(command_handler_),
                 std::move(native_events_)});
    auto& engine = core->runtime();
    // The runtime receives a pointer into the core's own context, which stays valid as long as the
    // core lives.
    engine.set_assets(&core->context().assets);
    auto [data_dir, cache_dir] = user_data_directories(core->context().identifier);
    engine.set_data_directories(data_dir, cache_dir);
    engine.set_application_version(core->context().package_info.version);
    engine.set_listener(core.get());

    // A plugin that fails to initialize fails the whole build, and the core is then released along
    // with the returned error.
    if (auto initialized = core->plugins().initialize(core->handle(), core->context());
        !initialized)
        return fail(initialized.error());
    return App(core);
}

} // namespace framework
