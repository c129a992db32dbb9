// Application commands, resources, the groups this build does not support, and the routing of
// the framework's command groups.
#include "app/commands/framework_commands.hpp"

namespace framework::commands {

namespace {

// The version of this framework, which is built together with the application.
constexpr std::string_view FRAMEWORK_VERSION = "0.1.2";

// Used for the image, menu and tray groups, which get the same rejection whatever the action.
void reject_unsupported(Invoke& invoke) {
    invoke.responder.reject("Command " + invoke.command + " is not supported by this build");
}

// Nothing hands out resource handles: images, menus and trays are not supported.
void serve_resources(Invoke& invoke, const std::string& action) {
    if (action != "close") {
        invoke.responder.reject(command_not_found_text(invoke.command));
        return;
    }
    // No handles are ever issued, so a well-formed close is rejected as invalid. A missing or bad
    // rid reports the argument error instead.
    auto rid = invoke.u64_arg("rid");
    if (!rid)
        invoke.responder.reject(rid.error());
    else
        invoke.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
}

} // namespace

// Returns false only for an unknown group, leaving the invoke unanswered for the caller to handle.
// True means a group handler took the command.
bool serve(AppCore& core, Invoke& invoke, const std::string& group, const std::string& action) {
    if (group == "app")
        serve_app(core, invoke, action);
    else if (group == "path")
        serve_path(core, invoke, action);
    else if (group == "window")
        serve_window(core, invoke, action);
    else if (group == "webview")
        serve_webview(core, invoke, action);
    else if (group == "resources")
        serve_resources(invoke, action);
    else if (group == "image" || group == "menu" || group == "tray")
        reject_unsupported(invoke);
    else
        return false;
    return true;
}

void serve_app(AppCore& core, Invoke& invoke, const std::string& action) {
    const auto& context = core.context();
    // Each action below answers through the responder exactly once. Unknown actions are rejected
    // with the command-not-found text.
    if (action == "version") {
        invoke.responder.resolve(context.package_info.version.to_string());
    } else if (action == "name") {
        invoke.responder.resolve(context.package_info.name);
    } else if (action == "identifier") {
        invoke.responder.resolve(context.identifier);
    } else if (action == "framework_version") {
        invoke.responder.resolve(std::string(FRAMEWORK_VERSION));
    } else if (action == "bundle_type") {
        // The executable is run as built, from no installer package.
        invoke.responder.resolve(nullptr);
    } else if (action == "supports_multiple_windows") {
        invoke.responder.resolve(true);
    } else if (action == "register_listener") {
        auto event = invoke.string_arg("event");
        auto handler = invoke.u64_arg("handler");
        if (!event || !handler) {
            // Both arguments are required; when both are missing, the event error is the one
            // reported.
            invoke.responder.reject(!event ? event.error() : handler.error());
            return;
        }
        // The listener is tied to the calling view's label, so it is cleared when that view's page
        // starts a new load or the view closes.
        auto id = core.events().add_page_listener(*event, invoke.site.webview_label, *handler);
        if (id)
            invoke.responder.resolve(*id);
        else
            invoke.responder.reject(id.error());
    } else if (action == "remove_listener") {
        auto id = invoke.u64_arg("eventId");
        if (!id) {
            invoke.responder.reject(id.error());
            return;
        }
        // The caller's label is passed along with the id, and the command resolves null whatever
        // the bus did.
        core.events().remove_page_listener(*id, invoke.site.webview_label);
        invoke.responder.resolve(nullptr);
    } else {
        invoke.responder.reject(command_not_found_text(invoke.command));
    }
}

} // namespace framework::commands
