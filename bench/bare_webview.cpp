// The baseline of the benchmarks: one GTK window with a WebKitGTK web view showing the chrome
// page from the same custom scheme (files read from dist/ on disk) and, below it, one plain web
// view per URL given, the first one shown, as a GTK program without our framework would do.
//   bare_webview DIST [URL...]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string dist_dir;

static const char* mime_for(const std::string& path) {
    if (path.ends_with(".js"))
        return "text/javascript";
    if (path.ends_with(".css"))
        return "text/css";
    if (path.ends_with(".svg"))
        return "image/svg+xml";
    return "text/html";
}

static void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((dist_dir + path).c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "missing");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    webkit_uri_scheme_request_finish(request, stream, length, mime_for(path));
    g_object_unref(stream);
}

// BARE_PROBE_MS=n evaluates a theme probe in the first tab view every n ms, as a measure of
// what such a poll costs with nothing but WebKit around it.
static gboolean probe(gpointer view) {
    static const char script[] =
        "(() => { try { return document.documentElement.classList.contains(\"dark\") ? "
        "\"dark\" : \"light\"; } catch (_) { return \"light\"; } })()";
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            if (value) {
                g_free(jsc_value_to_json(value, 0));
                g_object_unref(value);
            }
        },
        nullptr);
    return G_SOURCE_CONTINUE;
}

static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool done = false;
    const char* fd = std::getenv("FRAMEWORK_READY_FD");
    if (event == WEBKIT_LOAD_FINISHED && !done && fd) {
        done = true;
        (void)!write(std::atoi(fd), "loaded\n", 7);
    }
}

int main(int argc, char** argv) {
    dist_dir = argc > 1 ? argv[1] : "dist";
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    if (argc > 2) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_size_request(view, -1, 87);
        gtk_box_pack_start(GTK_BOX(column), view, FALSE, TRUE, 0);
        GtkWidget* tabs = gtk_stack_new();
        gtk_box_pack_start(GTK_BOX(column), tabs, TRUE, TRUE, 0);
        for (int i = 2; i < argc; ++i) {
            GtkWidget* tab = webkit_web_view_new_with_context(context);
            gtk_stack_add_named(GTK_STACK(tabs), tab, argv[i]);
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(tab), argv[i]);
            const char* probe_ms = std::getenv("BARE_PROBE_MS");
            if (i == 2 && probe_ms)
                g_timeout_add(std::atoi(probe_ms), probe, tab);
        }
        gtk_container_add(GTK_CONTAINER(window), column);
    } else {
        gtk_container_add(GTK_CONTAINER(window), view);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
}
