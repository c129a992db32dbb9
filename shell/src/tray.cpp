// The tray icon and its menu: the way back to a hidden window, an update check and quitting.
#include "tray.hpp"

#include "app_state.hpp"
#include "commands.hpp"
#include "updater.hpp"

namespace tray {

namespace {

// Every tray entry is built the same way. Its id is what on_tray_menu_event compares against.
framework::Result<framework::MenuItem> text_item(std::string_view id, std::string_view label) {
    return framework::MenuItem::text(std::string(id), std::string(label), true, std::nullopt);
}

} // namespace

// Each item, the menu and the icon are checked in turn. The first failure returns its error before
// any tray icon exists. The menu order is open, check updates, separator, quit.
framework::Result<void> setup_tray(const framework::AppHandle& app, const std::string& tooltip) {
    auto open = text_item(OPEN_ID, OPEN_LABEL);
    if (!open)
        return framework::fail(open.error());
    auto check_updates = text_item(CHECK_UPDATES_ID, CHECK_UPDATES_LABEL);
    if (!check_updates)
        return framework::fail(check_updates.error());
    auto quit = text_item(QUIT_ID, QUIT_LABEL);
    if (!quit)
        return framework::fail(quit.error());
    auto separator = framework::PredefinedMenuItem::separator();

    auto menu = framework::Menu::with_items(
        {std::move(*open), std::move(*check_updates), std::move(separator), std::move(*quit)});
    if (!menu)
        return framework::fail(menu.error());

    auto icon = app.default_window_icon();
    // A missing icon ends start-up outright instead of returning an error to the caller.
    if (!icon)
        framework::abort_start_up(std::string(MISSING_ICON));

    auto built = framework::TrayIconBuilder()
                     .icon(std::move(*icon))
                     .menu(std::move(*menu))
                     .tooltip(tooltip)
                     .on_menu_event(on_tray_menu_event)
                     .on_tray_icon_event(on_tray_icon_click)
                     .build(app);
    if (!built)
        return framework::fail(built.error());
    return {};
}

// An id that matches none of the three entries is ignored.
void on_tray_menu_event(const framework::AppHandle& app, const framework::MenuEvent& event) {
    if (event.id == OPEN_ID) {
        (void)commands::show_main_window(app);
    } else if (event.id == CHECK_UPDATES_ID) {
        // A pick starts a check, or joins the one that runs; nobody waits for it here.
        updater::start_check_from_tray(app);
    } else if (event.id == QUIT_ID) {
        commands::quit_app(app);
    }
}

// Only the release of a left click shows the window. The press, other buttons and other icon
// events are ignored, so one click shows the window once.
void on_tray_icon_click(const framework::TrayIcon& icon, const framework::TrayIconEvent& event) {
    if (event.kind == framework::TrayIconEvent::Kind::Click &&
        event.button == framework::MouseButton::Left &&
        event.button_state == framework::MouseButtonState::Up)
        (void)commands::show_main_window(icon.app_handle());
}

} // namespace tray
