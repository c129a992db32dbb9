// A restart in place: descriptors closed at the exec, the earlier image's children reaped.
#include "app/restart.hpp"

#include "framework/support/thread.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace framework {

namespace {

// The parent of a process, from the fourth field of its stat line (the name, second, may hold
// spaces and parentheses: the fields after it follow its last ')').
pid_t parent_of(const char* pid) {
    const std::string path = std::string("/proc/") + pid + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return 0;
    char line[1024];
    const std::size_t read = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[read] = '\0';
    const std::string_view text(line, read);
    const auto name_end = text.rfind(')');
    if (name_end == std::string_view::npos)
        return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line + name_end + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return parent;
}

std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (parent_of(entry->d_name) == self)
            children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
    return children;
}

struct Child {
    pid_t pid;
    int ended; // a pidfd, readable once the child has ended
};

void reap_as_they_end(std::vector<Child> children) {
    while (!children.empty()) {
        std::vector<pollfd> watched;
        for (const auto& child : children)
            watched.push_back({child.ended, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue; // EINTR
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (watched[i].revents != 0) {
                (void)::waitpid(children[i].pid, nullptr, WNOHANG);
                ::close(children[i].ended);
                children[i].ended = -1;
            }
        std::erase_if(children, [](const Child& child) { return child.ended < 0; });
    }
}

} // namespace

void close_on_exec_except(std::span<const int> kept) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // A kernel without the flag: one descriptor at a time.
        for (int descriptor = 3; descriptor < ::sysconf(_SC_OPEN_MAX); ++descriptor) {
            const int flags = ::fcntl(descriptor, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                (void)::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    for (const int descriptor : kept)
        (void)::fcntl(descriptor, F_SETFD, 0);
}

void reap_children_of_earlier_image() {
    std::vector<Child> children;
    for (const pid_t pid : own_children()) {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (ended >= 0)
            children.push_back({pid, ended});
    }
    if (children.empty())
        return;
    auto started = spawn_named_thread(
        "reap-children", [children = std::move(children)] { reap_as_they_end(children); });
    (void)started; // without a thread they stay as they would have
}

} // namespace framework
