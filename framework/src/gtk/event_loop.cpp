// The event loop: running tasks on the UI thread, start-up and quitting.
#include "gtk_runtime_class.hpp"

namespace framework::gtk {

namespace {

// Carries a task through GLib as a plain pointer; forget_posted_task deletes it once its source is
// done, whether or not the task ran.
struct PostedTask {
    std::function<void()> task;
};

// Returns G_SOURCE_REMOVE, so each posted task runs at most once.
gboolean run_posted_task(gpointer data) {
    static_cast<PostedTask*>(data)->task();
    return G_SOURCE_REMOVE;
}

void forget_posted_task(gpointer data) {
    delete static_cast<PostedTask*>(data);
}

} // namespace

// When the calling thread already owns the default main context, GLib runs the task at once;
// otherwise it is queued for the loop.
Result<void> GtkRuntime::run_on_main_thread(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted_task,
                               new PostedTask{std::move(task)}, forget_posted_task);
    return {};
}

Result<void> GtkRuntime::run_on_main_thread_when_idle(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_posted_task, new PostedTask{std::move(task)},
                    forget_posted_task);
    return {};
}

int GtkRuntime::run() {
    // Queued before the loop starts, so on_ready fires once the loop is running.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkRuntime*>(data);
            if (self->listener_)
                self->listener_->on_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_.get());
    return exit_code_;
}

void GtkRuntime::quit(int exit_code) {
    // Stored before quitting so that run returns it.
    exit_code_ = exit_code;
    g_main_loop_quit(loop_.get());
}

} // namespace framework::gtk
