#pragma once

#include "framework/context.hpp"
#include "framework/menu.hpp"
#include "framework/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace framework {

class AppCore;
class AppHandle;

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// Something the pointer did on a tray icon, as far as the desktop reports it.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string id; // the icon's
    // Screen position in physical pixels, when the desktop tells it.
    std::optional<std::pair<int, int>> position;
    MouseButton button = MouseButton::Left;               // Click, DoubleClick
    MouseButtonState button_state = MouseButtonState::Up; // Click
};

// A built tray icon. The framework keeps it in the status area until the process ends.
class TrayIcon {
  public:
    TrayIcon(std::shared_ptr<AppCore> core, std::string id)
        : core_(std::move(core)), id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    AppHandle app_handle() const;

  private:
    std::shared_ptr<AppCore> core_;
    std::string id_;
};

// Both handlers run on the UI thread, one event at a time.
using MenuEventHandler = std::function<void(const AppHandle& app, const MenuEvent& event)>;
using TrayIconEventHandler = std::function<void(const TrayIcon& icon, const TrayIconEvent& event)>;

class TrayIconBuilder {
  public:
    TrayIconBuilder& icon(Image image);
    TrayIconBuilder& menu(Menu menu);
    TrayIconBuilder& tooltip(std::string text);
    TrayIconBuilder& on_menu_event(MenuEventHandler handler);
    TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);

    // Puts the icon in the desktop's status area, with a generated id. Fails on an image whose
    // pixels do not match its size, or when the platform cannot make the icon at all; a desktop
    // without a status area is no failure: the icon appears when one does.
    Result<TrayIcon> build(const AppHandle& app);

  private:
    std::optional<Image> icon_;
    std::optional<Menu> menu_;
    std::string tooltip_;
    MenuEventHandler on_menu_event_;
    TrayIconEventHandler on_tray_icon_event_;
};

} // namespace framework
