// The runtime's web context: the app:// origin serving embedded assets, the data folders, and
// automation for test builds.
#include "gtk_runtime_class.hpp"

#include <cstdlib>
#include <filesystem>

namespace framework::gtk {

namespace {

constexpr const char* APP_SCHEME = "app";

// The engine's processes keep memory from each repaint of the chrome band (a theme change
// repaints it whole) and give it back only when under memory pressure, which by default starts
// near a gigabyte per process. With this limit a web process starts giving memory back at a third
// of it and gives back all it can at half (the engine's default fractions), checked every 30 s.
constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MB = 300;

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
    memory_pressure_settings_ptr memory(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(memory.get(), WEB_PROCESS_MEMORY_LIMIT_MB);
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
    webkit_web_context_register_uri_scheme(context_.get(), APP_SCHEME, on_app_scheme_request, this,
                                           nullptr);
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    if (automation_enabled()) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
#endif
    return context_.get();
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
