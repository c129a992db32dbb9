// The new-window gate: which of a page's requests for a window reach the view's hook.
#include "gtk_runtime_class.hpp"

namespace framework::gtk {

gboolean GtkRuntime::handle_user_press(const std::string& label, GdkEvent* event) {
    auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS) {
        if (auto* record = view(label))
            ++record->user_presses;
    }
    return FALSE; // the page still gets the event
}

GtkWidget* GtkRuntime::handle_create(const std::string& label, WebKitNavigationAction* action) {
    auto* record = view(label);
    if (!record || !record->hooks.on_new_window)
        return nullptr;
    // The engine marks every request a click handler makes as gestured, however many there
    // are: only the first since the latest press reaches the hook.
    if (!webkit_navigation_action_is_user_gesture(action) ||
        record->press_that_opened == record->user_presses)
        return nullptr;
    record->press_that_opened = record->user_presses;
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto hook = record->hooks.on_new_window;
    hook(uri ? uri : "");
    return nullptr; // the engine opens no window of its own
}

} // namespace framework::gtk
