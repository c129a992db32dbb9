#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The single-instance rendezvous: a Unix stream socket that a second launch connects to in order
// to hand its working directory and arguments over to the running copy.
namespace framework::single_instance {

// What a second launch hands over.
struct Message {
    std::vector<std::string> args;
    std::string working_directory;

    bool operator==(const Message&) const = default;
};

// Largest hand-over message the running copy reads; a longer one is dropped.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;

// "<runtime_dir>/<identifier with '.' and '-' as '_'>_si.sock"; "/tmp" when runtime_dir is null,
// empty or not absolute.
std::string socket_path(std::string_view identifier, const char* runtime_dir);

// Working directory, two NUL bytes, then the arguments joined by single NUL bytes.
std::string encode_message(std::string_view working_directory,
                           const std::vector<std::string>& args);

// Splits at the first pair of NUL bytes. No pair, or bytes that are not UTF-8 → nullopt.
std::optional<Message> decode_message(std::string_view bytes);

// Empty when it cannot be determined or is not valid UTF-8.
std::string current_working_directory_utf8();

enum class Decision {
    HandedOver,              // a running copy took the message: this process should exit 0
    BecameRunningCopy,       // listening; call serve()
    StartedWithoutListening, // the rendezvous could not be used: run, but do not listen
};

class Guard {
  public:
    // Hands `message` over to a running copy owned by this user, or takes the rendezvous over
    // when there is none (no socket, a stale one, or a plain file left in a folder that only
    // this user can change). Never fails: problems only change the decision.
    static Guard acquire(const std::string& path, std::string_view message);

    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) noexcept;
    ~Guard(); // release(), and stops serve()

    Decision decision() const { return decision_; }

    // Accepts connections one after another until shutdown(), calling on_message for each
    // well-formed message from a peer of this user. Blocks: run it on a worker thread. Returns
    // at once unless this is the running copy.
    void serve(const std::function<void(Message)>& on_message) const;

    // Makes serve() return; safe from any thread.
    void shutdown() const;

    // Removes the socket file, if it is still the one this guard created. Idempotent.
    void release() const;

  private:
    struct State;
    Guard(Decision decision, std::shared_ptr<State> state);

    Decision decision_;
    // Shared with a running serve(), so that dropping the guard does not pull its descriptors
    // from under it.
    std::shared_ptr<State> state_;
};

} // namespace framework::single_instance
