// The runtime's web contexts (the tab views' and the window page's): the app:// origin serving
// embedded assets, the data folders, the memory limit, and automation for test builds.
#include "gtk_runtime_class.hpp"

#include <cstdlib>
#include <filesystem>

namespace framework::gtk {

namespace {

constexpr const char* APP_SCHEME = "app";

// The window page's process keeps memory from each repaint of the chrome band (a theme change
// repaints it whole) and gives it back only when under memory pressure, which by default starts
// near a gigabyte per process. With this limit it starts giving memory back at a third of it and
// gives back all it can at half (the engine's default fractions), checked every 30 s. The tab
// views' process keeps the engine's default: its memory is the pages' own live data, which a
// release cannot shrink, and every release there (a full collection, compiled code dropped)
// stalls the page (bench/heavy_page.mjs).
constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MB = 300;

memory_pressure_settings_ptr limited_memory() {
    memory_pressure_settings_ptr memory(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(memory.get(), WEB_PROCESS_MEMORY_LIMIT_MB);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    // A benchmark's knob: the engine's own settings, to weigh what the limit costs a heavy page.
    if (std::getenv("NUVRA_BENCH_NO_MEMORY_LIMIT"))
        memory.reset();
#endif
    return memory;
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_app_request(request);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    static_cast<GtkRuntime*>(data)->handle_download_started(download);
}

#ifdef FRAMEWORK_ALLOW_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkRuntime*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto info = application_info_ptr::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), g_get_prgname());
    const SemVer& version = static_cast<GtkRuntime*>(data)->application_version();
    webkit_application_info_set_version(info.get(), version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

} // namespace

bool GtkRuntime::automation_enabled() const {
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
    return false;
#endif
}

// Release builds leave the engine's developer extras off, so no page opens the inspector;
// test builds keep them, unless a test asks for the release behaviour.
bool GtkRuntime::developer_tools_available() const {
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    const char* off = std::getenv("NUVRA_TEST_DEVTOOLS_OFF");
    return !off || !*off;
#else
    return false;
#endif
}

#ifdef FRAMEWORK_ALLOW_AUTOMATION
WebKitWebView* GtkRuntime::automation_view() {
    for (auto& [label, record] : views_)
        if (!record.child)
            return record.view;
    return nullptr;
}
#endif

WebKitWebContext* GtkRuntime::web_context() {
    if (context_)
        return context_.get();
    WebKitWebsiteDataManager* manager = nullptr;
    if (!data_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(data_dir_, ignored);
        std::filesystem::create_directories(cache_dir_, ignored);
        manager =
            webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(),
                                            "base-cache-directory", cache_dir_.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new(nullptr);
    }
    auto owned_manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(manager);
    // WebKitWebDriver reaches the views of one context only: driven by it, the window page
    // shares this context, and so its limit.
    memory_pressure_settings_ptr memory;
    if (automation_enabled())
        memory = limited_memory();
    context_ = gobject_ptr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", memory.get(), nullptr)));
    if (!data_dir_.empty()) {
        // Keep the ERP's session cookies across restarts.
        auto cookies = data_dir_ + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    serve_app_scheme(context_.get());
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    if (automation_enabled()) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
#endif
    return context_.get();
}

// The window page's own context: the memory limit, and the tabs' website data, so that both
// contexts share one network process and one cookie store.
WebKitWebContext* GtkRuntime::chrome_context() {
    if (automation_enabled())
        return web_context();
    if (chrome_context_)
        return chrome_context_.get();
    auto memory = limited_memory();
    chrome_context_ = gobject_ptr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                        webkit_web_context_get_website_data_manager(web_context()),
                                        "memory-pressure-settings", memory.get(), nullptr)));
    serve_app_scheme(chrome_context_.get());
    // The window's own page gets no download past the gate either.
    g_signal_connect(chrome_context_.get(), "download-started", G_CALLBACK(on_download_started),
                     this);
    return chrome_context_.get();
}

void GtkRuntime::serve_app_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, on_app_scheme_request, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

void GtkRuntime::serve_app_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    // The application's pages and their files are for its windows' own views, never a tab's,
    // whatever in the tab's page asks for them.
    auto* asking = webkit_uri_scheme_request_get_web_view(request);
    bool from_child = false;
    for (const auto& [label, record] : views_)
        if (record.view == asking)
            from_child = record.child;
    if (assets_ && !from_child)
        asset = assets_->resolve(path ? path : "");
    if (!asset) {
        gerror_ptr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    auto* stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                            [](gpointer) {}); // freed with the bytes below
    auto owned_stream = gobject_ptr<GInputStream>::adopt(stream);
    g_object_set_data_full(G_OBJECT(stream), "bytes", bytes,
                           [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    auto response = gobject_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size())));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace framework::gtk
