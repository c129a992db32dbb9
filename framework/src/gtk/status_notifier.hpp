// A tray icon on the session bus: an org.kde.StatusNotifierItem with its menu as
// com.canonical.dbusmenu.
#pragma once

#include "framework/runtime.hpp"

#include "gobject_ptr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace framework::gtk {

// The icon's pixels as StatusNotifierItem hosts read them: ARGB32 in network byte order.
std::vector<std::uint8_t> argb32_network_order(const Image& image);

// UI thread only. Connects to the session bus in the background: without a bus nothing shows
// and nothing is reported; the item registers with the desktop's StatusNotifierWatcher as soon
// as one is there, again whenever a new one appears. One item per process: its object paths
// on the shared session connection are fixed.
// A watcher only keeps the list: the icon is on screen while the watcher has taken the item and
// reports a host (a panel's status area) registered, which it may stop doing at any time.
class StatusNotifierItem {
  public:
    explicit StatusNotifierItem(TraySpec spec);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether a status area shows the icon, as far as the watcher has told.
    bool shown() const { return registered_ && host_registered_; }

    // Reached from the GLib callbacks.
    void on_bus(GDBusConnection* connection);
    void on_name_acquired();
    void on_watcher_appeared();
    void on_watcher_vanished();
    void on_registered(bool accepted);
    void on_watcher_signal(const std::string& interface, const std::string& signal,
                           GVariant* parameters);
    void on_host_registered(bool registered) { host_registered_ = registered; }
    GVariant* property(const std::string& name) const;
    void on_method(const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation);
    void on_menu_item(const std::string& item_id);

    // What a menu item's activation signal carries.
    struct MenuItemContext {
        StatusNotifierItem* owner;
        std::string id;
    };

  private:
    void export_menu();
    void read_host_registered();

    TraySpec spec_;
    std::string bus_name_;
    gobject_ptr<GCancellable> cancellable_;
    gobject_ptr<GDBusConnection> connection_;
    guint registration_id_ = 0;
    guint owner_id_ = 0;
    guint watcher_id_ = 0;
    guint watcher_signals_id_ = 0;
    guint watcher_properties_id_ = 0;
    bool registered_ = false;
    bool host_registered_ = false;
    gobject_ptr<DbusmenuServer> menu_server_;
    gobject_ptr<DbusmenuMenuitem> menu_root_;
    std::vector<std::unique_ptr<MenuItemContext>> item_contexts_;
};

} // namespace framework::gtk
