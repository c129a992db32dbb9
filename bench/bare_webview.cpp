// The baseline of the benchmarks: one GTK window with a WebKitGTK web view showing the chrome
// page from the same custom scheme (files read from dist/ on disk) and, below it, one plain web
// view per URL given, the first one shown, as a GTK program without our framework would do.
// A stand-in command bridge answers the chrome page's start-up questions with a fixed tab list,
// so that it draws its band as in real use rather than nothing.
//   bare_webview DIST [URL...]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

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

static std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Answers get_app_config and list_tabs as the core would at start, and takes every listener.
static std::string stand_in_bridge(const std::vector<std::string>& urls) {
    std::string tabs = "[";
    for (size_t i = 0; i < urls.size(); ++i) {
        tabs += (i ? "," : "") + std::string("{\"id\":\"tab-") + std::to_string(i + 1) +
                "\",\"title\":\"Página de teste\",\"url\":" + json_string(urls[i]) +
                ",\"loading\":false,\"canGoBack\":false,\"canGoForward\":false,\"active\":" +
                (i == 0 ? "true" : "false") + "}";
    }
    tabs += "]";
    std::string home = urls.empty() ? "\"about:blank\"" : json_string(urls[0]);
    return "(() => { const answers = { get_app_config: { name: 'Nuvra - ERP', home_url: " + home +
           ", theme: 'light', platform: 'linux' }, list_tabs: " + tabs +
           " }; let next = 1; window.__ipc__ = { invoke: (name) => Promise.resolve(name === "
           "'event:listen' ? next++ : answers[name] ?? null), transformCallback: () => next++ "
           "}; })();";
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
    std::vector<std::string> urls(argv + std::min(argc, 2), argv + argc);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(stand_in_bridge(urls).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, bridge);
    webkit_user_script_unref(bridge);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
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
