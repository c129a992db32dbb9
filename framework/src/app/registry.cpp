// The registry of windows and web views.
#include "app/registry.hpp"

namespace framework {

bool Registry::label_taken(const std::string& label) const {
    std::lock_guard lock(mutex_);
    // Windows and web views share one label space: a label held by either counts as taken.
    return windows_.contains(label) || webviews_.contains(label);
}

bool Registry::has_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::vector<std::string> Registry::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    // std::map keeps the labels sorted, so the list comes out in label order, not creation order.
    for (const auto& [label, record] : windows_)
        labels.push_back(label);
    return labels;
}

std::vector<std::string> Registry::webview_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, record] : webviews_)
        labels.push_back(label);
    return labels;
}

std::optional<std::string> Registry::window_of_webview(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return std::nullopt;
    return it->second.window_label;
}

void Registry::add_webview(const std::string& label, std::string secret) {
    std::lock_guard lock(mutex_);
    // Adding an existing label replaces its record: the new secret stands and the window stays
    // empty until place_webview runs.
    webviews_[label] = WebviewRecord{"", std::move(secret)};
}

void Registry::place_webview(const std::string& label, const std::string& window_label) {
    std::lock_guard lock(mutex_);
    // For an unknown label, operator[] creates a record whose secret is empty.
    webviews_[label].window_label = window_label;
}

void Registry::forget_webview(const std::string& label) {
    std::lock_guard lock(mutex_);
    webviews_.erase(label);
}

void Registry::add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_[label] = WindowRecord{};
}

std::vector<std::string> Registry::forget_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    // The window and its views are removed in one locked pass, so no reader sees views of a window
    // that is gone.
    windows_.erase(label);
    std::vector<std::string> gone;
    for (auto it = webviews_.begin(); it != webviews_.end();) {
        if (it->second.window_label == label) {
            gone.push_back(it->first);
            it = webviews_.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

std::optional<std::string> Registry::window_of_caller(const std::string& webview_label,
                                                      const std::string& secret) const {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(webview_label);
    // A view added but not yet placed passes here with "" as its window.
    if (it == webviews_.end() || it->second.secret != secret)
        return std::nullopt;
    return it->second.window_label;
}

void Registry::add_window_handler(const std::string& label, WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A handler for an unknown window is dropped without notice.
    if (it != windows_.end())
        it->second.handlers.push_back(std::move(handler));
}

std::vector<WindowEventHandler> Registry::window_handlers(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A copy is returned, so callers run the handlers after the lock is released, and a handler
    // added meanwhile does not change the list being run.
    return it == windows_.end() ? std::vector<WindowEventHandler>{} : it->second.handlers;
}

} // namespace framework
