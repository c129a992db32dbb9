#pragma once

#include "framework/app.hpp"
#include "framework/menu.hpp"
#include "framework/result.hpp"
#include "framework/tray.hpp"

#include <string>
#include <string_view>

namespace tray {

inline constexpr std::string_view OPEN_ID = "tray-open";
inline constexpr std::string_view CHECK_UPDATES_ID = "tray-check-updates";
inline constexpr std::string_view QUIT_ID = "tray-quit";
inline constexpr std::string_view OPEN_LABEL = "Abrir";
inline constexpr std::string_view CHECK_UPDATES_LABEL = "Verificar atualizações";
inline constexpr std::string_view QUIT_LABEL = "Sair";
inline constexpr std::string_view MISSING_ICON = "ícone padrão não encontrado";

// Builds the tray icon with its menu, once, during setup. Without a default window icon
// start-up aborts with MISSING_ICON and exit status 101.
framework::Result<void> setup_tray(const framework::AppHandle& app, const std::string& tooltip);

// UI thread.
void on_tray_menu_event(const framework::AppHandle& app, const framework::MenuEvent& event);
void on_tray_icon_click(const framework::TrayIcon& icon, const framework::TrayIconEvent& event);

} // namespace tray
