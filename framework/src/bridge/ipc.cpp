// Page calls as the bridge carries them: the message a page sends, decoded within bounds, the
// answer sent back once, the readers of a call's arguments and the rejection texts.
#include "bridge/message.hpp"

#include "framework/ipc.hpp"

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

std::string shown_name(const std::string& name) {
    if (name.size() <= MAX_SHOWN_COMMAND_BYTES)
        return name;
    std::size_t end = MAX_SHOWN_COMMAND_BYTES;
    // Never inside a UTF-8 sequence: step back over its continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end) + "…";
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

std::string too_many_pending_calls_text() {
    return "too many calls waiting for an answer in this page (limit " +
           std::to_string(MAX_PENDING_CALLS_PER_VIEW) + ")";
}

std::string too_many_listeners_text() {
    return "too many event listeners in this page (limit " +
           std::to_string(MAX_LISTENERS_PER_VIEW) + ")";
}

std::string native_event_text(const std::string& event) {
    return "Event " + shown_name(event) + " is sent by the application only: pages may not emit it";
}

Result<BridgeMessage> decode_message(std::string_view body) {
    if (auto problem = ipc_message_problem(body))
        return fail(*problem);
    auto message = Json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string())
        return fail("invalid IPC message");
    BridgeMessage decoded;
    decoded.command = message["cmd"].get<std::string>();
    if (auto secret = message.find("secret"); secret != message.end() && secret->is_string())
        decoded.secret = secret->get<std::string>();
    // Moved, not copied: the message is not needed any more.
    if (auto args = message.find("args"); args != message.end() && args->is_object())
        decoded.args = std::move(*args);
    return decoded;
}

} // namespace framework
