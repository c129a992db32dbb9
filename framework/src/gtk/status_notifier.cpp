// The tray icon as a StatusNotifierItem over GDBus, its menu exported through libdbusmenu-glib.
#include "status_notifier.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <optional>
#include <string_view>

#include <unistd.h>

namespace framework::gtk {

namespace {

// The object path the item is registered at; MENU_PATH is both where the menu server exports the
// menu and what the Menu property returns, so the two must stay equal.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
// Used both to find the interface in ITEM_XML and to register it, so it must match the interface
// name written there.
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
// The watcher's well-known bus name, which is also the interface it speaks and the sender the
// signal subscriptions filter on.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// Read with Properties.Get and also looked for in PropertiesChanged; both paths set
// host_registered_.
constexpr const char* HOST_REGISTERED = "IsStatusNotifierHostRegistered";

// The interface GDBus registers at ITEM_PATH: property() must answer each property listed here,
// and each method call lands in on_method with the argument types declared here.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Activate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Scroll"><arg name="delta" type="i"/><arg name="orientation" type="s"/></method>
  </interface>
</node>)xml";

// The static keeps one parsed node for every registration, so repeated calls return the same
// interface info.
GDBusInterfaceInfo* item_interface_info() {
    // Parsed once and kept for the life of the process, as GDBus expects of interface info.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
    return g_dbus_node_info_lookup_interface(node, ITEM_INTERFACE);
}

// `data` is the item passed to g_dbus_connection_register_object in on_bus; the object path and
// interface are fixed there, so only the method name matters.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->on_method(method, parameters, invocation);
}

// The returned variant is handed to GDBus as the property's value; names come from the XML, and
// property() builds each value fresh.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer data) {
    return static_cast<StatusNotifierItem*>(data)->property(name);
}

// No set_property handler: every property in ITEM_XML is read-only.
const GDBusInterfaceVTable ITEM_VTABLE = {on_method_call, on_get_property, nullptr, {}};

// Completes the g_bus_get started in the constructor, whose cancellable the destructor cancels.
void on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    auto* connection = g_bus_get_finish(result, &raw_error);
    gerror_ptr error(raw_error);
    // A cancelled lookup means the item is gone: `data` must not be touched.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // Adopting takes the reference g_bus_get_finish returned; on_bus retains its own, so this one
    // is dropped at scope end. Any other failure leaves `connection` null and the item never
    // appears on the bus.
    auto owned = gobject_ptr<GDBusConnection>::adopt(connection);
    if (owned)
        static_cast<StatusNotifierItem*>(data)->on_bus(owned.get());
}

// Plain C trampolines: each forwards to the item given as user data when the name was owned or
// watched.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->on_name_acquired();
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->on_watcher_appeared();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->on_watcher_vanished();
}

// The reply to a call made with the item's cancellable; nothing when it failed. A cancelled
// call means the item is gone.
std::optional<variant_ptr> call_reply(GObject* source, GAsyncResult* result, bool& item_gone) {
    // The cancellable is shared by every call the item makes, so cancellation here can only come
    // from the destructor.
    GError* raw_error = nullptr;
    auto reply = variant_ptr::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    gerror_ptr error(raw_error);
    // Only cancellation counts as gone; any other error yields an empty reply with item_gone
    // false, so the item still hears of the failure.
    item_gone = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!reply)
        return std::nullopt;
    return reply;
}

// An empty reply reaches on_registered as false, a reply of any content as true.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    // A watcher that refuses the item leaves it unshown; there is nobody to tell.
    bool item_gone = false;
    auto reply = call_reply(source, result, item_gone);
    if (!item_gone)
        static_cast<StatusNotifierItem*>(data)->on_registered(reply.has_value());
}

// The call asked for reply type "(v)", so a reply unpacks into one boxed value.
void on_host_registered_read(GObject* source, GAsyncResult* result, gpointer data) {
    bool item_gone = false;
    auto reply = call_reply(source, result, item_gone);
    if (item_gone)
        return;
    bool registered = false;
    if (reply) {
        GVariant* boxed = nullptr;
        g_variant_get(reply->get(), "(v)", &boxed);
        auto value = variant_ptr::adopt(boxed);
        // Anything but a boolean, or no reply at all, is read as no host being registered.
        registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                     g_variant_get_boolean(value.get());
    }
    static_cast<StatusNotifierItem*>(data)->on_host_registered(registered);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                       const gchar* signal, GVariant* parameters, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->on_watcher_signal(interface, signal, parameters);
}

// The context belongs to item_contexts_, held by unique_ptr, so its address stays fixed while the
// vector grows.
void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* context = static_cast<StatusNotifierItem::MenuItemContext*>(data);
    context->owner->on_menu_item(context->id);
}

// The menu library writes what it thinks of the calls that bus peers make, for instance at every
// AboutToShow of an item without a submenu, which any peer may send at will; standard error is
// not the place for it.
void drop_library_notes(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The static initializer installs the handler once, however many times menus are exported.
void quiet_menu_library() {
    static const guint handler =
        g_log_set_handler("LIBDBUSMENU-GLIB",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          drop_library_notes, nullptr);
    (void)handler;
}

// Builds the shortcut as one key list with modifiers first and the key last: modifiers
// {"Control","Shift"} with key "Q" give [["Control","Shift","Q"]]. The returned variant is
// floating and consumed by the property setter.
GVariant* shortcut_variant(const Accelerator& accelerator) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    for (const auto& modifier : accelerator.modifiers)
        g_variant_builder_add(&keys, "s", modifier.c_str());
    g_variant_builder_add(&keys, "s", accelerator.key.c_str());
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
    return g_variant_builder_end(&shortcut);
}

} // namespace

// Reorders each pixel from RGBA to ARGB: bytes 10,20,30,255 become 255,10,20,30. The loop needs
// four whole bytes, so any trailing bytes past a multiple of four stay zero in the output.
std::vector<std::uint8_t> argb32_network_order(const Image& image) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

// The pid in the bus name keeps items of separate processes from claiming the same name. The bus
// lookup is asynchronous; everything else starts in on_bus once it completes.
StatusNotifierItem::StatusNotifierItem(TraySpec spec)
    : spec_(std::move(spec)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      cancellable_(gobject_ptr<GCancellable>::adopt(g_cancellable_new())) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus_ready, this);
}

// Cancelling first makes every pending lookup and call finish as cancelled, so their callbacks
// leave the freed item alone. Each id still zero means that step was never reached.
StatusNotifierItem::~StatusNotifierItem() {
    g_cancellable_cancel(cancellable_.get());
    if (watcher_signals_id_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_signals_id_);
    if (watcher_properties_id_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_properties_id_);
    if (watcher_id_)
        g_bus_unwatch_name(watcher_id_);
    if (owner_id_)
        g_bus_unown_name(owner_id_);
    if (registration_id_)
        g_dbus_connection_unregister_object(connection_.get(), registration_id_);
}

// The connection is retained because every later call, subscription and the destructor use
// connection_. If registration fails nothing more happens: no menu, no name.
void StatusNotifierItem::on_bus(GDBusConnection* connection) {
    connection_ = gobject_ptr<GDBusConnection>::retain(connection);
    registration_id_ = g_dbus_connection_register_object(
        connection, ITEM_PATH, item_interface_info(), &ITEM_VTABLE, this, nullptr, nullptr);
    if (!registration_id_)
        return;
    // The menu is exported before the name is requested, so it already exists when any peer first
    // reaches the item by name.
    export_menu();
    owner_id_ =
        g_bus_own_name_on_connection(connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     framework::gtk::on_name_acquired, nullptr, this, nullptr);
}

// Separators get only their type; other entries get label, enabled state, optional shortcut and an
// activation hook carrying the entry's id back to on_menu_item.
void StatusNotifierItem::export_menu() {
    quiet_menu_library();
    menu_root_ = gobject_ptr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(menu_root_.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const auto& entry : spec_.menu) {
        auto item = gobject_ptr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        if (entry.kind == MenuItem::Kind::Separator) {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                           entry.label.c_str());
            dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                                entry.enabled);
            if (entry.accelerator)
                dbusmenu_menuitem_property_set_variant(item.get(), DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                       shortcut_variant(*entry.accelerator));
            auto& context = item_contexts_.emplace_back(
                std::make_unique<MenuItemContext>(MenuItemContext{this, entry.id}));
            g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_item_activated), context.get());
        }
        dbusmenu_menuitem_child_append(menu_root_.get(), item.get());
    }
    // The server publishes the finished tree at MENU_PATH, the path the Menu property names.
    menu_server_ = gobject_ptr<DbusmenuServer>::adopt(dbusmenu_server_new(MENU_PATH));
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
}

// A nonzero watcher_id_ means subscriptions already exist; returning keeps a second acquisition
// from doubling them.
void StatusNotifierItem::on_name_acquired() {
    if (watcher_id_)
        return;
    // Hosts come and go while the watcher stays: it tells of them by its own signals, and
    // some watchers by a change of the property as well.
    watcher_signals_id_ = g_dbus_connection_signal_subscribe(
        connection_.get(), WATCHER_NAME, WATCHER_NAME, nullptr, WATCHER_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, framework::gtk::on_watcher_signal, this, nullptr);
    // Filters on the first argument being the watcher interface, so only changes to the watcher's
    // own properties arrive.
    watcher_properties_id_ = g_dbus_connection_signal_subscribe(
        connection_.get(), WATCHER_NAME, PROPERTIES_INTERFACE, "PropertiesChanged", WATCHER_PATH,
        WATCHER_NAME, G_DBUS_SIGNAL_FLAGS_NONE, framework::gtk::on_watcher_signal, this, nullptr);
    // GLib reports the watcher's current state right away as an appearance or vanishing, then
    // every later change, so registration also happens when the watcher starts after the item.
    watcher_id_ = g_bus_watch_name_on_connection(
        connection_.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        framework::gtk::on_watcher_appeared, framework::gtk::on_watcher_vanished, this, nullptr);
}

// A newly appeared watcher knows nothing of an earlier registration, so both flags reset before
// registering anew. NO_AUTO_START keeps these calls from launching a watcher.
void StatusNotifierItem::on_watcher_appeared() {
    registered_ = false;
    host_registered_ = false;
    g_dbus_connection_call(connection_.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                           framework::gtk::on_registered, this);
    read_host_registered();
}

// Without a watcher the item is neither registered nor seen by a host; a later appearance
// registers again.
void StatusNotifierItem::on_watcher_vanished() {
    registered_ = false;
    host_registered_ = false;
}

// Set from the reply's existence alone, with no check of its contents.
void StatusNotifierItem::on_registered(bool accepted) {
    registered_ = accepted;
}

// Replies come in the order the watcher answers, after the signals it sent before: the last
// one read is its latest word.
void StatusNotifierItem::read_host_registered() {
    // Every trigger issues a fresh read; with replies in order, host_registered_ ends at the
    // watcher's latest answer.
    g_dbus_connection_call(connection_.get(), WATCHER_NAME, WATCHER_PATH, PROPERTIES_INTERFACE,
                           "Get", g_variant_new("(ss)", WATCHER_NAME, HOST_REGISTERED),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           cancellable_.get(), on_host_registered_read, this);
}

// Both subscriptions land here: the watcher's own signals arrive under its interface name,
// PropertiesChanged under the properties interface.
void StatusNotifierItem::on_watcher_signal(const std::string& interface, const std::string& signal,
                                           GVariant* parameters) {
    if (interface == WATCHER_NAME) {
        // One host more or less says nothing of the others: ask.
        if (signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered")
            read_host_registered();
        return;
    }
    // The type check guards the unpacking below, which would fail on any other shape.
    if (signal != "PropertiesChanged" ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    GVariant* raw_changed = nullptr;
    const gchar** invalidated = nullptr;
    // The interface name is borrowed, the changed dictionary is a new reference, and the
    // invalidated list is an array of borrowed strings whose container alone must be freed.
    g_variant_get(parameters, "(&s@a{sv}^a&s)", nullptr, &raw_changed, &invalidated);
    auto changed = variant_ptr::adopt(raw_changed);
    std::unique_ptr<const gchar*, GFreeDeleter> invalidated_owner(invalidated);
    gboolean registered = FALSE;
    // A changed value is taken as is; an invalidated one carries no value, so it is read again.
    if (g_variant_lookup(changed.get(), HOST_REGISTERED, "b", &registered))
        host_registered_ = registered;
    for (auto** name = invalidated; name && *name; ++name)
        if (std::string_view(*name) == HOST_REGISTERED)
            read_host_registered();
}

// Answers every property named in ITEM_XML, building a new value per call; an unknown name gets
// nullptr.
GVariant* StatusNotifierItem::property(const std::string& name) const {
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(spec_.id.c_str());
    if (name == "Title")
        return g_variant_new_string(spec_.title.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    // An empty icon name leaves the host with IconPixmap as the only picture.
    if (name == "IconName")
        return g_variant_new_string("");
    if (name == "IconPixmap" || name == "ToolTip") {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        // A zero width means no icon was given, and the pixmap array stays empty.
        if (name == "IconPixmap" && spec_.icon.width > 0) {
            auto argb = argb32_network_order(spec_.icon);
            g_variant_builder_add(
                &pixmaps, "(ii@ay)", static_cast<gint32>(spec_.icon.width),
                static_cast<gint32>(spec_.icon.height),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
        }
        if (name == "IconPixmap")
            return g_variant_builder_end(&pixmaps);
        // The tooltip carries an empty icon name, an empty pixmap array, the spec's tooltip as its
        // title and an empty description.
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&pixmaps),
                             spec_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (name == "Menu")
        return g_variant_new_object_path(MENU_PATH);
    return nullptr;
}

// Every delivered method becomes a button-up click at the host's coordinates: Activate as left,
// SecondaryActivate as middle, ContextMenu as right.
void StatusNotifierItem::on_method(const std::string& method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::Click;
    event.id = spec_.id;
    event.button_state = MouseButtonState::Up;
    bool deliver = true;
    if (method == "Activate") {
        event.button = MouseButton::Left;
    } else if (method == "SecondaryActivate") {
        event.button = MouseButton::Middle;
    } else if (method == "ContextMenu") {
        // The host shows the menu from the Menu property; the handler only hears of it.
        event.button = MouseButton::Right;
    } else {
        deliver = false; // Scroll
    }
    if (deliver) {
        gint32 x = 0, y = 0;
        // The three delivered methods share the "(ii)" signature in ITEM_XML, which GDBus checks
        // against before dispatching.
        g_variant_get(parameters, "(ii)", &x, &y);
        event.position = std::pair<int, int>(x, y);
    }
    // Answer first: the handler may end the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (deliver && spec_.on_icon_event)
        spec_.on_icon_event(event);
}

// item_id is the id stored in the entry's MenuItemContext when the menu was exported.
void StatusNotifierItem::on_menu_item(const std::string& item_id) {
    if (spec_.on_menu_event)
        spec_.on_menu_event(item_id);
}

} // namespace framework::gtk
