// Window and web-view commands: the controls, the read-only queries, and the four web-view
// commands pages may call.
#include "app/commands/framework_commands.hpp"

#include <map>

namespace framework::commands {

namespace {

// The calling page's own window or web view, unless a local page names another: a remote page
// reaches only its own.
std::string target(const Invoke& invoke, const std::string& own) {
    // A "label" that is not a string is ignored, and the caller's own label is used.
    auto named = invoke.args.find("label");
    // A local page passing {"label": "settings"} acts on "settings"; the same args from a remote
    // page act on its own window or view.
    if (invoke.site.local && named != invoke.args.end() && named->is_string())
        return named->get<std::string>();
    return own;
}

Result<double> number_arg(const Invoke& invoke, const std::string& key) {
    auto it = invoke.args.find(key);
    // Integers and floats both pass is_number and come back as double.
    if (it == invoke.args.end() || !it->is_number())
        return fail("invalid args `" + key + "` for command `" + invoke.command +
                    "`: expected a number");
    return it->get<double>();
}

// Action names mapped onto runtime window requests; both "toggle_maximize" and the internal name
// reach ToggleMaximize.
const std::map<std::string, WindowRequest, std::less<>> REQUESTS = {
    {"close", WindowRequest::Close},
    {"hide", WindowRequest::Hide},
    {"show", WindowRequest::Show},
    {"maximize", WindowRequest::Maximize},
    {"minimize", WindowRequest::Minimize},
    {"unmaximize", WindowRequest::Unmaximize},
    {"unminimize", WindowRequest::Unminimize},
    {"toggle_maximize", WindowRequest::ToggleMaximize},
    // Sent by the framework's drag-region script on a double click.
    {"internal_toggle_maximize", WindowRequest::ToggleMaximize},
    {"start_dragging", WindowRequest::StartDragging},
    {"set_focus", WindowRequest::Focus},
};

// Read-only action names mapped onto runtime query kinds; answer() passes the runtime's result or
// error through as given.
const std::map<std::string, WindowQuery, std::less<>> QUERIES = {
    {"inner_position", WindowQuery::InnerPosition},
    {"outer_position", WindowQuery::OuterPosition},
    {"outer_size", WindowQuery::OuterSize},
    {"current_monitor", WindowQuery::CurrentMonitor},
    {"primary_monitor", WindowQuery::PrimaryMonitor},
    {"available_monitors", WindowQuery::AvailableMonitors},
    {"cursor_position", WindowQuery::CursorPosition},
    {"is_fullscreen", WindowQuery::Fullscreen},
    {"is_minimized", WindowQuery::Minimized},
    {"is_focused", WindowQuery::Focused},
    {"is_decorated", WindowQuery::Decorated},
    {"is_resizable", WindowQuery::Resizable},
    {"is_maximizable", WindowQuery::Maximizable},
    {"is_minimizable", WindowQuery::Minimizable},
    {"is_closable", WindowQuery::Closable},
    {"is_enabled", WindowQuery::Enabled},
    {"is_always_on_top", WindowQuery::AlwaysOnTop},
    {"title", WindowQuery::Title},
    {"theme", WindowQuery::Theme},
};

} // namespace

void serve_window(AppCore& core, Invoke& invoke, const std::string& action) {
    auto& runtime = core.runtime();
    // The target is worked out once for every action, though "list" does not use it.
    const auto label = target(invoke, invoke.site.window_label);
    if (auto request = REQUESTS.find(action); request != REQUESTS.end()) {
        answer(invoke, runtime.window_request(label, request->second));
    } else if (auto query = QUERIES.find(action); query != QUERIES.end()) {
        answer(invoke, runtime.window_query(label, query->second));
    } else if (action == "list") {
        // Every registered window is listed whichever page asks, in the registry's sorted label
        // order.
        invoke.responder.resolve(core.registry().window_labels());
    } else if (action == "inner_size") {
        auto size = runtime.window_inner_size(label);
        if (size)
            invoke.responder.resolve(Json{{"width", size->width}, {"height", size->height}});
        else
            invoke.responder.reject(size.error());
    } else if (action == "scale_factor") {
        answer(invoke, runtime.window_scale_factor(label));
    } else if (action == "is_maximized") {
        answer(invoke, runtime.window_is_maximized(label));
    } else if (action == "is_visible") {
        answer(invoke, runtime.window_is_visible(label));
    } else if (action == "monitor_from_point") {
        auto x = number_arg(invoke, "x");
        auto y = number_arg(invoke, "y");
        // When both are missing or not numbers, the error names x.
        if (!x || !y)
            invoke.responder.reject(!x ? x.error() : y.error());
        else
            answer(invoke, runtime.monitor_from_point(*x, *y));
    } else if (action == "activity_name" || action == "scene_identifier") {
        // These two names are rejected with a reason instead of the not-found text.
        invoke.responder.reject("Command " + invoke.command +
                                " has no meaning on Linux: windows have no " +
                                (action == "activity_name" ? "activity" : "scene"));
    } else {
        invoke.responder.reject(command_not_found_text(invoke.command));
    }
}

void serve_webview(AppCore& core, Invoke& invoke, const std::string& action) {
    auto& runtime = core.runtime();
    const auto label = target(invoke, invoke.site.webview_label);
    if (action == "list") {
        Json views = Json::array();
        // Each entry pairs a view with its window. A view not yet placed, or forgotten between the
        // two registry reads, gets "" as windowLabel.
        for (const auto& view : core.registry().webview_labels())
            views.push_back(
                {{"label", view},
                 {"windowLabel", core.registry().window_of_webview(view).value_or("")}});
        invoke.responder.resolve(views);
    } else if (action == "position") {
        answer(invoke, runtime.webview_query(label, WebviewQuery::Position));
    } else if (action == "size") {
        answer(invoke, runtime.webview_query(label, WebviewQuery::Size));
    } else if (action == "internal_toggle_devtools") {
        // The same target rule applies, so a remote page toggles only its own view's developer
        // tools.
        answer(invoke, runtime.webview_toggle_devtools(label));
    } else {
        invoke.responder.reject(command_not_found_text(invoke.command));
    }
}

} // namespace framework::commands
