// The way back when a new install does not start: a watcher process beside the restart.
#include "extensions/updater/rollback.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace framework::updater {

namespace {

// Everything the watcher needs, laid out before it forks: between fork and exec a child of a
// threaded process may only make plain system calls.
struct Prepared {
    std::string folder;
    std::string previous;
    std::string aside; // for file systems that cannot exchange two folders in one step
    std::string executable;
    std::string line;
    std::vector<std::string> argv;
    std::vector<char*> argv_pointers;
};

bool exchange(const Prepared& plan) {
    if (::renameat2(AT_FDCWD, plan.previous.c_str(), AT_FDCWD, plan.folder.c_str(),
                    RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::rename(plan.folder.c_str(), plan.aside.c_str()) != 0)
        return false;
    if (::rename(plan.previous.c_str(), plan.folder.c_str()) != 0) {
        (void)::rename(plan.aside.c_str(), plan.folder.c_str());
        return false;
    }
    (void)::rename(plan.aside.c_str(), plan.previous.c_str());
    return true;
}

void write_all(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The watcher itself, in the grandchild: plain system calls only.
[[noreturn]] void watch(const Prepared& plan, int descriptor) {
    // Nothing of the application's stays open here but the standard streams and the one
    // descriptor whose other end the new image holds.
    if (descriptor > 3)
        ::close_range(3, static_cast<unsigned>(descriptor - 1), 0);
    ::close_range(static_cast<unsigned>(descriptor + 1), ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    char said = 0;
    ssize_t got;
    do
        got = ::read(descriptor, &said, 1);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        ::_exit(0); // the new install runs
    ::close(descriptor);
    if (!exchange(plan))
        ::_exit(1);
    write_all(STDERR_FILENO, plan.line);
    ::execve(plan.executable.c_str(), plan.argv_pointers.data(), environ);
    ::_exit(127);
}

// A fork that is one system call: the C library's fork() runs the handlers other libraries
// registered for it, which may take locks that some thread of the parent held when it forked,
// and so must not be called in the child of a threaded process.
pid_t fork_plainly() {
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}

} // namespace

Result<int> watch_restart(const Rollback& rollback) {
    Prepared plan;
    plan.folder = rollback.folder.string();
    plan.previous = rollback.previous.string();
    plan.aside = plan.previous + ".aside";
    plan.executable = (rollback.folder / rollback.executable_name).string();
    plan.line = rollback.line + "\n";
    plan.argv = rollback.argv;
    if (plan.argv.empty())
        plan.argv.push_back(plan.executable);
    for (auto& argument : plan.argv)
        plan.argv_pointers.push_back(argument.data());
    plan.argv_pointers.push_back(nullptr);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(std::string("the restart could not be watched: ") + std::strerror(errno));
    // Clear of the standard streams, which the watcher keeps.
    for (int& end : ends)
        if (end < 3) {
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = moved;
        }
    if (ends[0] < 0 || ends[1] < 0) {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
        return fail("the restart could not be watched: no descriptor is free");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return fail(std::string("the restart could not be watched: ") + std::strerror(error));
    }
    if (child == 0) {
        // A grandchild, so that no process of ours is left to wait for it.
        if (fork_plainly() != 0)
            ::_exit(0);
        watch(plan, ends[0]);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The new image inherits this end; the watcher hears of its end through it.
    ::fcntl(ends[1], F_SETFD, 0);
    ::setenv(STARTED_FD_VARIABLE, std::to_string(ends[1]).c_str(), 1);
    return ends[1];
}

std::optional<int> take_started_descriptor() {
    const char* text = std::getenv(STARTED_FD_VARIABLE);
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    ::unsetenv(STARTED_FD_VARIABLE);
    if (end == text || *end != '\0' || value < 3 || value > 65535)
        return std::nullopt;
    const int descriptor = static_cast<int>(value);
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    return descriptor;
}

void say_started(int descriptor) {
    static constexpr char STARTED[] = "started\n";
    (void)::send(descriptor, STARTED, sizeof STARTED - 1, MSG_NOSIGNAL);
    ::close(descriptor);
}

} // namespace framework::updater
