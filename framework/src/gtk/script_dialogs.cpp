// Native modal dialogs for a web view's alert and confirm.
#include "script_dialogs.hpp"

#include "gobject_ptr.hpp"

#include <memory>

namespace framework::gtk {

namespace {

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

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script_dialog, gpointer data) {
    const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE; // the engine's own
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    auto* dialog = gtk_message_dialog_new(
        GTK_WINDOW(data),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_CLOSE, "%s",
        webkit_script_dialog_get_message(script_dialog));
    auto* pending = new PendingDialog{script_dialog_ptr::retain(script_dialog), confirm, false};
    if (confirm)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); // Enter accepts
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_widget_show(dialog);
    return TRUE;
}

} // namespace

void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* window) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

} // namespace framework::gtk
