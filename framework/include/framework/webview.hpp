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

  private:
    Result<void> request(WebviewRequest request) const;
    std::shared_ptr<AppCore> core_;
    std::string label_;
    std::string window_label_;
};

} // namespace framework
