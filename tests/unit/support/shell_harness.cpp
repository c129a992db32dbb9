// Stands the shell up on the mock runtime for the shell's unit tests.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace shell_test {

namespace fs = std::filesystem;

// A fixed name, identifier and local-only authority shared by every Shell unless ShellOptions
// overrides the authority.
framework::Context test_context() {
    framework::Context context;
    context.product_name = "Nuvra - ERP";
    context.identifier = "example.nuvra.desktop.test";
    context.authority = framework::Authority::local_only();
    // 2x2, every pixel different, so a changed or reordered icon shows.
    context.default_window_icon = {
        2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 10, 20, 30, 0}};
    return context;
}

// Subscribes to six event names; each listener holds its own copy of the shared_ pointer and a
// string copy of its name, and appends under the mutex so events() and clear() see a consistent
// list.
EventLog::EventLog(const framework::AppHandle& app) {
    for (const char* name : {"tab:created", "tab:updated", "tab:activated", "tab:closed",
                             "tab:reordered", "chrome:theme-changed"}) {
        app.listen(name, [shared = shared_, name = std::string(name)](const framework::Json& p) {
            std::lock_guard lock(shared->mutex);
            shared->events.push_back({name, p});
        });
    }
}

// A copy taken under the lock, so callers can iterate it while new events arrive.
std::vector<EventLog::Event> EventLog::events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
}

// Names in the order they were recorded.
std::vector<std::string> EventLog::names() const {
    std::vector<std::string> names;
    for (const auto& event : events())
        names.push_back(event.name);
    return names;
}

void EventLog::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->events.clear();
}

// Order matters: the mock app first, then the optional main window, then the TabManager on it, its
// resize hook, the app state, and the event log last, so events raised during setup are not
// logged.
Shell::Shell(ShellOptions options) {
    framework::Builder builder;
    builder.native_events({app_state::NATIVE_EVENTS.begin(), app_state::NATIVE_EVENTS.end()});
    auto context = test_context();
    if (options.authority)
        context.authority = *options.authority;
    auto built = framework::mock::build_mock_app(builder, std::move(context));
    // Build and window errors are rethrown as std::runtime_error carrying the error text.
    if (!built)
        throw std::runtime_error(built.error());
    mock.emplace(std::move(*built));
    if (options.main_window) {
        framework::WindowBuilder main;
        main.label = "main";
        main.title = options.config.app.name;
        main.accept_first_mouse = true;
        auto window = app().create_window(main);
        if (!window)
            throw std::runtime_error(window.error());
        // Size and scale are set on the mock runtime after the window exists.
        runtime().set_window_size("main", options.window_size, options.scale);
    }
    tabs = std::make_shared<tab_manager::TabManager>(app(), options.config);
    if (options.main_window)
        (void)tab_manager::TabManager::setup_window_resize(tabs);
    if (options.register_state)
        app().manage(
            app_state::AppState{tabs, options.config, app_state::CurrentTheme("light"), false});
    log = std::make_unique<EventLog>(app());
}

// Registry labels that start with "tab-" and whose webview exists and is visible, in registry
// order.
std::vector<std::string> Shell::visible_tab_webviews() const {
    std::vector<std::string> visible;
    for (const auto& label : framework::AppCore::of(app())->registry().webview_labels()) {
        auto view = runtime().webview(label);
        if (label.starts_with("tab-") && view && view->visible)
            visible.push_back(label);
    }
    return visible;
}

std::string Shell::label_of(const tab_manager::TabInfo& tab) const {
    return "tab-" + tab.id;
}

std::vector<tab_manager::TabInfo> Shell::open_tabs(std::size_t count) {
    std::vector<tab_manager::TabInfo> opened;
    for (std::size_t i = 0; i < count; ++i) {
        std::string url = std::string("https://") + static_cast<char>('a' + i) + ".example/";
        auto tab = tabs->create_tab(url);
        if (!tab)
            throw std::runtime_error(tab.error());
        opened.push_back(*tab);
    }
    // Clearing the log and the runtime's recorded calls leaves tests seeing only what happens
    // after the tabs are open.
    log->clear();
    runtime().clear_calls();
    return opened;
}

// A call as if from the main webview at the app's index page; the responder marks the shared
// answer as answered and stores ok and the value.
Call::Call(std::string command, framework::Json args)
    : invoke{std::move(command), std::move(args),
             framework::CallSite{"main", "main", "app://localhost/index.html", true},
             framework::Responder([answer = answer](bool ok, const framework::Json& value) {
                 answer->answered = true;
                 answer->ok = ok;
                 answer->value = value;
             })} {}

// The answer is copied right after dispatch_command returns, so only an answer given during
// dispatch shows; handled reports whether the dispatcher took the command.
Dispatched dispatch(const framework::AppHandle& app, const std::string& command,
                    framework::Json args) {
    Call call(command, std::move(args));
    Dispatched result;
    result.handled = commands::dispatch_command(app, call.invoke);
    result.answer = *call.answer;
    return result;
}

// Points XDG_CONFIG_HOME at a fresh temporary folder for the object's lifetime, remembering any
// previous value.
TempConfigHome::TempConfigHome() {
    std::string pattern = (fs::temp_directory_path() / "nuvra-config-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (const char* previous = std::getenv("XDG_CONFIG_HOME"))
        previous_ = previous;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
}

// Restores the previous value or unsets it; the error_code overload keeps the destructor from
// throwing.
TempConfigHome::~TempConfigHome() {
    if (previous_)
        ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

fs::path TempConfigHome::config_file() const {
    return dir_ / config::DATA_FOLDER_NAME / config::CONFIG_FILE_NAME;
}

// Creates the parent folders first, since the data folder does not exist in a fresh home.
void TempConfigHome::write_config(const std::string& toml) const {
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << toml;
}

// The whole file as one string; empty when the file is missing.
std::string TempConfigHome::read_config() const {
    std::ifstream in(config_file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One name per thread of this process, read from each task's comm file; getline drops the trailing
// newline.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    return names;
}

} // namespace shell_test
