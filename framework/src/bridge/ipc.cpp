// Answers to page commands and the readers of their arguments.
#include "app/app_core.hpp"
#include "commands/framework_commands.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace framework {

Responder::Responder(Send send) : shared_(std::make_shared<Shared>()) {
    shared_->send = std::move(send);
}

void Responder::resolve(const Json& value) const {
    if (!shared_->answered.exchange(true))
        shared_->send(true, value);
}

void Responder::reject(const Json& value) const {
    if (!shared_->answered.exchange(true))
        shared_->send(false, value);
}

bool Responder::answered() const {
    return shared_->answered.load();
}

namespace {

std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

} // namespace

Result<std::string> Invoke::string_arg(const std::string& key) const {
    auto it = args.find(key);
    if (it == args.end())
        return fail(
            invalid_args(key, command, "command " + command + " missing required key " + key));
    if (!it->is_string())
        return fail(invalid_args(key, command, "invalid type: expected a string"));
    return it->get<std::string>();
}

Result<std::optional<std::string>> Invoke::optional_string_arg(const std::string& key) const {
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return fail(invalid_args(key, command, "invalid type: expected a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::uint64_t> Invoke::u64_arg(const std::string& key) const {
    auto it = args.find(key);
    if (it == args.end())
        return fail(
            invalid_args(key, command, "command " + command + " missing required key " + key));
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        // Values made natively are signed even when not negative.
        if (it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        return fail(invalid_args(key, command, "invalid value: expected a non-negative integer"));
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        // A float with no fraction that fits is still a whole number in JSON.
        if (std::isfinite(value) && value >= 0 && value < 18446744073709551616.0 &&
            std::floor(value) == value)
            return static_cast<std::uint64_t>(value);
        return fail(invalid_args(key, command, "invalid value: expected a non-negative integer"));
    }
    return fail(invalid_args(key, command, "invalid type: expected an unsigned integer"));
}

Result<std::int64_t> Invoke::i64_arg(const std::string& key) const {
    auto it = args.find(key);
    if (it == args.end())
        return fail(
            invalid_args(key, command, "command " + command + " missing required key " + key));
    if (it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
        return it->get<std::int64_t>();
    return fail(invalid_args(key, command, "invalid type: expected an integer"));
}

std::string Invoke::state_not_managed(const std::string& parameter) const {
    return "state not managed for field `" + parameter + "` on command `" + command +
           "`. You must call `.manage()` before using this command";
}

namespace {

// A page may send any name; a rejection echoes at most this much of it.
constexpr std::size_t MAX_SHOWN_COMMAND_BYTES = 256;

std::string shown_name(const std::string& command) {
    if (command.size() <= MAX_SHOWN_COMMAND_BYTES)
        return command;
    std::size_t end = MAX_SHOWN_COMMAND_BYTES;
    // Never inside a UTF-8 sequence: step back over its continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80)
        --end;
    return command.substr(0, end) + "…";
}

// Why a message text is refused before parsing, or nothing when it is within bounds.
std::optional<std::string> ipc_message_problem(std::string_view body) {
    if (body.size() > MAX_IPC_MESSAGE_BYTES)
        return "IPC message too large";
    // One pass over the text, before any tree exists: brackets inside strings do not nest.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_IPC_NESTING)
                return "IPC message nested too deeply";
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

} // namespace

std::string command_not_found_text(const std::string& command) {
    return "Command " + shown_name(command) + " not found";
}

std::string command_not_allowed_text(const std::string& command) {
    return "Command " + shown_name(command) + " not allowed by ACL";
}

// --- the bridge ---

namespace {

std::string envelope_text(bool ok, const Json& value) {
    Json envelope = {{"ok", ok}, {"value", value}};
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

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
    if (it != counts_.end() && --it->second == 0)
        counts_.erase(it);
}

std::string too_many_pending_calls_text() {
    return "too many calls waiting for an answer in this page (limit " +
           std::to_string(MAX_PENDING_CALLS_PER_VIEW) + ")";
}

void AppCore::on_ipc_message(const std::string& webview_label, const std::string& page_url,
                             const std::string& body, IpcReply reply) {
    if (!pending_calls_.admit(webview_label)) {
        reply(envelope_text(false, too_many_pending_calls_text()));
        return;
    }
    Responder responder([weak = weak_from_this(), webview_label,
                         reply = std::move(reply)](bool ok, const Json& value) {
        if (auto core = weak.lock())
            core->pending_calls_.answered(webview_label);
        reply(envelope_text(ok, value));
    });

    if (auto problem = ipc_message_problem(body)) {
        responder.reject(*problem);
        return;
    }
    auto message = Json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
        responder.reject("invalid IPC message");
        return;
    }
    std::string command = message["cmd"].get<std::string>();

    // Only the top frame's script knows the view's secret; subframes are refused.
    auto secret = message.find("secret");
    auto window_label = secret != message.end() && secret->is_string()
                            ? registry_.window_of_caller(webview_label, secret->get<std::string>())
                            : std::nullopt;
    if (!window_label) {
        responder.reject(command_not_allowed_text(command));
        return;
    }

    Invoke invoke{command, Json::object(),
                  CallSite{webview_label, *window_label, page_url, is_app_origin_url(page_url)},
                  responder};
    // Moved, not copied: the message is not needed any more.
    if (auto args = message.find("args"); args != message.end() && args->is_object())
        invoke.args = std::move(*args);

    if (!context_.authority.admits(command, invoke.site)) {
        responder.reject(command_not_allowed_text(command));
        return;
    }
    if (Authority::is_framework_command(command)) {
        serve_framework_command(invoke);
        return;
    }
    if (!hooks_.command_handler || !hooks_.command_handler(handle(), invoke))
        responder.reject(command_not_found_text(command));
}

void AppCore::serve_framework_command(Invoke& invoke) {
    auto colon = invoke.command.find(':');
    std::string group = invoke.command.substr(0, colon);
    std::string action = invoke.command.substr(colon + 1);
    if (group == "event") {
        serve_event_command(invoke, action);
        return;
    }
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
            invoke.responder.reject("Event " + shown_name(*event) +
                                    " is sent by the application only: pages may not emit it");
            return;
        }
        auto payload = invoke.args.contains("payload") ? invoke.args["payload"] : Json();
        Result<void> emitted;
        if (action == "emit") {
            emitted = emit(*event, payload);
        } else {
            // The target is a web view's label, or an object naming one.
            const Json* target = invoke.args.contains("target") ? &invoke.args["target"] : nullptr;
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
