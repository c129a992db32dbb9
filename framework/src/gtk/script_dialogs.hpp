// The chrome view's alert and confirm as native modal dialogs of its window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace framework::gtk {

// Answers the view's alert and confirm with native modal dialogs on `window`: the engine
// would draw them inside the view, where other views placed over it may hide them. A dialog
// that opens while the window is hidden or minimized first has `bring_forward` show it, so the
// question is never asked without its window, nor from behind it.
void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* window,
                                  std::function<void()> bring_forward);

// Puts the open script dialogs of `window` back above it: a window shown again comes up over
// everything, its own dialogs included.
void present_script_dialogs(GtkWindow* window);

} // namespace framework::gtk
