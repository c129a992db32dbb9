// The single-instance rendezvous socket: hand-over from a second launch to the running copy.
#include "extensions/single_instance/rendezvous.hpp"

#include "framework/support/utf8.hpp"
#include "support/file_descriptor.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace framework::single_instance {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view SOCKET_SUFFIX = "_si.sock";
constexpr std::string_view FALLBACK_RUNTIME_DIR = "/tmp";
constexpr std::string_view SEPARATOR{"\0\0", 2};
// Bounds how long a second launch waits on a running copy that does not accept.
constexpr timeval SEND_TIMEOUT{.tv_sec = 5, .tv_usec = 0};
// Bounds how long one peer may take to send its message.
constexpr std::chrono::milliseconds RECEIVE_TIMEOUT = 5s;
// Peers read at the same time; more wait in the listen backlog until one is done.
constexpr std::size_t MAX_PEERS = 64;
// Pause after the listener ran out of descriptors or memory, so it does not spin.
constexpr int ACCEPT_BACKOFF_MS = 100;
// Another launch may take the rendezvous over between our probe and our bind; then we probe again.
constexpr int ACQUIRE_ATTEMPTS = 3;
constexpr mode_t SOCKET_MODE = 0600;

struct FileIdentity {
    dev_t device;
    ino_t inode;
    mode_t type;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_mode & S_IFMT};
}

// A folder only this user can change (the user's own runtime folder, mode 0700): nobody else
// can have put anything at a path in it, so a file there that is no socket is a leftover.
bool folder_is_private(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat status {};
    return !folder.empty() && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

std::optional<sockaddr_un> unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

FileDescriptor new_stream_socket() {
    return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Removes the file at path only when it is still the one we looked at.
void remove_if_same(const std::string& path, FileIdentity expected) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && identity_of(status) == expected) {
        ::unlink(path.c_str());
    }
}

enum class ProbeOutcome { HandedOver, Vacant, Unusable };

struct Probe {
    ProbeOutcome outcome;
    std::optional<FileIdentity> stale; // a refused socket, or a leftover file, at the path
};

// Tries to reach a running copy of this user and hand the message over.
Probe probe(const std::string& path, const sockaddr_un& address, std::string_view message) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return {errno == ENOENT ? ProbeOutcome::Vacant : ProbeOutcome::Unusable, std::nullopt};
    }
    // Connecting to a plain file is refused as well; in a folder of our own it is ours to replace.
    if (S_ISREG(status.st_mode) && folder_is_private(path)) {
        return {ProbeOutcome::Vacant, identity_of(status)};
    }
    // Anything else but our own socket may be someone else's listener, or a file we must not
    // delete.
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
        return {ProbeOutcome::Unusable, std::nullopt};
    }
    FileDescriptor connection = new_stream_socket();
    if (!connection.valid() || ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO,
                                            &SEND_TIMEOUT, sizeof SEND_TIMEOUT) != 0) {
        return {ProbeOutcome::Unusable, std::nullopt};
    }
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        switch (errno) {
        case ECONNREFUSED:
            return {ProbeOutcome::Vacant, identity_of(status)};
        case ENOENT:
            return {ProbeOutcome::Vacant, std::nullopt};
        default:
            return {ProbeOutcome::Unusable, std::nullopt};
        }
    }
    // The file may have been swapped since lstat; the listener itself must be ours too.
    if (!peer_is_this_user(connection.get()) || !send_all(connection.get(), message)) {
        return {ProbeOutcome::Unusable, std::nullopt};
    }
    return {ProbeOutcome::HandedOver, std::nullopt};
}

struct Listener {
    FileDescriptor socket;
    FileIdentity identity;
};

// Binds and listens at path; on failure the error number.
std::expected<Listener, int> listen_at(const std::string& path, const sockaddr_un& address) {
    FileDescriptor listener = new_stream_socket();
    if (!listener.valid()) {
        return std::unexpected(errno);
    }
    // The socket inode's mode carries over to the file bind creates, so no umask dance is needed.
    if (::fchmod(listener.get(), SOCKET_MODE) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(errno);
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISSOCK(status.st_mode)) {
        return std::unexpected(EIO);
    }
    const FileIdentity identity = identity_of(status);
    const int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        const int error = errno;
        remove_if_same(path, identity);
        return std::unexpected(error);
    }
    return Listener{std::move(listener), identity};
}

struct WakePipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

std::optional<WakePipe> new_wake_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::nullopt;
    }
    return WakePipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// One peer being read. Each has its own deadline, so a slow peer delays nobody else.
struct Peer {
    FileDescriptor connection;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
};

enum class PeerState { Reading, Complete, Dropped };

// Takes what the peer has sent so far, without waiting.
PeerState read_available(Peer& peer) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t received = ::recv(peer.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received == 0) {
            return PeerState::Complete;
        }
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return PeerState::Reading;
            }
            return PeerState::Dropped;
        }
        if (peer.bytes.size() + static_cast<std::size_t>(received) > MAX_MESSAGE_BYTES) {
            return PeerState::Dropped;
        }
        peer.bytes.append(buffer, static_cast<std::size_t>(received));
    }
}

// Until the earliest deadline, or for ever when nobody is being read.
int poll_timeout_ms(const std::vector<Peer>& peers, std::chrono::steady_clock::time_point now) {
    if (peers.empty()) {
        return -1;
    }
    auto earliest = peers.front().deadline;
    for (const Peer& peer : peers) {
        earliest = std::min(earliest, peer.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

// Whether to wait on the wake pipe and accept again after a failed accept.
bool accept_error_is_transient(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool accept_error_needs_backoff(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

struct Guard::State {
    std::string path;
    Listener listener;
    WakePipe wake;
    std::atomic<bool> released{false};
};

std::string socket_path(std::string_view identifier, const char* runtime_dir) {
    std::string_view directory = FALLBACK_RUNTIME_DIR;
    if (runtime_dir != nullptr && runtime_dir[0] == '/') {
        directory = runtime_dir;
    }
    while (directory.size() > 1 && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    std::string path(directory);
    if (path.back() != '/') {
        path += '/';
    }
    for (const char c : identifier) {
        path += (c == '.' || c == '-') ? '_' : c;
    }
    path += SOCKET_SUFFIX;
    return path;
}

std::string encode_message(std::string_view working_directory,
                           const std::vector<std::string>& args) {
    std::string bytes(working_directory);
    bytes += SEPARATOR;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            bytes += '\0';
        }
        bytes += args[i];
    }
    return bytes;
}

std::optional<Message> decode_message(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    const std::size_t separator = bytes.find(SEPARATOR);
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    Message message;
    message.working_directory = std::string(bytes.substr(0, separator));
    std::string_view rest = bytes.substr(separator + SEPARATOR.size());
    if (rest.empty()) {
        return message;
    }
    for (;;) {
        const std::size_t end = rest.find('\0');
        message.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return message;
}

std::string current_working_directory_utf8() {
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).native();
    if (error || !is_valid_utf8(directory)) {
        return {};
    }
    return directory;
}

Guard::Guard(Decision decision, std::shared_ptr<State> state)
    : decision_(decision), state_(std::move(state)) {}

Guard::Guard(Guard&& other) noexcept
    : decision_(other.decision_), state_(std::exchange(other.state_, nullptr)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        shutdown();
        release();
        decision_ = other.decision_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

Guard::~Guard() {
    shutdown();
    release();
}

Guard Guard::acquire(const std::string& path, std::string_view message) {
    const std::optional<sockaddr_un> address = unix_address(path);
    if (!address) {
        return Guard(Decision::StartedWithoutListening, nullptr);
    }
    for (int attempt = 0; attempt < ACQUIRE_ATTEMPTS; ++attempt) {
        const Probe found = probe(path, *address, message);
        if (found.outcome == ProbeOutcome::HandedOver) {
            return Guard(Decision::HandedOver, nullptr);
        }
        if (found.outcome == ProbeOutcome::Unusable) {
            return Guard(Decision::StartedWithoutListening, nullptr);
        }
        if (found.stale) {
            remove_if_same(path, *found.stale);
        }
        std::optional<WakePipe> wake = new_wake_pipe();
        if (!wake) {
            return Guard(Decision::StartedWithoutListening, nullptr);
        }
        std::expected<Listener, int> listener = listen_at(path, *address);
        if (listener) {
            auto state = std::make_shared<State>(path, std::move(*listener), std::move(*wake));
            return Guard(Decision::BecameRunningCopy, std::move(state));
        }
        if (listener.error() != EADDRINUSE) {
            return Guard(Decision::StartedWithoutListening, nullptr);
        }
        // Someone bound the path since we probed it: probe again, it may be a running copy.
    }
    return Guard(Decision::StartedWithoutListening, nullptr);
}

void Guard::serve(const std::function<void(Message)>& on_message) const {
    const std::shared_ptr<State> state = state_;
    if (!state) {
        return;
    }
    const int listener = state->listener.socket.get();
    const int wake = state->wake.read_end.get();
    // Every peer is read at once, each within its own time bound.
    std::vector<Peer> peers;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign({{wake, POLLIN, 0}, {peers.size() < MAX_PEERS ? listener : -1, POLLIN, 0}});
        for (const Peer& peer : peers) {
            watched.push_back({peer.connection.get(), POLLIN, 0});
        }
        const int timeout = poll_timeout_ms(peers, std::chrono::steady_clock::now());
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[0].revents != 0) {
            return;
        }

        const auto now = std::chrono::steady_clock::now();
        std::vector<Message> messages;
        std::vector<Peer> still_reading;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            PeerState read = PeerState::Reading;
            if (watched[i + 2].revents != 0) {
                read = read_available(peers[i]);
            }
            if (read == PeerState::Reading && now >= peers[i].deadline) {
                read = PeerState::Dropped;
            }
            if (read == PeerState::Reading) {
                still_reading.push_back(std::move(peers[i]));
            } else if (read == PeerState::Complete) {
                if (std::optional<Message> message = decode_message(peers[i].bytes)) {
                    messages.push_back(std::move(*message));
                }
            }
        }
        peers = std::move(still_reading); // finished peers are closed here
        for (Message& message : messages) {
            on_message(std::move(message));
        }

        if (watched[1].revents == 0) {
            continue;
        }
        if ((watched[1].revents & POLLIN) == 0) {
            return; // the listening socket itself failed
        }
        FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            const int error = errno;
            if (!accept_error_is_transient(error)) {
                return;
            }
            if (accept_error_needs_backoff(error)) {
                pollfd wait_for_wake{wake, POLLIN, 0};
                if (::poll(&wait_for_wake, 1, ACCEPT_BACKOFF_MS) > 0) {
                    return;
                }
            }
            continue;
        }
        if (peer_is_this_user(connection.get())) {
            peers.push_back({std::move(connection), {}, now + RECEIVE_TIMEOUT});
        }
    }
}

void Guard::shutdown() const {
    if (state_) {
        const char byte = 0;
        // A full pipe already wakes serve().
        [[maybe_unused]] const ssize_t written = ::write(state_->wake.write_end.get(), &byte, 1);
    }
}

void Guard::release() const {
    if (state_ && !state_->released.exchange(true)) {
        remove_if_same(state_->path, state_->listener.identity);
    }
}

} // namespace framework::single_instance
