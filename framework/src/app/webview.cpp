// Web-view handles: requests posted to the UI thread, queries answered from it.
#include "app/app_core.hpp"

namespace framework {

AppHandle Webview::app_handle() const {
    return AppHandle(core_);
}

// The task captures copies of the core pointer and label, so it does not refer to this handle.
Result<void> Webview::request(WebviewRequest request) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread([core, label, request]() -> Result<void> {
        auto result = core->runtime().webview_request(label, request);
        // The label is dropped from the core's records only when the runtime reports that Close
        // succeeded; a failed close leaves it known.
        if (result && request == WebviewRequest::Close)
            core->forget_webview(label);
        return result;
    });
}

Result<void> Webview::show() const {
    return request(WebviewRequest::Show);
}
Result<void> Webview::hide() const {
    return request(WebviewRequest::Hide);
}
Result<void> Webview::set_focus() const {
    return request(WebviewRequest::Focus);
}
Result<void> Webview::close() const {
    return request(WebviewRequest::Close);
}
Result<void> Webview::reload() const {
    return request(WebviewRequest::Reload);
}

Result<void> Webview::go_back() const {
    return request(WebviewRequest::GoBack);
}

Result<void> Webview::go_forward() const {
    return request(WebviewRequest::GoForward);
}

// The logical position is passed to the runtime as given; no conversion happens here.
Result<void> Webview::set_position(LogicalPosition position) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, position] { return core->runtime().webview_set_position(label, position); });
}

Result<void> Webview::set_size(LogicalSize size) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, size] { return core->runtime().webview_set_size(label, size); });
}

Result<void> Webview::navigate(const std::string& url) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, url] { return core->runtime().webview_navigate(label, url); });
}

// This is a query, so it waits for the UI thread and returns the runtime's answer or its error.
Result<std::string> Webview::url() const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread_and_wait<std::string>(
        [core, label] { return core->runtime().webview_url(label); });
}

// A null callback is passed, so no result of the script is asked for.
Result<void> Webview::eval(const std::string& script) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, script] { return core->runtime().webview_eval(label, script, nullptr); });
}

// The callback is moved into the task and handed to the runtime along with the script.
Result<void> Webview::eval_with_callback(const std::string& script,
                                         std::function<void(std::string)> callback) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread([core, label, script, callback = std::move(callback)] {
        return core->runtime().webview_eval(label, script, callback);
    });
}

// Same posting as eval, but through the runtime's isolated evaluation entry point.
Result<void> Webview::eval_isolated(const std::string& script) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, script] { return core->runtime().webview_eval_isolated(label, script); });
}

} // namespace framework
