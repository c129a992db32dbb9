// A handle to one native window, found by label, and its events.
#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace framework {

class AppCore;
class AppHandle;
class Webview;

struct WindowEvent {
    enum class Kind { Resized, CloseRequested, Destroyed, Focused };
    Kind kind = Kind::Resized;
    PhysicalSize size; // Resized
    bool focused = false;

    // CloseRequested only: keeps the window open.
    void prevent_close() const {
        if (close_prevented_)
            *close_prevented_ = true;
    }
    std::shared_ptr<bool> close_prevented_;
};

using WindowEventHandler = std::function<void(const class Window&, const WindowEvent&)>;

// A child web view to add to a window.
struct WebviewBuilder {
    std::string label;
    std::string url; // absolute URL, remote or of the app origin
    bool accept_first_mouse = false;
    WebviewHooks hooks;
};

// A native window, found by label. Requests from other threads are posted to the UI thread.
class Window {
  public:
    Window(std::shared_ptr<AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    AppHandle app_handle() const;

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> minimize() const;
    Result<void> unminimize() const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> toggle_maximize() const;
    Result<void> set_focus() const;
    Result<void> close() const;
    Result<void> start_dragging() const;

    Result<bool> is_maximized() const;
    Result<bool> is_visible() const;
    Result<PhysicalSize> inner_size() const;
    Result<double> scale_factor() const;

    // UI thread only: creates a child web view at a logical position and size.
    Result<Webview> add_child(WebviewBuilder builder, LogicalPosition position,
                              LogicalSize size) const;

    // Events of this window only, after the application's window-event handlers.
    void on_window_event(WindowEventHandler handler) const;

  private:
    Result<void> request(WindowRequest request) const;
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

} // namespace framework
