// Windows: each one an overlay holding its own web view under the tab views, its requests and
// its signals back into the framework.
#include "gtk_runtime_class.hpp"
#include "script_dialogs.hpp"
#include "signal_trampoline.hpp"

#include <algorithm>

namespace framework::gtk {

namespace {

// The largest width and height of any monitor, in logical pixels; none when no monitor is known.
std::optional<LogicalSize> largest_screen(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    std::optional<LogicalSize> largest;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        LogicalSize side = largest.value_or(LogicalSize{});
        largest = LogicalSize{std::max(side.width, static_cast<double>(area.width)),
                              std::max(side.height, static_cast<double>(area.height))};
    }
    return largest;
}

} // namespace

Result<void> GtkRuntime::create_window(const WindowSpec& spec) {
    if (windows_.contains(spec.label))
        return fail("a window with this label already exists");
    auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, spec.title.c_str());
    WholeSize size = whole_inner_size(spec.inner_size, largest_screen(widget));
    gtk_window_set_default_size(window, size.width, size.height);
    gtk_window_set_decorated(window, spec.decorations);
    if (spec.decorations && spec.title_bar_overlay) {
        // The content is the title bar: a title bar widget makes GTK draw the window's frame
        // itself (resize edges, shadow); left hidden, it takes no room above the content.
        gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    }

    auto* ctx = signal_context(spec.label);
    auto* overlay = GTK_OVERLAY(gtk_overlay_new());
    connect_signal<&GtkRuntime::handle_child_position>(overlay, "get-child-position", ctx);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));

    auto view = make_view(spec.webview, spec.label, false);
    if (!view) {
        gtk_widget_destroy(widget);
        return fail(view.error());
    }
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(*view));
    // Tab views above it would cover its own dialogs.
    show_script_dialogs_natively(*view, window, [this, label = spec.label] {
        if (auto* record = this->window(label))
            bring_forward(*record);
    });

    connect_signal<&GtkRuntime::handle_delete_event>(widget, "delete-event", ctx);
    connect_signal<&GtkRuntime::handle_window_destroyed>(widget, "destroy", ctx);
    connect_signal<&GtkRuntime::handle_focus_in>(widget, "focus-in-event", ctx);
    connect_signal<&GtkRuntime::handle_focus_out>(widget, "focus-out-event", ctx);
    connect_signal<&GtkRuntime::handle_size_allocate>(overlay, "size-allocate", ctx);

    auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(widget));
    PhysicalSize starting{static_cast<std::uint32_t>(size.width) * scale,
                          static_cast<std::uint32_t>(size.height) * scale};
    windows_.insert_or_assign(spec.label,
                              WindowRecord{spec.label, window, overlay, AllocationWatch(starting)});
    // The engine's first load in a process starts that page's engine process and then sets up
    // its GL display on this thread (with a software GL, a hundred milliseconds and more) before
    // any other view can start one. A child view created in this same turn of the event loop, a
    // first tab, is the page the user waits for: it starts first, the window's own page as soon
    // as this turn is over.
    (void)run_on_main_thread_when_idle([this, label = spec.webview.label, url = spec.webview.url] {
        if (auto* own = this->view(label))
            webkit_web_view_load_uri(own->view, url.c_str());
    });
    gtk_widget_show(GTK_WIDGET(overlay));
    gtk_widget_show(GTK_WIDGET(*view));
    if (spec.visible)
        gtk_widget_show(widget);
    return {};
}

Result<void> GtkRuntime::window_request(const std::string& label, WindowRequest request) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    auto* window = record->window;
    switch (request) {
    case WindowRequest::Show:
        show_window(*record);
        break;
    case WindowRequest::Hide:
        hide_window(*record);
        break;
    case WindowRequest::Minimize:
        gtk_window_iconify(window);
        break;
    case WindowRequest::Unminimize:
        gtk_window_deiconify(window);
        present_script_dialogs(window);
        break;
    case WindowRequest::Maximize:
        gtk_window_maximize(window);
        break;
    case WindowRequest::Unmaximize:
        gtk_window_unmaximize(window);
        break;
    case WindowRequest::ToggleMaximize:
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        break;
    case WindowRequest::Focus:
        gtk_window_present(window);
        present_script_dialogs(window);
        break;
    case WindowRequest::Close:
        gtk_window_close(window);
        break;
    case WindowRequest::StartDragging: {
        // The page asks once the pointer moved with the button held: the move goes on with the
        // button held now, from the press, so the window keeps its grip under the pointer.
        // With no button held any more there is nothing to move, and a window manager would
        // wait for a release that never comes.
        auto* display = gtk_widget_get_display(GTK_WIDGET(window));
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = record->press_x_root, y = record->press_y_root;
        if (record->press_time == GDK_CURRENT_TIME)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkModifierType held{};
        gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window)), nullptr, &held);
        constexpr GdkModifierType BUTTON_MASKS[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK,
                                                    GDK_BUTTON3_MASK};
        for (gint button = 1; button <= 3; ++button) {
            if (held & BUTTON_MASKS[button - 1]) {
                gtk_window_begin_move_drag(window, button, x, y, record->press_time);
                break;
            }
        }
        break;
    }
    }
    return {};
}

void GtkRuntime::show_window(WindowRecord& record) {
    auto* widget = GTK_WIDGET(record.window);
    if (!gtk_widget_get_visible(widget) && record.place_when_hidden)
        gtk_window_move(record.window, record.place_when_hidden->x, record.place_when_hidden->y);
    gtk_widget_show(widget);
    present_script_dialogs(record.window);
}

void GtkRuntime::hide_window(WindowRecord& record) {
    auto* widget = GTK_WIDGET(record.window);
    if (gtk_widget_get_mapped(widget)) {
        GdkPoint place;
        gtk_window_get_position(record.window, &place.x, &place.y);
        record.place_when_hidden = place;
    }
    gtk_widget_hide(widget);
}

void GtkRuntime::bring_forward(WindowRecord& record) {
    show_window(record);
    gtk_window_deiconify(record.window);
    gtk_window_present(record.window);
}

Result<PhysicalSize> GtkRuntime::window_inner_size(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    int width = 0, height = 0;
    if (gtk_widget_get_realized(GTK_WIDGET(record->overlay))) {
        width = gtk_widget_get_allocated_width(GTK_WIDGET(record->overlay));
        height = gtk_widget_get_allocated_height(GTK_WIDGET(record->overlay));
    } else {
        gtk_window_get_default_size(record->window, &width, &height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                        static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

Result<double> GtkRuntime::window_scale_factor(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(record->window)));
}

Result<bool> GtkRuntime::window_is_maximized(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<bool>(gtk_window_is_maximized(record->window));
}

Result<bool> GtkRuntime::window_is_visible(const std::string& label) {
    auto* record = window(label);
    if (!record)
        return fail("window not found");
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(record->window)));
}

gboolean GtkRuntime::handle_delete_event(const std::string& label, GdkEvent*) {
    return listener_ && listener_->on_window_close_requested(label) ? TRUE : FALSE;
}

void GtkRuntime::handle_window_destroyed(const std::string& label) {
    if (!windows_.erase(label))
        return;
    if (listener_)
        listener_->on_window_destroyed(label);
}

void GtkRuntime::handle_size_allocate(const std::string& label, GtkAllocation* allocation) {
    auto* record = window(label);
    if (!record)
        return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    PhysicalSize size{static_cast<std::uint32_t>(allocation->width * scale),
                      static_cast<std::uint32_t>(allocation->height * scale)};
    if (!record->allocations.changes_size(size))
        return;
    // Handlers move and resize child views; that must wait until this allocation is over,
    // or GTK drops the new sizes.
    (void)run_on_main_thread_when_idle([this, label, size] {
        if (listener_ && window(label))
            listener_->on_window_resized(label, size);
    });
}

gboolean GtkRuntime::handle_focus_in(const std::string& label, GdkEvent*) {
    if (listener_)
        listener_->on_window_focus(label, true);
    return FALSE;
}

gboolean GtkRuntime::handle_focus_out(const std::string& label, GdkEvent*) {
    if (listener_)
        listener_->on_window_focus(label, false);
    return FALSE;
}

} // namespace framework::gtk
