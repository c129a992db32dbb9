// Event delivery to native listeners and to the pages' listeners.
#include "bridge/event_bus.hpp"

#include "framework/ipc.hpp"

namespace framework {

// Matching listeners are copied under the lock and called after it is released. A native handler
// may therefore emit or listen again without deadlock, but a listener added during this call is
// not called for this event.
std::vector<PageDispatch> EventBus::emit(const std::string& event, const Json& payload) {
    std::vector<std::function<void(const Json&)>> natives;
    std::vector<PageListener> pages;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listener : native_listeners_)
            if (listener.event == event)
                natives.push_back(listener.handler);
        for (const auto& listener : page_listeners_)
            if (listener.event == event)
                pages.push_back(listener);
    }
    for (const auto& handler : natives)
        handler(payload);
    // The page scripts are built only after every native handler has returned.
    return dispatches(pages, event, payload);
}

// Only listeners whose event and view label both match are taken.
std::vector<PageDispatch> EventBus::emit_to(const std::string& webview_label,
                                            const std::string& event, const Json& payload) const {
    std::vector<PageListener> pages;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listener : page_listeners_)
            if (listener.event == event && listener.webview_label == webview_label)
                pages.push_back(listener);
    }
    return dispatches(pages, event, payload);
}

std::vector<PageDispatch> EventBus::dispatches(const std::vector<PageListener>& listeners,
                                               const std::string& event, const Json& payload) {
    std::vector<PageDispatch> out;
    out.reserve(listeners.size());
    for (const auto& listener : listeners) {
        // The message's id is the listener's id, and its handler number selects the page callback.
        Json message = {{"event", event}, {"id", listener.id}, {"payload", payload}};
        // The leading guard makes the script do nothing in a page without the bridge. Dumping with
        // replace turns invalid UTF-8 into U+FFFD instead of throwing.
        out.push_back({listener.webview_label,
                       "window.__ipc__ && window.__ipc__.dispatch(" +
                           std::to_string(listener.handler) + ", " +
                           message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")"});
    }
    return out;
}

Result<std::uint64_t> EventBus::add_page_listener(const std::string& event,
                                                  const std::string& webview_label,
                                                  std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    // operator[] starts a view's count at zero. The count is checked and raised under the same
    // lock, so concurrent adds cannot pass the limit together.
    auto& count = listeners_per_view_[webview_label];
    if (count >= MAX_LISTENERS_PER_VIEW)
        return fail(too_many_listeners_text());
    ++count;
    // Page and native listeners draw ids from the same counter, so no two listeners share an id.
    auto id = next_id_++;
    page_listeners_.push_back({id, event, webview_label, handler});
    return id;
}

void EventBus::remove_page_listener(std::uint64_t id, const std::string& webview_label) {
    std::lock_guard lock(mutex_);
    // Both id and label must match, so one view cannot remove another view's listener. The count
    // falls only when something was removed, and the entry goes at zero.
    auto removed = std::erase_if(page_listeners_, [&](const auto& l) {
        return l.id == id && l.webview_label == webview_label;
    });
    if (removed > 0 && --listeners_per_view_[webview_label] == 0)
        listeners_per_view_.erase(webview_label);
}

void EventBus::clear_page_listeners(const std::string& webview_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(page_listeners_, [&](const auto& l) { return l.webview_label == webview_label; });
    listeners_per_view_.erase(webview_label);
}

std::uint64_t EventBus::listen_native(const std::string& event,
                                      std::function<void(const Json&)> handler) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    native_listeners_.push_back({id, event, std::move(handler)});
    return id;
}

// An unknown id changes nothing.
void EventBus::unlisten_native(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(native_listeners_, [id](const auto& l) { return l.id == id; });
}

} // namespace framework
