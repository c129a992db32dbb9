#include "lib.hpp"

#include "framework/extensions.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace nuvra_shell_lib {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

[[noreturn]] void abort_start_up(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

struct ContextSlot {
    std::optional<framework::Context> context;
    bool failed = false;
};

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
    framework::WindowBuilder main;
    main.label = "main";
    main.title = "Nuvra - ERP";
    main.inner_size = {1280, 800};
    main.visible = true;
    main.decorations = true;
    main.title_bar_overlay = true;
    main.hidden_title = true;
    main.url = "index.html";
    main.accept_first_mouse = true;
    auto window = app.create_window(main);
    if (!window)
        return framework::fail(window.error());
    return {};
}

void handle_main_window_event(const framework::Window& window,
                              const framework::WindowEvent& event) {
    if (window.label() != "main")
        return;
    (void)event;
}

void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event) {
    (void)app;
    (void)event;
}

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args,
                        std::string working_directory) {
    (void)app;
    (void)args;
    (void)working_directory;
}

void run(framework::RuntimeFactory make_runtime) {
    framework::Builder builder;
    builder.plugin(framework::extensions::url_opener())
        .plugin(framework::extensions::single_instance(on_second_instance))
        .plugin(framework::extensions::updater())
        .plugin(framework::extensions::process())
        .setup(setup_app)
        .on_window_event(handle_main_window_event);

    auto context = build_context();
    auto app = builder.build(std::move(context), make_runtime());
    if (!app)
        abort_start_up("error while running the application: " + app.error());
    int code = app->run(handle_run_event);
    std::fflush(nullptr);
    std::exit(code);
}

} // namespace nuvra_shell_lib
