// Helpers the GTK runtime's tests share: Brotli-packed assets, pages served over HTTP, spinning
// the main context, evals.
#pragma once

#include "app/app_core.hpp"
#include "framework/app.hpp"
#include "framework/gtk_runtime.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace gtk_test {

using namespace std::chrono_literals;

// The embedded assets are stored Brotli-compressed, as the build step stores them.
inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

// Pages served over HTTP on 127.0.0.1, as a tab's pages come from a web server. Each connection
// is read on a thread of its own: the engine opens connections ahead of its requests, and a
// read that waits for one must not stop the main context the tests spin. Lives as long as the
// test process.
class PageServer {
  public:
    // {{path, html}, ...}
    PageServer(std::initializer_list<std::pair<std::string, std::string>> pages)
        : pages_(pages.begin(), pages.end()) {
        service_ = g_threaded_socket_service_new(8);
        auto* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
        GSocketAddress* bound = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
        g_object_unref(address);
        g_signal_connect(service_, "run", G_CALLBACK(on_run), this);
        g_socket_service_start(service_);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    // One request per connection: its first line names the page; the rest is read and dropped.
    static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
        auto* self = static_cast<PageServer*>(data);
        auto* input =
            g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
        std::string path;
        for (bool first = true;; first = false) {
            gchar* line = g_data_input_stream_read_line(input, nullptr, nullptr, nullptr);
            bool ended = !line;
            std::string text = line ? line : "";
            g_free(line);
            if (first) {
                auto start = text.find(' ') + 1;
                path = text.substr(start, text.find(' ', start) - start);
            }
            if (ended || text.empty() || text == "\r")
                break;
        }
        g_object_unref(input);
        auto page = self->pages_.find(path.substr(0, path.find('?')));
        std::string body = page == self->pages_.end() ? "not found" : page->second;
        std::string response = std::string("HTTP/1.0 ") +
                               (page == self->pages_.end() ? "404 Not Found" : "200 OK") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        auto* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(output, response.data(), response.size(), nullptr, nullptr,
                                  nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }

    std::map<std::string, std::string> pages_;
    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
};

// Web-site data of the suite goes to a fresh temporary folder, not the user's.
inline void use_private_data_folders(const char* name_template) {
    auto* tmp = g_dir_make_tmp(name_template, nullptr);
    g_setenv("XDG_DATA_HOME", tmp, TRUE);
    g_setenv("XDG_CACHE_HOME", tmp, TRUE);
    g_free(tmp);
}

// Spins the GLib main context until the predicate holds or the time runs out. The default is a
// guard against a hang, not a time anything is expected within: on a loaded machine one page
// load has taken over 9 s. A case that shows something does not happen passes its own short limit.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The completion value of a script in a web view, as JSON text.
inline std::string eval_json(const framework::AppHandle& app, const std::string& label,
                             const std::string& script) {
    std::optional<std::string> answer;
    auto webview = app.get_webview(label);
    if (!webview)
        return "<no webview>";
    (void)webview->eval_with_callback(script, [&](std::string json) { answer = json; });
    if (!wait_until([&] { return answer.has_value(); }))
        return "<timeout>";
    return *answer;
}

// An application on the GTK runtime with one window "main" whose page is `index_html` (kept
// alive by the caller), built and ready. It lives as long as the test process.
inline framework::Result<framework::App*>
start_one_page_app(const char* identifier, const char* title,
                   const std::vector<std::uint8_t>& index_html) {
    framework::Context context;
    context.product_name = "test";
    context.identifier = identifier;
    framework::EmbeddedAssets::Table table;
    table.emplace("/index.html", std::span<const std::uint8_t>(index_html));
    context.assets = framework::EmbeddedAssets(std::move(table), {});
    context.authority = framework::Authority::local_only();
    framework::Builder builder;
    builder.setup([title](const framework::AppHandle& app) -> framework::Result<void> {
        framework::WindowBuilder window;
        window.label = "main";
        window.title = title;
        auto created = app.create_window(window);
        if (!created)
            return framework::fail(created.error());
        return {};
    });
    auto runtime = framework::gtk::make_runtime();
    if (!runtime)
        return framework::fail(runtime.error());
    auto built = builder.build(std::move(context), std::move(*runtime));
    if (!built)
        return framework::fail(built.error());
    auto* app = new framework::App(std::move(*built));
    framework::AppCore::of(app->handle())->on_ready();
    return app;
}

} // namespace gtk_test
