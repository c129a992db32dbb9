// The message a page's bridge script sends: {"cmd", "args", "secret"} as JSON text, decoded
// only when it stays within the bounds of framework/ipc.hpp.
#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"

#include <string>
#include <string_view>

namespace framework {

struct BridgeMessage {
    std::string command;
    Json args = Json::object(); // always an object
    std::string secret;         // empty when the message carries none
};

// The rejection text for a message too large, nested too deeply or malformed.
Result<BridgeMessage> decode_message(std::string_view body);

} // namespace framework
