// A stand-in for the desktop's file manager on the session bus, for the reveal tests: owns
// org.freedesktop.FileManager1, appends every ShowItems URI to the file it is given, and creates
// "<file>.ready" once it owns the name.
#include <gio/gio.h>

#include <fstream>
#include <string>

namespace {

constexpr const char* INTERFACE = R"(<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="uris" direction="in"/>
<arg type="s" name="startup_id" direction="in"/></method></interface></node>)";

// Set once in main before the main loop starts, and read by both callbacks below.
std::string record_path;

// Replies with an empty result to every method call; only a call named ShowItems writes to the
// record file.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "ShowItems") {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The "as" iterator is a new allocation and must be freed below; the "&s" startup id only
        // points into parameters.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        // Append mode, so each call adds its URIs, one per line, after the earlier ones; the
        // stream is closed, and so flushed, when the if block ends, before the reply below is
        // sent.
        std::ofstream out(record_path, std::ios::app);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri))
            out << uri << "\n";
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
    // Static because the registered object keeps using this table after on_bus returns.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE, nullptr);
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                      node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

// The ".ready" file appears only once the name is owned, so a test that waits for it can already
// reach ShowItems.
void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::ofstream(record_path + ".ready") << "ready\n";
}

} // namespace

int main(int argc, char** argv) {
    // Needs exactly one argument, the record file; otherwise the process exits with status 2.
    if (argc != 2)
        return 2;
    record_path = argv[1];
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Runs until the process is killed; the reveal test ends it with SIGTERM.
    g_main_loop_run(loop);
    return 0;
}
