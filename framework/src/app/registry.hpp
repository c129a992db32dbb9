// Which windows and web views exist, by label: the window each view lies in, the secret its
// bridge script carries, and the event handlers each window has. Any thread may read it.
#pragma once

#include "framework/window.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace framework {

class Registry {
  public:
    // Whether a window or a web view already holds the label.
    bool label_taken(const std::string& label) const;
    bool has_window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    std::vector<std::string> webview_labels() const;
    std::optional<std::string> window_of_webview(const std::string& label) const;

    // A web view is known from the moment its page scripts are made, before its window is
    // given (a window's own view) or the runtime has created it.
    void add_webview(const std::string& label, std::string secret);
    void place_webview(const std::string& label, const std::string& window_label);
    void forget_webview(const std::string& label);

    void add_window(const std::string& label);
    // Forgets the window; answers the labels of the web views that lay in it, forgotten too.
    std::vector<std::string> forget_window(const std::string& label);

    // The window of a web view whose bridge secret matches; nothing for an unknown view or a
    // wrong secret (a call from a subframe, which is never given the secret).
    std::optional<std::string> window_of_caller(const std::string& webview_label,
                                                const std::string& secret) const;

    void add_window_handler(const std::string& label, WindowEventHandler handler);
    std::vector<WindowEventHandler> window_handlers(const std::string& label) const;

  private:
    struct WebviewRecord {
        std::string window_label;
        std::string secret;
    };
    struct WindowRecord {
        std::vector<WindowEventHandler> handlers;
    };
    mutable std::mutex mutex_;
    std::map<std::string, WindowRecord> windows_;
    std::map<std::string, WebviewRecord> webviews_;
};

} // namespace framework
