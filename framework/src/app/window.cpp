// Window handles: requests posted to the UI thread, queries answered from it.
#include "app/app_core.hpp"

namespace framework {

AppHandle Window::app_handle() const {
    return AppHandle(core_);
}

// The same pattern as Webview::request, except that closing a window does not make the core forget
// anything here.
Result<void> Window::request(WindowRequest request) const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread(
        [core, label, request] { return core->runtime().window_request(label, request); });
}

Result<void> Window::show() const {
    return request(WindowRequest::Show);
}
Result<void> Window::hide() const {
    return request(WindowRequest::Hide);
}
Result<void> Window::minimize() const {
    return request(WindowRequest::Minimize);
}
Result<void> Window::unminimize() const {
    return request(WindowRequest::Unminimize);
}
Result<void> Window::maximize() const {
    return request(WindowRequest::Maximize);
}
Result<void> Window::unmaximize() const {
    return request(WindowRequest::Unmaximize);
}
Result<void> Window::toggle_maximize() const {
    return request(WindowRequest::ToggleMaximize);
}
Result<void> Window::set_focus() const {
    return request(WindowRequest::Focus);
}
Result<void> Window::close() const {
    return request(WindowRequest::Close);
}
Result<void> Window::start_dragging() const {
    return request(WindowRequest::StartDragging);
}

// Queries use run_on_main_thread_and_wait, so the runtime's answer, or its error, is what the
// caller gets.
Result<bool> Window::is_maximized() const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread_and_wait<bool>(
        [core, label] { return core->runtime().window_is_maximized(label); });
}

Result<bool> Window::is_visible() const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread_and_wait<bool>(
        [core, label] { return core->runtime().window_is_visible(label); });
}

// The inner size comes back in physical pixels, while set_position and set_size on child web views
// take logical units.
Result<PhysicalSize> Window::inner_size() const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread_and_wait<PhysicalSize>(
        [core, label] { return core->runtime().window_inner_size(label); });
}

Result<double> Window::scale_factor() const {
    auto core = core_;
    auto label = label_;
    return core_->run_on_main_thread_and_wait<double>(
        [core, label] { return core->runtime().window_scale_factor(label); });
}

// The label is copied before the builder is moved away. The returned Webview carries this window's
// label as its parent. A failure from add_child_webview is passed on unchanged.
Result<Webview> Window::add_child(WebviewBuilder builder, LogicalPosition position,
                                  LogicalSize size) const {
    std::string label = builder.label;
    auto added = core_->add_child_webview(label_, std::move(builder), position, size);
    if (!added)
        return fail(added.error());
    return Webview(core_, label, label_);
}

// The handler goes straight to the registry under this window's label; nothing is posted to the UI
// thread.
void Window::on_window_event(WindowEventHandler handler) const {
    core_->registry().add_window_handler(label_, std::move(handler));
}

} // namespace framework
