// Files and folders for the framework, the configuration store and the build step.
#include "framework/support/file_system.hpp"

#include "support/file_descriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace framework {

namespace fs = std::filesystem;

namespace {

// A single write may take fewer bytes than asked, so the loop drops what was written and retries
// the rest until nothing is left. For example, 10000 bytes written as 4096 leaves 5904 for the
// next call. An interrupted call (EINTR) is retried; any other error stops the loop with errno's
// message.
Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t count = ::write(fd, content.data(), content.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::error_code(errno, std::generic_category()).message());
        }
        content.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// Reads errno when called, so it must run before any other system call that could overwrite errno.
std::unexpected<std::string> fail_errno(std::string_view what) {
    return fail(std::string(what) + ": " +
                std::error_code(errno, std::generic_category()).message());
}

// A new file beside the target, named so that nothing else takes it for the target.
struct TempFile {
    FileDescriptor fd;
    fs::path path;
};

// The file goes in the target's own folder, or "." when the target has no parent, so a later
// rename or link stays within one file system. O_EXCL makes each name new; a taken name (EEXIST)
// draws another random suffix, up to 16 tries. For a target "config.json" the name is
// ".config.json.<hex>.tmp".
Result<TempFile> create_temp_file(const fs::path& target, mode_t mode) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<char, 16> suffix{};
        // The random value is written in lowercase hex, which fits the 16-character buffer;
        // is_temporary_file_of accepts this form.
        auto end = std::to_chars(suffix.data(), suffix.data() + suffix.size(), random(), 16).ptr;
        const std::string name =
            "." + target.filename().string() + "." + std::string(suffix.data(), end) + ".tmp";
        fs::path path = folder / name;
        FileDescriptor fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (fd)
            return TempFile{std::move(fd), std::move(path)};
        if (errno != EEXIST)
            return fail_errno("create temporary file");
    }
    return fail("create temporary file: no free name");
}

// Writes, flushes to the disk and closes the temporary file; removes it on failure.
Result<void> fill_temp_file(TempFile& temp, std::string_view content) {
    // Each step runs only if the one before it succeeded. Any failure removes the file; if close
    // was never reached, the FileDescriptor closes it later.
    auto written = write_all(temp.fd.get(), content);
    if (written && ::fsync(temp.fd.get()) != 0)
        written = fail_errno("fsync");
    if (written && !temp.fd.close())
        written = fail_errno("close");
    if (!written)
        ::unlink(temp.path.c_str());
    return written;
}

// The file a chain of symbolic links ends at (which may not exist yet).
Result<fs::path> follow_symlinks(fs::path path) {
    // Stops after 40 links so that a loop of links cannot run on for ever. A missing name (ENOENT)
    // ends the chain at that name, so a link to nothing yet gives the path it names.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT ? Result<fs::path>(path) : fail_errno("lstat");
        if (!S_ISLNK(info.st_mode))
            return path;
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error)
            return fail(error.message());
        // A relative link is read against the folder holding the link, not against the working
        // directory.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return fail("too many levels of symbolic links");
}

} // namespace

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO or device, which fstat then rejects as not
    // a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::nullopt;
    std::string content;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        content.append(chunk.data(), static_cast<std::size_t>(count));
        if (content.size() > max_bytes) // grown since fstat: never read on for ever
            return std::nullopt;
    }
    return content;
}

namespace {

// ".<name>.<hex>.tmp", as create_temp_file names the temporary files of a target <name>.
bool is_temporary_file_of(std::string_view file_name, std::string_view target_name) {
    const std::string prefix = "." + std::string(target_name) + ".";
    constexpr std::string_view suffix = ".tmp";
    // Needs at least one character between prefix and suffix, so ".name..tmp" is not taken as a
    // temporary file.
    if (file_name.size() <= prefix.size() + suffix.size() || !file_name.starts_with(prefix) ||
        !file_name.ends_with(suffix))
        return false;
    auto digits = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size());
    // Accepts at most 16 lowercase hex digits, the form create_temp_file writes.
    return digits.size() <= 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

void remove_stale_temporary_files(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string target_name = target.filename().string();
    std::error_code error;
    // Any error while listing the folder ends the scan quietly, and a failed unlink is ignored, so
    // the cleanup is best effort.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_temporary_file_of(it->path().filename().string(), target_name))
            ::unlink(it->path().c_str());
}

Result<void> create_file_exclusively(const fs::path& name, std::string_view content) {
    // A link that names no file yet counts as no file: the file it names is created.
    auto resolved = follow_symlinks(name);
    if (!resolved)
        return std::unexpected(resolved.error());
    const fs::path& target = *resolved;
    // Writes the whole content to a temporary file first. link() fails with EEXIST if the target
    // already exists, so the target is never overwritten, and when it is created it is already
    // complete.
    auto temp = create_temp_file(target, 0666);
    if (!temp)
        return std::unexpected(temp.error());
    if (auto filled = fill_temp_file(*temp, content); !filled)
        return filled;
    const int linked = ::link(temp->path.c_str(), target.c_str());
    // errno is saved here because the unlink below may change it.
    const int link_error = errno;
    ::unlink(temp->path.c_str());
    if (linked == 0)
        return {};
    // An existing target is reported as such and is not used for the fallback below.
    if (link_error == EEXIST)
        return fail("the file exists");
    // A file system without hard links: create the name exclusively and write into it.
    FileDescriptor fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd)
        return fail_errno("create");
    auto written = write_all(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0)
        written = fail_errno("fsync");
    if (written && !fd.close())
        written = fail_errno("close");
    if (!written)
        ::unlink(target.c_str());
    return written;
}

Result<void> replace_file(const fs::path& target, std::string_view content) {
    auto resolved = follow_symlinks(target);
    if (!resolved)
        return std::unexpected(resolved.error());
    const fs::path& path = *resolved;

    std::optional<struct stat> existing;
    {
        // Opening for writing asks the system itself whether we may change the file.
        FileDescriptor probe(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (probe) {
            struct stat info {};
            if (::fstat(probe.get(), &info) != 0)
                return fail_errno("fstat");
            if (!S_ISREG(info.st_mode))
                return fail("not a regular file");
            existing = info;
        } else if (errno != ENOENT) {
            return fail_errno("open");
        }
    }

    // An existing file's temporary copy starts at 0600, so its content is never readable by more
    // users than before owner and mode are copied. A new file gets 0666, less the umask.
    auto temp = create_temp_file(path, existing ? 0600 : 0666);
    if (!temp)
        return std::unexpected(temp.error());
    if (existing) {
        struct stat own {};
        bool kept = ::fstat(temp->fd.get(), &own) == 0;
        // fchown is called only when owner or group differ, because changing them usually needs
        // privileges the process may not have.
        if (kept && (own.st_uid != existing->st_uid || own.st_gid != existing->st_gid))
            kept = ::fchown(temp->fd.get(), existing->st_uid, existing->st_gid) == 0;
        // After the owner, which may clear set-id bits.
        if (kept)
            kept = ::fchmod(temp->fd.get(), existing->st_mode & 07777) == 0;
        if (!kept) {
            auto failure = fail_errno("keep owner and mode");
            ::unlink(temp->path.c_str());
            return failure;
        }
    }
    if (auto filled = fill_temp_file(*temp, content); !filled)
        return filled;
    // rename() swaps the finished file in atomically: readers see either the old content or the
    // new, never a partial file.
    if (::rename(temp->path.c_str(), path.c_str()) != 0) {
        auto failure = fail_errno("rename");
        ::unlink(temp->path.c_str());
        return failure;
    }
    return {};
}

std::optional<std::string> user_database_home() {
    // sysconf may return -1 when there is no limit, so 4096 is used then. On ERANGE the buffer
    // doubles, 4096, 8192, and so on, until a retry at 1 MiB; an ERANGE at that size gives
    // nullopt.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    for (;;) {
        std::string buffer(size, '\0');
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::nullopt;
        return std::string(found->pw_dir);
    }
}

// A non-empty HOME wins. Otherwise the user database is asked, if a lookup is given. An empty
// answer from either counts as no home.
std::optional<fs::path>
home_folder(const char* home,
            const std::function<std::optional<std::string>()>& user_database_home) {
    std::optional<std::string> folder;
    if (home != nullptr && *home != '\0')
        folder = home;
    else if (user_database_home)
        folder = user_database_home();
    if (!folder || folder->empty())
        return std::nullopt;
    return fs::path(*folder);
}

std::optional<fs::path> xdg_base_folder(const char* value, std::string_view fallback,
                                        const std::function<std::optional<fs::path>()>& home) {
    // Following the XDG Base Directory rule, a relative value is ignored, as if it were unset.
    // With XDG_CONFIG_HOME="conf", HOME=/home/u and fallback ".config", the result is
    // /home/u/.config.
    if (value != nullptr && *value != '\0') {
        fs::path folder(value);
        if (folder.is_absolute())
            return folder;
    }
    auto home_path = home ? home() : std::nullopt;
    if (!home_path)
        return std::nullopt;
    return *home_path / fallback;
}

std::optional<fs::path> environment_xdg_folder(const char* variable, std::string_view fallback) {
    return xdg_base_folder(std::getenv(variable), fallback,
                           [] { return home_folder(std::getenv("HOME"), user_database_home); });
}

// The file holds NUL-separated arguments. The final NUL adds no empty argument, while empty
// arguments in the middle are kept: "a\0\0b\0" gives "a", "", "b". An unreadable file gives an
// empty list.
std::vector<std::string> own_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Result<fs::path> own_executable() {
    std::error_code error;
    // The link's target is the path of the running executable.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(error.message());
    return path;
}

} // namespace framework
