// The mock runtime's answers to the framework's page-command queries, from its recorded state.
#include "mock_runtime.hpp"

namespace framework::mock {

namespace {

// One monitor of 1920 by 1080 at the origin, as the mock's whole desktop.
Json only_monitor() {
    // Every monitor answer of the mock is this one monitor at scale 1, so logical and device
    // pixels coincide.
    return Json{
        {"name", "mock"},
        {"position", {{"x", 0}, {"y", 0}}},
        {"size", {{"width", 1920}, {"height", 1080}}},
        {"workArea",
         {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
        {"scaleFactor", 1.0}};
}

} // namespace

// The query is recorded first so a test can make it fail with fail_next; that error is re-wrapped
// because the result type differs. An unknown label fails only after being recorded.
Result<Json> MockRuntime::window_query(const std::string& label, WindowQuery query) {
    if (auto recorded = record("window_query " + label); !recorded)
        return fail(recorded.error());
    // window returns a copy taken under the lock, so the answer below is built without holding it.
    auto state = window(label);
    if (!state)
        return fail("window not found");
    // The immediately invoked lambda turns the switch into one expression over the copied state.
    return [query](const WindowState& w) -> Json {
        switch (query) {
        case WindowQuery::InnerPosition:
        case WindowQuery::OuterPosition:
            // The mock models no placement, so both positions are the origin.
            return Json{{"x", 0}, {"y", 0}};
        case WindowQuery::OuterSize:
            // The outer size reports the inner size because no frame is modelled. It follows
            // set_window_size, fire_resize and fire_allocation.
            return Json{{"width", w.inner_size.width}, {"height", w.inner_size.height}};
        case WindowQuery::CurrentMonitor:
        case WindowQuery::PrimaryMonitor:
            return only_monitor();
        case WindowQuery::AvailableMonitors:
            return Json::array({only_monitor()});
        case WindowQuery::CursorPosition:
            return Json{{"x", 0}, {"y", 0}};
        case WindowQuery::Fullscreen:
        case WindowQuery::AlwaysOnTop:
            return false;
        case WindowQuery::Minimized:
            return w.minimized;
        case WindowQuery::Focused:
            return w.focused;
        case WindowQuery::Decorated:
            return w.decorations;
        case WindowQuery::Resizable:
        case WindowQuery::Maximizable:
        case WindowQuery::Minimizable:
        case WindowQuery::Closable:
        case WindowQuery::Enabled:
            return true;
        case WindowQuery::Title:
            return w.title;
        case WindowQuery::Theme:
            return "light";
        }
        // A value outside the enumerators answers JSON null rather than an error.
        return nullptr;
    }(*state);
}

Result<Json> MockRuntime::monitor_from_point(double x, double y) {
    if (auto recorded = record("monitor_from_point"); !recorded)
        return fail(recorded.error());
    // The bounds match only_monitor and are half-open: (1919, 1079) is on it, while (1920, 0)
    // answers null.
    if (x < 0 || y < 0 || x >= 1920 || y >= 1080)
        return Json(nullptr);
    return only_monitor();
}

Result<Json> MockRuntime::webview_query(const std::string& label, WebviewQuery query) {
    if (auto recorded = record("webview_query " + label); !recorded)
        return fail(recorded.error());
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return fail("webview not found");
    const auto& view = it->second;
    // Position and size are those last set by create_child_webview or the webview setters;
    // create_window does not set them for a window's own view.
    if (query == WebviewQuery::Position)
        return Json{{"x", view.position.x}, {"y", view.position.y}};
    return Json{{"width", view.size.width}, {"height", view.size.height}};
}

Result<void> MockRuntime::webview_toggle_devtools(const std::string& label) {
    // Only recorded; no devtools state is kept.
    return record("webview_toggle_devtools " + label);
}

Result<void> MockRuntime::reveal_item(const std::string& path) {
    // Only recorded, with the path as given; the path is not checked.
    return record("reveal_item " + path);
}

} // namespace framework::mock
