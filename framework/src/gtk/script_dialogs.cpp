// Native modal dialogs for a web view's alert and confirm.
#include "script_dialogs.hpp"

#include "gobject_ptr.hpp"

#include <memory>

namespace framework::gtk {

namespace {

// Marks the dialogs made here among a window's transient windows.
constexpr const char* SCRIPT_DIALOG_KEY = "framework-script-dialog";

// What the view's signal handler needs of the window, for as long as the view lives.
struct DialogParent {
    GtkWindow* window;
    std::function<void()> bring_forward;
};

// One open dialog: the page waits until it is answered.
struct PendingDialog {
    script_dialog_ptr script_dialog;
    bool confirm = false;
    bool accepted = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<PendingDialog*>(data)->accepted = response == GTK_RESPONSE_OK;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the window goes first: the page then reads a refusal.
void on_destroy(GtkWidget*, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    if (pending->confirm)
        webkit_script_dialog_confirm_set_confirmed(pending->script_dialog.get(), pending->accepted);
    webkit_script_dialog_close(pending->script_dialog.get());
}

// Hidden, or minimized: either way the user would not see a dialog of it.
bool out_of_sight(GtkWindow* window) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window)))
        return true;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script_dialog, gpointer data) {
    const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE; // the engine's own
    auto* parent = static_cast<DialogParent*>(data);
    // A window mapped after its dialog is stacked above it, so the window comes first.
    if (out_of_sight(parent->window) && parent->bring_forward)
        parent->bring_forward();
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    auto* dialog = gtk_message_dialog_new(
        parent->window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_CLOSE, "%s",
        webkit_script_dialog_get_message(script_dialog));
    g_object_set_data(G_OBJECT(dialog), SCRIPT_DIALOG_KEY, GINT_TO_POINTER(1));
    auto* pending = new PendingDialog{script_dialog_ptr::retain(script_dialog), confirm, false};
    if (confirm)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); // Enter accepts
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

// However the window came back (shown, restored, from the task bar), the window manager has
// just put it on top and given it the keyboard: both go to its dialog.
gboolean on_parent_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    present_script_dialogs(GTK_WINDOW(window));
    return FALSE;
}

} // namespace

void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* window,
                                  std::function<void()> bring_forward) {
    auto* parent = new DialogParent{window, std::move(bring_forward)};
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), parent,
        +[](gpointer data, GClosure*) { delete static_cast<DialogParent*>(data); },
        static_cast<GConnectFlags>(0));
    g_signal_connect(window, "map-event", G_CALLBACK(on_parent_mapped), nullptr);
}

void present_script_dialogs(GtkWindow* window) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (gtk_window_get_transient_for(candidate) == window &&
            g_object_get_data(G_OBJECT(candidate), SCRIPT_DIALOG_KEY) &&
            gtk_widget_get_visible(GTK_WIDGET(candidate)))
            gtk_window_present(candidate);
    }
    g_list_free(toplevels);
}

} // namespace framework::gtk
