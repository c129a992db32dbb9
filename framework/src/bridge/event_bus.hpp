// Named events: the listeners pages register through the bridge, the native listeners, and
// delivery of each event's JSON payload to them.
#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framework {

// One event for one page's listener: the script that hands it to the page's callback, to be
// evaluated in that page on the UI thread.
struct PageDispatch {
    std::string webview_label;
    std::string script;
};

class EventBus {
  public:
    // Calls the event's native listeners at once, on this thread, and answers what its page
    // listeners are to be sent.
    std::vector<PageDispatch> emit(const std::string& event, const Json& payload);
    // What the listeners of one web view's page are to be sent; natives are not called.
    std::vector<PageDispatch> emit_to(const std::string& webview_label, const std::string& event,
                                      const Json& payload) const;

    // A page's listener: its callback id in that page; answers the listener's id, or the
    // refusal when the view holds MAX_LISTENERS_PER_VIEW already.
    Result<std::uint64_t> add_page_listener(const std::string& event,
                                            const std::string& webview_label,
                                            std::uint64_t handler);
    void remove_page_listener(std::uint64_t id, const std::string& webview_label);
    // Listeners belong to a document: a new page, or a closed view, has none.
    void clear_page_listeners(const std::string& webview_label);

    std::uint64_t listen_native(const std::string& event, std::function<void(const Json&)> handler);
    void unlisten_native(std::uint64_t id);

  private:
    struct PageListener {
        std::uint64_t id;
        std::string event;
        std::string webview_label;
        std::uint64_t handler; // the page's callback id
    };
    struct NativeListener {
        std::uint64_t id;
        std::string event;
        std::function<void(const Json&)> handler;
    };
    static std::vector<PageDispatch> dispatches(const std::vector<PageListener>& listeners,
                                                const std::string& event, const Json& payload);

    mutable std::mutex mutex_;
    std::vector<PageListener> page_listeners_;
    std::map<std::string, std::size_t> listeners_per_view_;
    std::vector<NativeListener> native_listeners_;
    std::uint64_t next_id_ = 1;
};

} // namespace framework
