#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace framework::gtk {

// Answers the view's alert and confirm with native modal dialogs on `window`: the engine
// would draw them inside the view, where other views placed over it may hide them.
void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* window);

} // namespace framework::gtk
