// A handle to one web view, found by label.
#pragma once

#include "framework/result.hpp"
#include "framework/runtime.hpp"

#include <functional>
#include <memory>
#include <string>

namespace framework {

class AppCore;
class AppHandle;

// A web view, found by label. Requests from other threads are posted to the UI thread.
class Webview {
  public:
    Webview(std::shared_ptr<AppCore> core, std::string label, std::string window_label)
        : core_(std::move(core)), label_(std::move(label)), window_label_(std::move(window_label)) {
    }

    const std::string& label() const { return label_; }
    const std::string& window_label() const { return window_label_; }
    AppHandle app_handle() const;

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> set_focus() const;
    Result<void> close() const;
    Result<void> reload() const;
    Result<void> go_back() const;
    Result<void> go_forward() const;
    Result<void> set_position(LogicalPosition position) const;
    Result<void> set_size(LogicalSize size) const;
    Result<void> navigate(const std::string& url) const;
    Result<std::string> url() const;

    // Evaluates a script without waiting for it.
    Result<void> eval(const std::string& script) const;
    // The callback runs on the UI thread with the completion value as JSON text.
    Result<void> eval_with_callback(const std::string& script,
                                    std::function<void(std::string)> callback) const;
    // Evaluates a script in a script world of its own beside the page's: it shares the page's
    // document but none of its script objects, so the page can neither see nor change what the
    // script leaves there. The script runs as a function body with hostSignal() in scope, which
    // runs the view's on_isolated_signal hook on the UI thread; a signal carries no data, and
    // the page's own scripts cannot send one.
    Result<void> eval_isolated(const std::string& script) const;

  private:
    Result<void> request(WebviewRequest request) const;
    std::shared_ptr<AppCore> core_;
    std::string label_;
    std::string window_label_;
};

} // namespace framework
