// Helpers the GTK runtime's tests share: Brotli-packed assets, spinning the main context, evals.
#pragma once

#include "framework/app.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

} // namespace gtk_test
