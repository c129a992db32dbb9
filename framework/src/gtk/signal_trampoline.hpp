// One C callback shape for every signal the GTK runtime handles: the signal's user data names
// the emitter, and the trampoline calls the runtime's handler with its label.
#pragma once

#include "gtk_runtime_class.hpp"

namespace framework::gtk {

template <auto Handler> struct SignalTrampoline;

// A handler `Ret GtkRuntime::handle_x(const std::string& label, Args...)` serves a signal whose
// C callback is `Ret (*)(Emitter*, Args..., gpointer)`.
template <class Ret, class... Args, Ret (GtkRuntime::*Handler)(const std::string&, Args...)>
struct SignalTrampoline<Handler> {
    static Ret call(gpointer /*emitter*/, Args... args, gpointer data) {
        auto* context = static_cast<SignalContext*>(data);
        if (!context->runtime)
            return Ret();
        return (context->runtime->*Handler)(context->label, args...);
    }
};

// GLib drops a connection when its emitter is finalized; the context goes with the last one.
inline void release_signal_context(gpointer data, GClosure*) {
    auto* context = static_cast<SignalContext*>(data);
    if (--context->connections > 0)
        return;
    if (context->runtime)
        context->runtime->forget_signal_context(context);
    else
        delete context;
}

template <auto Handler>
void connect_signal(gpointer emitter, const char* signal, SignalContext* context) {
    ++context->connections;
    g_signal_connect_data(emitter, signal, G_CALLBACK(SignalTrampoline<Handler>::call), context,
                          release_signal_context, static_cast<GConnectFlags>(0));
}

} // namespace framework::gtk
