// The single-instance rendezvous, with real second launches.
#include "extensions/single_instance/rendezvous.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace framework::single_instance {
// gtest finds this overload by argument-dependent lookup, so it must stay in Message's namespace;
// it makes failed comparisons and SCOPED_TRACE show the working directory and arguments instead of
// raw bytes.
void PrintTo(const Message& message, std::ostream* out) {
    *out << "{cwd=" << ::testing::PrintToString(message.working_directory)
         << " args=" << ::testing::PrintToString(message.args) << "}";
}
} // namespace framework::single_instance

namespace {

namespace si = framework::single_instance;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Feeds both socket_path and the helper's SINGLE_INSTANCE_IDENTIFIER variable; the socket path
// test expects its dots to become underscores before the "_si.sock" suffix.
const std::string IDENTIFIER = "example.nuvra-desktop.test";
// The helper executable that launch() runs with execve; tests also pass it as argv[0], so received
// arguments are compared including it.
const std::string LAUNCHER = SINGLE_INSTANCE_LAUNCH;
constexpr uid_t NOBODY = 65534;
// Exit statuses of the launch helper besides 0 (handed over).
constexpr int BECAME_RUNNING_COPY = 10;
// The helper runs but neither hands over nor serves; the refused-permission test expects this
// status.
constexpr int STARTED_WITHOUT_LISTENING = 11;

// ---- the hand-over message ----

TEST(SingleInstanceMessage, EncodesWorkingDirectoryThenNulJoinedArguments) {
    // The "s" literal keeps the embedded NULs: "/home/ana", then the two-NUL separator, then
    // "nuvra" and "--x" joined by one NUL.
    EXPECT_EQ(si::encode_message("/home/ana", {"nuvra", "--x"}), "/home/ana\0\0nuvra\0--x"s);
}

// Covers an empty working directory, non-ASCII text in both parts, no arguments at all, and empty
// arguments at the start and the end.
TEST(SingleInstanceMessage, RoundTrips) {
    const si::Message cases[] = {
        {{"nuvra", "a"}, ""},
        {{"nuvra", "com espaço", "日本語 ✓ 🚀"}, "/home/joão/pasta ção"},
        {{}, "/w"},
        {{"nuvra", "", "x", ""}, "/w"},
    };
    for (const si::Message& message : cases) {
        SCOPED_TRACE(::testing::PrintToString(message));
        EXPECT_EQ(si::decode_message(si::encode_message(message.working_directory, message.args)),
                  message);
    }
}

// Only the first NUL pair separates; a later pair yields an empty argument, so "/w\0\0a\0\0b"
// gives "a", "", "b". Any invalid UTF-8 in either part, the working directory included, makes the
// whole message nullopt.
TEST(SingleInstanceMessage, SplitsAtTheFirstNulPairAndDropsWhatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<si::Message> expected;
    };
    const Case cases[] = {
        {"first pair only", "/w\0\0a\0\0b"s, si::Message{{"a", "", "b"}, "/w"}},
        {"separator alone", "\0\0"s, si::Message{{}, ""}},
        {"four-byte character", "/w\0\0\xf0\x9f\x9a\x80"s, si::Message{{"🚀"}, "/w"}},
        {"no NUL pair", "/w\0nuvra\0x"s, std::nullopt},
        {"nothing", ""s, std::nullopt},
        {"invalid byte", "/w\0\0nuvra\0\xff"s, std::nullopt},
        {"overlong encoding", "/w\xc0\xaf\0\0nuvra"s, std::nullopt},
        {"UTF-16 surrogate", "/w\0\0\xed\xa0\x80"s, std::nullopt},
        {"truncated sequence", "/w\0\0nuvra\xe2\x82"s, std::nullopt},
        {"beyond U+10FFFF", "/w\0\0\xf4\x90\x80\x80"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(si::decode_message(c.bytes), c.expected);
    }
}

// The runtime folder is used only when it is set, non-empty and absolute, and a trailing slash
// does not double; otherwise the socket goes to /tmp.
TEST(SingleInstanceSocketPath, LivesInTheRuntimeFolderElseTmp) {
    struct Case {
        const char* runtime_dir;
        std::string expected;
    };
    const Case cases[] = {
        {"/run/user/1000", "/run/user/1000/example_nuvra_desktop_test_si.sock"},
        {"/run/user/1000/", "/run/user/1000/example_nuvra_desktop_test_si.sock"},
        {nullptr, "/tmp/example_nuvra_desktop_test_si.sock"},
        {"", "/tmp/example_nuvra_desktop_test_si.sock"},
        {"run/user/1000", "/tmp/example_nuvra_desktop_test_si.sock"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE cannot take a null pointer, so the unset case gets a label.
        SCOPED_TRACE(c.runtime_dir == nullptr ? "(unset)" : c.runtime_dir);
        EXPECT_EQ(si::socket_path(IDENTIFIER, c.runtime_dir), c.expected);
    }
}

// ---- processes ----

// Runs body in a forked child and returns its pid. The test process has threads, so body sticks
// to async-signal-safe calls.
pid_t fork_child(const std::function<int()>& body) {
    // The child leaves through _exit, so no gtest teardown, atexit handler or stream flush of the
    // parent runs twice. If fork fails, -1 is returned and exit_status turns it into -1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child that ended by a signal, so a crash never
    // reads as a helper status.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Playing another user needs root.
#define SKIP_UNLESS_ROOT()                                                                         \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "needs root to play another user"

// The gid changes before the uid because after setuid to a non-root user setgid would be refused;
// the uid doubles as the gid. Staying the same user makes no calls.
bool become(uid_t uid) {
    return uid == ::geteuid() || (::setgid(uid) == 0 && ::setuid(uid) == 0);
}

// At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte stays a terminator; a
// longer path is cut short silently.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// Move-only owner of a descriptor: the move leaves the source at -1 so only one object closes it,
// and declaring the move constructor removes the copies.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// A non-blocking socket bound at path by this process; listening unless told otherwise.
Fd bind_socket(const std::string& path, bool listening = true) {
    // Non-blocking so that has_pending_connection's accept returns at once instead of waiting for
    // a peer.
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = address_of(path);
    // EXPECT rather than ASSERT because the function returns a value; a failure is recorded and
    // the socket still comes back.
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // With listening false the socket file exists but refuses connections, like the leftover of a
    // copy that crashed.
    if (listening) {
        EXPECT_EQ(::listen(socket.get(), 8), 0);
    }
    return socket;
}

// One accept attempt: true only if a connection was already queued, and that connection is closed
// straight away.
bool has_pending_connection(const Fd& listener) {
    const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) {
        ::close(accepted);
    }
    return accepted >= 0;
}

// Connects to path as uid and sends bytes without the guard's checks; 0 once connected.
int send_raw(const std::string& path, const std::string& bytes, uid_t uid) {
    const sockaddr_un address = address_of(path);
    // Forked so that changing user leaves the test process untouched; the child returns 90 if it
    // cannot change user, 1 if connect fails, and 0 otherwise even when not all bytes went out.
    return exit_status(fork_child([&] {
        if (!become(uid)) {
            return 90;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return 1;
        }
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a closed reader into an error return instead of a SIGPIPE that
            // would kill the child.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break; // the running copy stopped reading
            }
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return 0;
    }));
}

// Device and inode identify the file object itself, so equal snapshots mean the same file, not
// replaced, re-permissioned or handed to another owner.
struct FileSnapshot {
    dev_t device;
    ino_t inode;
    mode_t mode;
    uid_t owner;
    bool operator==(const FileSnapshot&) const = default;
};

std::optional<FileSnapshot> snapshot(const std::string& path) {
    struct stat status {};
    // lstat, so a symbolic link is recorded itself rather than its target.
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileSnapshot{status.st_dev, status.st_ino, status.st_mode, status.st_uid};
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads it.
    std::ofstream(path) << text;
}

// The running copy: serves on its own thread and queues what reaches it.
class RunningCopy {
  public:
    // Acquires with an empty message; the serving thread starts only when this process became the
    // running copy, otherwise there is no thread to join.
    explicit RunningCopy(const std::string& path) : guard_(si::Guard::acquire(path, "")) {
        if (guard_.decision() == si::Decision::BecameRunningCopy) {
            server_ = std::thread([this] {
                // The callback runs on server_, so each message is queued under the mutex and
                // next() is woken.
                guard_.serve([this](si::Message message) {
                    const std::lock_guard lock(mutex_);
                    received_.push_back(std::move(message));
                    arrived_.notify_all();
                });
            });
        }
    }
    // shutdown must come first so that serve returns; joining first would wait forever.
    ~RunningCopy() {
        guard_.shutdown();
        if (server_.joinable()) {
            server_.join();
        }
    }

    si::Decision decision() const { return guard_.decision(); }

    // The next message; nullopt when none comes (guards against a hang, measures nothing).
    std::optional<si::Message> next() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and messages queued before the wait began; 30
        // seconds only bounds a hang.
        if (!arrived_.wait_for(lock, 30s, [this] { return !received_.empty(); })) {
            return std::nullopt;
        }
        si::Message message = std::move(received_.front());
        received_.pop_front();
        return message;
    }

  private:
    si::Guard guard_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<si::Message> received_;
    // Joined in the destructor; a thread still joinable at destruction would call std::terminate.
    std::thread server_;
};

// Each test gets a fresh folder from mkdtemp, created with mode 0700, as its runtime folder, and
// path_ is the socket path inside it.
class SingleInstanceGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/si-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_dir_ = pattern;
        path_ = si::socket_path(IDENTIFIER, runtime_dir_.c_str());
    }
    void TearDown() override { fs::remove_all(runtime_dir_); }

    // Starts the launch helper from cwd as uid with argv = args; its exit status.
    int launch(const fs::path& cwd, const std::vector<std::string>& args,
               uid_t uid = ::geteuid()) const {
        // The helper gets only these two variables, so it finds the identifier and this test's
        // runtime folder and nothing from the test's own environment.
        const std::vector<std::string> environment = {"SINGLE_INSTANCE_IDENTIFIER=" + IDENTIFIER,
                                                      "XDG_RUNTIME_DIR=" + runtime_dir_};
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (const std::string& arg : args) {
            // Pointers into args and environment, which outlive the child; execve takes char* but
            // does not write through them.
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        for (const std::string& variable : environment) {
            envp.push_back(const_cast<char*>(variable.c_str()));
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        // Built before the fork so the child allocates nothing before chdir and execve.
        const std::string directory = cwd.string();
        return exit_status(fork_child([&] {
            // 90 for a failed chdir or user change and 91 for an execve that returned, apart from
            // the helper's own 0, 10 and 11.
            if (::chdir(directory.c_str()) != 0 || !become(uid)) {
                return 90;
            }
            ::execve(LAUNCHER.c_str(), argv.data(), envp.data());
            return 91;
        }));
    }

    // A second launch whose message must be the next to reach the running copy.
    void expect_sentinel_arrives(RunningCopy& running, const char* after) const {
        // Sent after a case that must leave nothing behind: if the running copy had queued the
        // earlier input, next() would return it instead and the argument check would fail; it also
        // shows the listener still answers.
        const std::vector<std::string> args = {LAUNCHER, "sentinela", after};
        EXPECT_EQ(launch(runtime_dir_, args), 0);
        const std::optional<si::Message> message = running.next();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->args, args);
    }

    std::string runtime_dir_;
    std::string path_;
};

TEST_F(SingleInstanceGuard, SecondLaunchHandsOverItsWorkingDirectoryAndArguments) {
    RunningCopy running(path_);
    ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
    struct Launch {
        const char* folder;
        std::vector<std::string> args;
        bool folder_is_utf8;
    };
    // The third folder name is not UTF-8; its launch must still hand over the arguments, with an
    // empty working directory.
    const Launch launches[] = {
        {"pasta ção", {LAUNCHER, "--abrir", "com espaço", "日本語 ✓"}, true},
        {"plain", {LAUNCHER}, true},
        {"\xff\xfe", {LAUNCHER, "x"}, false},
    };
    for (const Launch& l : launches) {
        SCOPED_TRACE(l.folder);
        const fs::path folder = fs::path(runtime_dir_) / l.folder;
        fs::create_directory(folder);
        EXPECT_EQ(launch(folder, l.args), 0);
        const std::optional<si::Message> message = running.next();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->args, l.args);
        // Compared with the canonical form of the folder.
        EXPECT_EQ(message->working_directory,
                  l.folder_is_utf8 ? fs::canonical(folder).string() : "");
    }
}

TEST_F(SingleInstanceGuard, RunningCopyListensOnASocketOnlyItsUserCanUse) {
    // With umask 0 the 0600 mode must come from the guard, not from the process mask; the old mask
    // is restored at once.
    const mode_t permissive = ::umask(0);
    const si::Guard guard = si::Guard::acquire(path_, "");
    ::umask(permissive);
    ASSERT_EQ(guard.decision(), si::Decision::BecameRunningCopy);
    const std::optional<FileSnapshot> file = snapshot(path_);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(S_ISSOCK(file->mode));
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits
    // checked by S_ISSOCK.
    EXPECT_EQ(file->mode & 07777, 0600u);
    EXPECT_EQ(file->owner, ::geteuid());
}

TEST_F(SingleInstanceGuard, StaleSocketIsRemovedAndTakenOver) {
    { const Fd crashed = bind_socket(path_, /*listening=*/false); }
    ASSERT_TRUE(snapshot(path_).has_value());
    RunningCopy running(path_);
    ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
    expect_sentinel_arrives(running, "stale");
}

TEST_F(SingleInstanceGuard, RendezvousThatIsNotOurSocketIsLeftAlone) {
    SKIP_UNLESS_ROOT();
    // A folder everyone may write to, as the fallback /tmp.
    ASSERT_EQ(::chmod(runtime_dir_.c_str(), 01777), 0);
    struct Case {
        const char* name;
        // Puts something at the path; returns a listener to watch for connections, if any.
        std::function<std::optional<Fd>(const std::string& path)> plant;
    };
    const std::string elsewhere = runtime_dir_ + "/elsewhere.sock";
    // Each case must survive acquire unchanged: nothing removed, no link followed, no connection
    // made.
    const Case cases[] = {
        {"regular file",
         [](const std::string& path) {
             write_file(path, "keep");
             return std::optional<Fd>();
         }},
        {"directory",
         [](const std::string& path) {
             fs::create_directory(path);
             return std::optional<Fd>();
         }},
        {"listening socket of another user",
         [](const std::string& path) {
             // Bound by this process and then given to NOBODY, so the file's owner differs from
             // the user that acquires.
             std::optional<Fd> listener(bind_socket(path));
             EXPECT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
             return listener;
         }},
        {"symbolic link to a listening socket",
         [&](const std::string& path) {
             // The real listener sits at elsewhere and path is only a link to it, so a connection
             // through the link would show as pending.
             std::optional<Fd> listener(bind_socket(elsewhere));
             fs::create_symlink(elsewhere, path);
             return listener;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Fd> listener = c.plant(path_);
        const std::optional<FileSnapshot> before = snapshot(path_);
        ASSERT_TRUE(before.has_value());

        // Acquiring with a message to hand over means any connection to a planted listener would
        // actually be attempted and show up.
        const si::Guard guard = si::Guard::acquire(path_, si::encode_message("/w", {"nuvra"}));
        EXPECT_EQ(guard.decision(), si::Decision::StartedWithoutListening);
        guard.release();

        // Same device, inode, mode and owner: the planted object was neither replaced nor changed.
        EXPECT_EQ(snapshot(path_), before);
        if (listener) {
            EXPECT_FALSE(has_pending_connection(*listener));
        }
        // remove_all also clears the directory case; both paths are cleared before the next case
        // plants again.
        fs::remove_all(path_);
        fs::remove(elsewhere);
    }
}

TEST_F(SingleInstanceGuard, PlainFileIsReplacedOnlyInAFolderOfThisUserAlone) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        bool replaced;
    };
    // Only a folder with no group, other or sticky bits counts as private; every other mode leaves
    // the file untouched.
    const Case cases[] = {
        {"private runtime folder", 0700, true},
        {"shared like /tmp", 01777, false},
        {"readable by the group", 0750, false},
        {"searchable by others", 0701, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(runtime_dir_.c_str(), c.folder_mode), 0);
        write_file(path_, "sobra");
        const std::optional<FileSnapshot> before = snapshot(path_);
        {
            // The inner scope stops the serving thread before the file is removed and the folder
            // mode changes for the next case.
            RunningCopy running(path_);
            if (c.replaced) {
                ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
                const std::optional<FileSnapshot> now = snapshot(path_);
                ASSERT_TRUE(now.has_value());
                EXPECT_TRUE(S_ISSOCK(now->mode));
                expect_sentinel_arrives(running, c.name);
            } else {
                EXPECT_EQ(running.decision(), si::Decision::StartedWithoutListening);
                EXPECT_EQ(snapshot(path_), before);
            }
        }
        fs::remove(path_);
    }
}

TEST_F(SingleInstanceGuard, ListenerOfAnotherUserBehindOurSocketFileGetsNothing) {
    SKIP_UNLESS_ROOT();
    // 0777 lets the child, once it is NOBODY, bind its socket in this folder.
    ASSERT_EQ(::chmod(runtime_dir_.c_str(), 0777), 0);
    const sockaddr_un address = address_of(path_);
    // The child writes one byte only after listen succeeds, so the parent never chowns or acquires
    // before the impostor exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = fork_child([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (!become(NOBODY) ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0 || ::write(ready[1], "x", 1) != 1) {
            return 1;
        }
        ::pause();
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The file now looks like ours, but the listener behind it is not.
    ASSERT_EQ(::chown(path_.c_str(), ::geteuid(), ::getegid()), 0);

    // Acquired while the impostor still listens; the file is now owned by this user, so a
    // StartedWithoutListening decision must come from the peer behind it, not the file owner.
    const si::Guard guard = si::Guard::acquire(path_, si::encode_message("/w", {"nuvra"}));
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    EXPECT_EQ(guard.decision(), si::Decision::StartedWithoutListening);
}

TEST_F(SingleInstanceGuard, UnreachableRendezvousStartsWithoutListening) {
    const std::string paths[] = {
        runtime_dir_ + "/missing/example_si.sock",
        runtime_dir_ + "/" + std::string(sizeof(sockaddr_un::sun_path), 'a') + "_si.sock",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const si::Guard guard = si::Guard::acquire(path, "");
        EXPECT_EQ(guard.decision(), si::Decision::StartedWithoutListening);
    }
}

TEST_F(SingleInstanceGuard, RefusedPermissionStartsWithoutListeningAndLeavesTheSocket) {
    SKIP_UNLESS_ROOT();
    // This user's socket, but one it may not connect to.
    const Fd listener = bind_socket(path_);
    ASSERT_EQ(::chown(runtime_dir_.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(path_.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
    const std::optional<FileSnapshot> before = snapshot(path_);

    // The helper must neither take over nor remove the socket: the snapshot stays equal and no
    // connection was queued.
    EXPECT_EQ(launch(runtime_dir_, {LAUNCHER}, NOBODY), STARTED_WITHOUT_LISTENING);
    EXPECT_EQ(snapshot(path_), before);
    EXPECT_FALSE(has_pending_connection(listener));
}

TEST_F(SingleInstanceGuard, RunningCopyDropsWhatItMustNotTrust) {
    SKIP_UNLESS_ROOT();
    RunningCopy running(path_);
    ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
    // Let anyone reach the socket, so that only the running copy's own check stands in the way.
    ASSERT_EQ(::chmod(runtime_dir_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    struct Case {
        const char* name;
        uid_t sender;
        std::string bytes;
    };
    const Case cases[] = {
        {"peer of another user", NOBODY, si::encode_message("/w", {"nuvra", "intruso"})},
        {"not UTF-8", ::geteuid(), si::encode_message("/w", {"nuvra", "\xff"})},
        {"no NUL pair", ::geteuid(), "/w\0nuvra"s},
        {"too long", ::geteuid(),
         si::encode_message("/w", {"nuvra", std::string(si::MAX_MESSAGE_BYTES, 'a')})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 only means the raw sender connected; whether the running copy dropped the bytes is
        // shown by the sentinel.
        EXPECT_EQ(send_raw(path_, c.bytes, c.sender), 0);
        expect_sentinel_arrives(running, c.name);
    }
}

TEST_F(SingleInstanceGuard, PeerThatNeverFinishesDoesNotBlockTheListener) {
    RunningCopy running(path_);
    ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
    const sockaddr_un address = address_of(path_);
    // A valid start with no end; the peer keeps the connection open, so the message is never
    // complete.
    const std::string partial = "/w\0\0nuvra"s;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stuck = fork_child([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL) < 0 ||
            ::write(ready[1], "x", 1) != 1) {
            return 1;
        }
        ::pause();
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    // Must arrive while the stuck peer is still connected and silent.
    expect_sentinel_arrives(running, "stuck peer");
    ::kill(stuck, SIGKILL);
    ::waitpid(stuck, nullptr, 0);
}

TEST_F(SingleInstanceGuard, SlowPeersDelayNoOtherLaunch) {
    RunningCopy running(path_);
    ASSERT_EQ(running.decision(), si::Decision::BecameRunningCopy);
    const sockaddr_un address = address_of(path_);
    const std::string partial = "/w\0\0nuvra"s;
    std::vector<Fd> slow;
    // Six connections from this process, each with a partial message and kept open for the whole
    // test.
    for (int i = 0; i < 6; ++i) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        ASSERT_EQ(::send(fd.get(), partial.data(), partial.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(partial.size()));
        slow.push_back(std::move(fd));
    }

    expect_sentinel_arrives(running, "six slow peers");
    // Served beside them, not after each of them was given up on.
    for (const Fd& fd : slow) {
        char byte = 0;
        // -1 with EAGAIN means the connection is still open with nothing to read; 0 would mean the
        // running copy closed it.
        EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), -1) << "a slow peer was dropped";
        EXPECT_EQ(errno, EAGAIN);
    }
}

TEST_F(SingleInstanceGuard, EndingRemovesTheSocketOnlyWhileItIsStillItsOwn) {
    struct Case {
        const char* name;
        bool taken_over_meanwhile;
        bool by_destructor;
    };
    const Case cases[] = {
        {"release", false, false},
        {"destructor", false, true},
        {"another copy took the path over", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<si::Guard> guard(si::Guard::acquire(path_, ""));
        ASSERT_EQ(guard->decision(), si::Decision::BecameRunningCopy);
        std::optional<Fd> other_copy;
        if (c.taken_over_meanwhile) {
            // Unlinking and binding a new socket at the same path stands for another copy taking
            // the rendezvous while this guard still holds it.
            ASSERT_EQ(::unlink(path_.c_str()), 0);
            other_copy.emplace(bind_socket(path_));
        }
        // In the takeover case this is the other copy's socket, which ending the guard must leave
        // in place.
        const std::optional<FileSnapshot> other_socket = snapshot(path_);
        if (c.by_destructor) {
            // Resetting the optional runs the guard's destructor, the second way of ending.
            guard.reset();
        } else {
            guard->release();
        }
        if (c.taken_over_meanwhile) {
            EXPECT_EQ(snapshot(path_), other_socket);
            fs::remove(path_);
        } else {
            // The socket is gone, so a fresh launch finds no running copy and becomes one, exiting
            // with 10.
            EXPECT_FALSE(snapshot(path_).has_value());
            // The rendezvous is free for the next launch.
            EXPECT_EQ(launch(runtime_dir_, {LAUNCHER}), BECAME_RUNNING_COPY);
        }
    }
}

} // namespace
