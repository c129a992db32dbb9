// Page commands as the application sees them: one call, its arguments and its answer.
#pragma once

#include "framework/acl.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace framework {

class AppHandle;

// Answers one page call; only the first answer counts.
class Responder {
  public:
    using Send = std::function<void(bool ok, const Json& value)>;
    explicit Responder(Send send);

    void resolve(const Json& value) const;
    void reject(const Json& value) const;
    bool answered() const;

  private:
    struct Shared {
        Send send;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<Shared> shared_;
};

// One command call from a page, after the access check admitted it.
struct Invoke {
    std::string command;
    Json args; // always an object
    CallSite site;
    Responder responder;

    // Argument readers; the error is the framework's rejection text naming key and command.
    Result<std::string> string_arg(const std::string& key) const;
    Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
    Result<std::uint64_t> u64_arg(const std::string& key) const;
    Result<std::int64_t> i64_arg(const std::string& key) const;

    // The framework's rejection for managed state that is not registered.
    std::string state_not_managed(const std::string& parameter) const;
};

// Handles the application's own commands; answers false for a name it does not know.
using CommandHandler = std::function<bool(const AppHandle& app, Invoke& invoke)>;

// Bounds of one message from a page, checked on its text before it is parsed: a message
// beyond them is refused with "IPC message too large" or "IPC message nested too deeply".
inline constexpr std::size_t MAX_IPC_MESSAGE_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_IPC_NESTING = 128; // arrays and objects, the envelope included

// What one web view may hold at a time. A call past either bound is refused at once, so a
// flood costs the page that sends it, not the application.
inline constexpr std::size_t MAX_PENDING_CALLS_PER_VIEW = 256; // sent, not yet answered
inline constexpr std::size_t MAX_LISTENERS_PER_VIEW = 1000;

// Rejection for a command that nobody serves.
std::string command_not_found_text(const std::string& command);
// Rejection of the access check.
std::string command_not_allowed_text(const std::string& command);
// Rejection of a call past MAX_PENDING_CALLS_PER_VIEW.
std::string too_many_pending_calls_text();
// Rejection of a listener past MAX_LISTENERS_PER_VIEW.
std::string too_many_listeners_text();
// Rejection of a page's emit of an event only the application sends.
std::string native_event_text(const std::string& event);

} // namespace framework
