// The GTK runtime: its construction, registries and the factory main uses. Its work lives beside
// it: web_context.cpp, webviews.cpp, windows.cpp and event_loop.cpp.
#include "gtk_runtime_class.hpp"

namespace framework::gtk {

// GTK is initialised by then: make_runtime.
GtkRuntime::GtkRuntime() : main_thread_(std::this_thread::get_id()) {
    loop_ = main_loop_ptr::adopt(g_main_loop_new(nullptr, FALSE));
}

GtkRuntime::~GtkRuntime() {
    // Widgets may outlive the runtime: their signals then reach no handler.
    for (auto& [label, context] : signal_contexts_)
        context.release()->runtime = nullptr;
}

SignalContext* GtkRuntime::signal_context(const std::string& label) {
    auto& slot = signal_contexts_[label];
    if (!slot)
        slot = std::make_unique<SignalContext>(SignalContext{this, label});
    return slot.get();
}

void GtkRuntime::forget_signal_context(SignalContext* context) {
    auto it = signal_contexts_.find(context->label);
    if (it != signal_contexts_.end() && it->second.get() == context)
        signal_contexts_.erase(it);
}

ViewRecord* GtkRuntime::view(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : &it->second;
}

WindowRecord* GtkRuntime::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<void> GtkRuntime::open_url(const std::string& url) {
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
        gerror_ptr error(raw_error);
        return fail(error ? error->message : "failed to open " + url);
    }
    return {};
}

Result<std::unique_ptr<Runtime>> make_runtime() {
    // The checking form: without a display, GTK's plain initialisation ends the process itself.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        if (!display)
            display = g_getenv("DISPLAY");
        std::string message = "cannot open display";
        if (display && *display)
            message += std::string(": ") + display;
        return fail(message);
    }
    return std::make_unique<GtkRuntime>();
}

} // namespace framework::gtk
