// What the framework's page commands read from GTK and WebKit: window state, monitors, the
// cursor, web-view geometry, the developer tools and showing a file in the file manager.
#pragma once

#include "framework/runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace framework::gtk {

// `content` is the widget that fills the window's inner area.
Result<Json> query_window(GtkWindow* window, GtkWidget* content, WindowQuery query);
Result<Json> monitor_at(double x, double y);
// `rect` is a child view's logical placement; a window's own view fills `content`.
Result<Json> query_webview(WebKitWebView* view, bool child, GdkRectangle rect, GtkWidget* content,
                           WebviewQuery query);
Result<void> toggle_devtools(WebKitWebView* view);
Result<void> reveal_in_file_manager(const std::string& path);

} // namespace framework::gtk
