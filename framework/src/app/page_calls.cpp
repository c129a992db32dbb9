// The application core's side of the bridge: a page's call decoded, tied to its view and
// document, checked against the access table, then served by the framework's own commands, an
// extension or the application's command handler.
#include "app/app_core.hpp"
#include "app/commands/framework_commands.hpp"
#include "bridge/message.hpp"

#include <algorithm>

namespace framework {

namespace {

// The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw, so every
// reply can be serialised.
std::string envelope_text(bool ok, const Json& value) {
    Json envelope = {{"ok", ok}, {"value", value}};
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

// Counts the calls still awaiting an answer for each web view; operator[] starts an unseen view at
// zero.
bool PendingCalls::admit(const std::string& webview_label) {
    std::lock_guard lock(mutex_);
    auto& count = counts_[webview_label];
    if (count >= MAX_PENDING_CALLS_PER_VIEW)
        return false;
    ++count;
    return true;
}

void PendingCalls::answered(const std::string& webview_label) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(webview_label);
    // The entry is erased at zero, so idle views leave nothing in the map.
    if (it != counts_.end() && --it->second == 0)
        counts_.erase(it);
}

void AppCore::on_ipc_message(const std::string& webview_label, const std::string& page_url,
                             const std::string& body, IpcReply reply) {
    // A view past its bound is answered here, before its message is even read.
    if (!pending_calls_.admit(webview_label)) {
        reply(envelope_text(false, too_many_pending_calls_text()));
        return;
    }
    // The call stops counting once answered, or once nothing can answer it any more.
    auto counted = std::shared_ptr<void>(nullptr, [weak = weak_from_this(), webview_label](void*) {
        if (auto core = weak.lock())
            core->pending_calls_.answered(webview_label);
    });
    Responder responder([counted = std::move(counted),
                         reply = std::move(reply)](bool ok, const Json& value) mutable {
        // Released at the first answer rather than only when the callback is destroyed. A
        // responder dropped unanswered still releases the count through the deleter.
        counted.reset();
        reply(envelope_text(ok, value));
    });

    // From here on every rejection goes through responder, so each path releases the pending
    // count.
    auto message = decode_message(body);
    if (!message) {
        responder.reject(message.error());
        return;
    }

    // Only the top frame's script knows the view's secret; subframes are refused.
    auto window_label = registry_.window_of_caller(webview_label, message->secret);
    // An empty secret is refused outright, whatever secret the registry holds for the view.
    if (message->secret.empty() || !window_label) {
        responder.reject(command_not_allowed_text(message->command));
        return;
    }

    // The call site records the view, its window, the page URL and whether that URL is of the
    // application's origin; the access check and the command groups read it.
    Invoke invoke{std::move(message->command), std::move(message->args),
                  CallSite{webview_label, *window_label, page_url, is_app_origin_url(page_url)},
                  responder};

    // The access table is checked before any dispatch, so framework and application commands alike
    // are refused here.
    if (!context_.authority.admits(invoke.command, invoke.site)) {
        responder.reject(command_not_allowed_text(invoke.command));
        return;
    }
    if (Authority::is_framework_command(invoke.command)) {
        serve_framework_command(invoke);
        return;
    }
    // A missing handler, or one answering false, gives the not-found rejection; a handler
    // answering true owns the reply.
    if (!hooks_.command_handler || !hooks_.command_handler(handle(), invoke))
        responder.reject(command_not_found_text(invoke.command));
}

void AppCore::serve_framework_command(Invoke& invoke) {
    // "window:set_focus" splits into group "window" and action "set_focus".
    auto colon = invoke.command.find(':');
    std::string group = invoke.command.substr(0, colon);
    std::string action = invoke.command.substr(colon + 1);
    if (group == "event") {
        serve_event_command(invoke, action);
        return;
    }
    // Built-in groups come before extensions, so an extension named like one of them never sees
    // those commands.
    if (auto served = commands::serve(*this, invoke, group, action); served)
        return;
    if (plugins_.serve(group, handle(), invoke))
        return;
    invoke.responder.reject(command_not_found_text(invoke.command));
}

void AppCore::serve_event_command(Invoke& invoke, const std::string& action) {
    const auto& page = invoke.site.webview_label;
    if (action == "listen") {
        auto event = invoke.string_arg("event");
        auto handler = invoke.u64_arg("handler");
        if (!event || !handler) {
            invoke.responder.reject(!event ? event.error() : handler.error());
            return;
        }
        // The listener is registered under the calling view's label, and unlisten passes that same
        // label with the id.
        auto id = events_.add_page_listener(*event, page, *handler);
        if (id)
            invoke.responder.resolve(*id);
        else
            invoke.responder.reject(id.error());
        return;
    }
    if (action == "unlisten") {
        auto id = invoke.u64_arg("eventId");
        if (!id) {
            invoke.responder.reject(id.error());
            return;
        }
        events_.remove_page_listener(*id, page);
        invoke.responder.resolve(nullptr);
        return;
    }
    if (action == "emit" || action == "emit_to") {
        auto event = invoke.string_arg("event");
        if (!event) {
            invoke.responder.reject(event.error());
            return;
        }
        // The application's own events come from native code only.
        if (std::ranges::any_of(hooks_.native_events, [&](const std::string& pattern) {
                return glob_match(pattern, *event);
            })) {
            invoke.responder.reject(native_event_text(*event));
            return;
        }
        // A missing payload is sent as JSON null.
        auto payload = invoke.args.contains("payload") ? invoke.args["payload"] : Json();
        Result<void> emitted;
        if (action == "emit") {
            emitted = emit(*event, payload);
        } else {
            // The target is a web view's label, or an object naming one.
            const Json* target = invoke.args.contains("target") ? &invoke.args["target"] : nullptr;
            // {"label": "main"} reduces to "main". An object without "label" leaves no target, and
            // the call is rejected below.
            if (target && target->is_object())
                target = target->contains("label") ? &(*target)["label"] : nullptr;
            if (!target || !target->is_string()) {
                invoke.responder.reject("invalid args `target` for command `" + invoke.command +
                                        "`: expected a web view label");
                return;
            }
            emitted = emit_to(target->get<std::string>(), *event, payload);
        }
        if (!emitted)
            invoke.responder.reject(emitted.error());
        else
            invoke.responder.resolve(nullptr);
        return;
    }
    invoke.responder.reject(command_not_found_text(invoke.command));
}

} // namespace framework
