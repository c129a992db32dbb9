/*
 * Starts the shell: it builds the application context on its own thread with an 8 MiB stack,
 * registers plugins and handlers, runs the event loop and ends the process with the loop's code.
 * setup_app creates the main window from the loaded config, then the shared TabManager, then
 * stores AppState, then opens the first tab. The window and run handlers read that AppState later.
 * Events use the config's remember_size and close_to_tray flags, and a second launch only shows
 * the main window again.
 */
#include "lib.hpp"

#include "app_state.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "tab_manager.hpp"
#include "theme.hpp"

#include "framework/extensions.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace nuvra_shell_lib {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// _Exit skips atexit handlers and static destructors, so stderr is flushed by hand first. Start-up
// failures end with status 101.
[[noreturn]] void abort_start_up(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// The context thread fills it, and it is read only after pthread_join, so the two threads never
// use it at the same time.
struct ContextSlot {
    std::optional<framework::Context> context;
    bool failed = false;
};

// An exception cannot leave a thread function, so any throw from run::inner becomes the failed
// flag.
void* build_context_thread(void* data) {
    auto* slot = static_cast<ContextSlot*>(data);
    try {
        slot->context = run::inner();
    } catch (...) {
        slot->failed = true;
    }
    return nullptr;
}

} // namespace

framework::Context build_context() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    ContextSlot slot;
    pthread_t thread;
    // The slot lives in this stack frame and stays valid because the thread is joined before the
    // function returns.
    int error = pthread_create(&thread, &attributes, build_context_thread, &slot);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        abort_start_up(std::string("unable to create thread with 8MiB stack: ") +
                       std::strerror(error));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (slot.failed || !slot.context)
        abort_start_up("the generated application context failed during its creation");
    return std::move(*slot.context);
}

framework::Result<void> setup_app(const framework::AppHandle& app) {
    auto config = config::load_config(app);

    framework::WindowBuilder main;
    main.label = std::string(app_state::MAIN_LABEL);
    main.title = config.app.name;
    main.inner_size = {config.window.width, config.window.height};
    main.visible = !config.behavior.start_hidden;
    main.decorations = true;
    main.title_bar_overlay = true;
    main.hidden_title = true;
    main.url = "index.html";
    main.accept_first_mouse = true;
    if (auto window = app.create_window(main); !window)
        return framework::fail(window.error());

    auto tabs = std::make_shared<tab_manager::TabManager>(app, config);
    if (auto resize = tab_manager::TabManager::setup_window_resize(tabs); !resize)
        return resize;

    // Stored only after the window and TabManager exist. Handlers that run earlier find no state
    // and return early.
    app.manage(app_state::AppState{
        tabs, config, app_state::CurrentTheme(theme::normalize_theme(config.chrome.theme)), false});

    if (auto first = tabs->create_tab(config.app.home_url); !first)
        return framework::fail(first.error());

    theme::start_theme_watcher(app, [tabs] { return tabs->active_webview_label(); });

    // The tray icon and the start-up update check come here, in that order.

    return {};
}

void handle_main_window_event(const framework::Window& window,
                              const framework::WindowEvent& event) {
    if (window.label() != app_state::MAIN_LABEL)
        return;
    switch (event.kind) {
    case framework::WindowEvent::Kind::Resized: {
        auto state = window.app_handle().try_state<app_state::AppState>();
        // event.size is in physical pixels. Dividing by the scale factor saves the logical size,
        // so 2560x1600 at scale 2 saves 1280x800. With no scale factor the pixels are saved
        // unchanged.
        if (!state || !state->config.window.remember_size)
            return;
        double scale = window.scale_factor().value_or(1.0);
        config::save_window_geometry(event.size.width / scale, event.size.height / scale);
        return;
    }
    case framework::WindowEvent::Kind::CloseRequested: {
        auto state = window.app_handle().try_state<app_state::AppState>();
        if (!state || !state->config.behavior.close_to_tray)
            return;
        // With close_to_tray on, the window is hidden instead of closed, and a failed hide is
        // ignored.
        event.prevent_close();
        (void)window.hide();
        return;
    }
    default:
        return;
    }
}

void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event) {
    if (event.kind != framework::RunEvent::Kind::ExitRequested)
        return;
    auto state = app.try_state<app_state::AppState>();
    // While close_to_tray is on, exit is blocked unless AppState's quitting flag is set.
    if (state && state->config.behavior.close_to_tray && !state->quitting)
        event.prevent_exit();
}

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> /*args*/,
                        std::string /*working_directory*/) {
    (void)commands::show_main_window(app);
}

void run(framework::RuntimeFactory make_runtime) {
    framework::Builder builder;
    builder.plugin(framework::extensions::url_opener())
        .plugin(framework::extensions::single_instance(on_second_instance))
        .plugin(framework::extensions::updater())
        .plugin(framework::extensions::process())
        .setup(setup_app)
        .on_window_event(handle_main_window_event)
        .invoke_handler(commands::dispatch_command);

    auto context = build_context();
    auto app = builder.build(std::move(context), make_runtime());
    if (!app)
        abort_start_up("error while running the application: " + app.error());
    // run never returns: the loop's exit code becomes the process status.
    int code = app->run(handle_run_event);
    std::fflush(nullptr);
    std::exit(code);
}

} // namespace nuvra_shell_lib
