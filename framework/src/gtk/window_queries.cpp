// GTK and WebKit answers to the framework's page-command queries.
#include "window_queries.hpp"

#include "gobject_ptr.hpp"

#include <gio/gio.h>

#include <cmath>
#include <filesystem>

namespace framework::gtk {

namespace {

// Turns a logical point into device pixels by multiplying by the integer scale factor. For
// example, (100, 40) at scale 2 becomes {"x": 200, "y": 80}.
Json point(int x, int y, int scale) {
    return Json{{"x", x * scale}, {"y", y * scale}};
}

// Scales like point, but first clamps a negative side to 0. A width of -1 at scale 2 therefore
// reports 0, not -2.
Json size(int width, int height, int scale) {
    return Json{{"width", std::max(width, 0) * scale}, {"height", std::max(height, 0) * scale}};
}

// Builds the JSON shape shared by the monitor queries and monitor_at. A null monitor gives JSON
// null, which is how the callers report that no monitor was found.
Json describe(GdkMonitor* monitor) {
    if (!monitor)
        return nullptr;
    // GDK gives geometry and work area in logical pixels, so both are multiplied by this monitor's
    // own scale factor, not by any window's.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    // A monitor may have no model string; the name is then JSON null rather than an empty string.
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", point(geometry.x, geometry.y, scale)},
                {"size", size(geometry.width, geometry.height, scale)},
                {"workArea",
                 {{"position", point(work_area.x, work_area.y, scale)},
                  {"size", size(work_area.width, work_area.height, scale)}}},
                {"scaleFactor", static_cast<double>(scale)}};
}

// Before the window is realized it has no GdkWindow, so the state is 0 and the fullscreen,
// minimized and always-on-top queries all answer false.
GdkWindowState window_state(GtkWindow* window) {
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

bool prefers_dark(GtkWidget* widget) {
    auto* settings = gtk_widget_get_settings(widget);
    gboolean dark = FALSE;
    gchar* theme_name = nullptr;
    // Both properties are read in one call; the theme name comes back as a newly allocated string,
    // or null when unset.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                 &theme_name, nullptr);
    // Owning the string frees it on return whatever the answer is.
    gchar_ptr owned(theme_name);
    const std::string name = theme_name ? theme_name : "";
    // Dark when the application asks for the dark variant or when the theme name ends in "-dark"
    // or ":dark". An unset theme name counts as light.
    return dark || name.ends_with("-dark") || name.ends_with(":dark");
}

} // namespace

// Positions and sizes are answered in device pixels, meaning logical values times this window's
// scale factor. Flags reflect the GTK state at the moment of the call.
Result<Json> query_window(GtkWindow* window, GtkWidget* content, WindowQuery query) {
    auto* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    auto* gdk_window = gtk_widget_get_window(widget);
    auto* display = gtk_widget_get_display(widget);
    switch (query) {
    case WindowQuery::InnerPosition: {
        int x = 0, y = 0;
        // The content's GdkWindow origin is in root-window coordinates. Before the content is
        // realized the answer stays (0, 0).
        if (auto* inner = gtk_widget_get_window(content))
            gdk_window_get_origin(inner, &x, &y);
        return point(x, y, scale);
    }
    case WindowQuery::OuterPosition:
    case WindowQuery::OuterSize: {
        // Frame extents include the window manager's decorations. Before realization only the
        // default size is known, so the outer position is (0, 0) and the outer size is the
        // requested default size.
        GdkRectangle frame{0, 0, 0, 0};
        if (gdk_window)
            gdk_window_get_frame_extents(gdk_window, &frame);
        else
            gtk_window_get_default_size(window, &frame.width, &frame.height);
        return query == WindowQuery::OuterPosition ? point(frame.x, frame.y, scale)
                                                   : size(frame.width, frame.height, scale);
    }
    case WindowQuery::CurrentMonitor:
        // An unrealized window is on no monitor yet, so the primary monitor answers for it. With
        // no primary monitor set, that answer is JSON null.
        return gdk_window ? describe(gdk_display_get_monitor_at_window(display, gdk_window))
                          : describe(gdk_display_get_primary_monitor(display));
    case WindowQuery::PrimaryMonitor: {
        auto* primary = gdk_display_get_primary_monitor(display);
        // Without a primary monitor set, the first one stands in.
        return describe(primary ? primary : gdk_display_get_monitor(display, 0));
    }
    case WindowQuery::AvailableMonitors: {
        Json monitors = Json::array();
        // The result is an empty array when the display reports no monitors.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(describe(gdk_display_get_monitor(display, i)));
        return monitors;
    }
    case WindowQuery::CursorPosition: {
        // Reads the default seat's pointer in screen coordinates and scales it by this window's
        // factor, not by the factor of the monitor under the pointer.
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x, y, scale);
    }
    case WindowQuery::Fullscreen:
        return (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowQuery::Minimized:
        return (window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowQuery::AlwaysOnTop:
        return (window_state(window) & GDK_WINDOW_STATE_ABOVE) != 0;
    case WindowQuery::Focused:
        return static_cast<bool>(gtk_window_is_active(window));
    case WindowQuery::Decorated:
        return static_cast<bool>(gtk_window_get_decorated(window));
    case WindowQuery::Resizable:
    case WindowQuery::Maximizable: // GTK maximizes whatever it may resize
        return static_cast<bool>(gtk_window_get_resizable(window));
    case WindowQuery::Minimizable:
        // Only windows with the normal type hint count as minimizable; every other hint answers
        // false.
        return gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    case WindowQuery::Closable:
        return static_cast<bool>(gtk_window_get_deletable(window));
    case WindowQuery::Enabled:
        return static_cast<bool>(gtk_widget_get_sensitive(widget));
    case WindowQuery::Title: {
        // A window without a title answers an empty string, not null.
        const char* title = gtk_window_get_title(window);
        return std::string(title ? title : "");
    }
    case WindowQuery::Theme:
        return prefers_dark(widget) ? "dark" : "light";
    }
    // Reached only for a value outside the enumerators handled above.
    return fail("unknown window query");
}

// x and y are in device pixels, because each monitor's logical geometry is scaled by its own
// factor before the test. Edges are half-open: for a monitor at (1920, 0) of 1280 by 1024 at scale
// 1, x = 1920 falls on it and x = 3200 does not.
Result<Json> monitor_at(double x, double y) {
    auto* display = gdk_display_get_default();
    // Without a default display there is nothing to search, and this is an error rather than the
    // null "no monitor" answer.
    if (!display)
        return fail("no display");
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        const double left = geometry.x * scale, top = geometry.y * scale;
        if (x >= left && y >= top && x < left + geometry.width * scale &&
            y < top + geometry.height * scale)
            return describe(monitor);
    }
    // A point that lies on no monitor answers JSON null.
    return Json(nullptr);
}

Result<Json> query_webview(WebKitWebView* view, bool child, GdkRectangle rect, GtkWidget* content,
                           WebviewQuery query) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    // A window's own view fills content, so its position is (0, 0) and its size is the content's
    // current allocation. A child's rect is used as given.
    if (!child) {
        rect = {0, 0, gtk_widget_get_allocated_width(content),
                gtk_widget_get_allocated_height(content)};
    }
    // Any query other than Position answers the size.
    return query == WebviewQuery::Position ? point(rect.x, rect.y, scale)
                                           : size(rect.width, rect.height, scale);
}

Result<void> toggle_devtools(WebKitWebView* view) {
    auto* settings = webkit_web_view_get_settings(view);
    // Developer extras are switched on first, since the inspector works only with them enabled.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    auto* inspector = webkit_web_view_get_inspector(view);
    // WebKitGTK tells whether the inspector is attached, not whether it is open: keep a mark.
    auto* open = g_object_get_data(G_OBJECT(view), "framework-devtools-open");
    if (open) {
        webkit_web_inspector_close(inspector);
        g_object_set_data(G_OBJECT(view), "framework-devtools-open", nullptr);
    } else {
        webkit_web_inspector_show(inspector);
        g_object_set_data(G_OBJECT(view), "framework-devtools-open", GINT_TO_POINTER(1));
    }
    return {};
}

Result<void> reveal_in_file_manager(const std::string& path) {
    std::error_code error;
    // The error_code overloads keep filesystem failures from throwing. A path that cannot be made
    // absolute, or does not exist, fails with the path as the caller gave it.
    const auto absolute = std::filesystem::absolute(path, error);
    if (error || !std::filesystem::exists(absolute, error))
        return fail("path does not exist: " + path);
    // The file manager interface takes URIs, so the absolute path is turned into a file URI.
    auto file = gobject_ptr<GFile>::adopt(g_file_new_for_path(absolute.c_str()));
    gchar_ptr uri(g_file_get_uri(file.get()));

    // The desktop's file manager shows the item selected in its folder.
    GError* raw_error = nullptr;
    auto bus = gobject_ptr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    // The bus error is owned only so that it is freed. Failing to reach the session bus falls
    // through to opening the folder.
    gerror_ptr bus_error(raw_error);
    if (bus) {
        const gchar* uris[] = {uri.get(), nullptr};
        // A GError out-parameter must be null before each call that may set it.
        raw_error = nullptr;
        // ShowItems takes an array of URIs and a startup id, which is passed empty. The call
        // blocks for at most 5000 milliseconds, and any reply at all counts as success.
        auto reply = variant_ptr::adopt(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error));
        gerror_ptr call_error(raw_error);
        if (reply)
            return {};
    }
    // No file manager answers on the bus: open the folder instead.
    auto folder = gobject_ptr<GFile>::adopt(g_file_new_for_path(absolute.parent_path().c_str()));
    gchar_ptr folder_uri(g_file_get_uri(folder.get()));
    raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw_error)) {
        gerror_ptr launch_error(raw_error);
        // GIO's own message is preferred. The item's absolute path is named only when no GError
        // was set.
        return fail(launch_error ? launch_error->message : "cannot open " + absolute.string());
    }
    return {};
}

} // namespace framework::gtk
