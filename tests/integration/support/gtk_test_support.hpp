// Helpers the GTK runtime's tests share: Brotli-packed assets, spinning the main context, evals.
#pragma once

#include "app/app_core.hpp"
#include "framework/app.hpp"
#include "framework/gtk_runtime.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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

// Web-site data of the suite goes to a fresh temporary folder, not the user's.
inline void use_private_data_folders(const char* name_template) {
    auto* tmp = g_dir_make_tmp(name_template, nullptr);
    g_setenv("XDG_DATA_HOME", tmp, TRUE);
    g_setenv("XDG_CACHE_HOME", tmp, TRUE);
    g_free(tmp);
}

// Spins the GLib main context until the predicate holds or the time runs out.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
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
