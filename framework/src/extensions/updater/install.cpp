// Installs an update package: secure extraction beside the install folder, then a swap by rename.
#include "extensions/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace framework::updater {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Removes a folder when it goes out of scope, unless released.
class FolderGuard {
  public:
    explicit FolderGuard(fs::path path) : path_(std::move(path)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        std::error_code ignored;
        if (!released_)
            fs::remove_all(path_, ignored);
    }
    void release() { released_ = true; }

  private:
    fs::path path_;
    bool released_ = false;
};

constexpr std::string_view CANCELLED = "the install was cancelled";

constexpr int EXTRACT_FLAGS =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

std::string errno_text() {
    return std::strerror(errno);
}

// An entry's path inside the package: relative and without "..", or nothing when it is not.
std::optional<fs::path> inside_path(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    fs::path relative;
    for (const auto& part : fs::path(name)) {
        if (part == "..")
            return std::nullopt;
        if (part == "." || part.empty())
            continue;
        relative /= part;
    }
    return relative;
}

// A symbolic link stays inside the package when its target, read from its folder, does.
bool link_stays_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    int depth = 0;
    for (const auto& part : link.parent_path() / fs::path(target)) {
        if (part == "..")
            --depth;
        else if (part != "." && !part.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

// Whether `target`, followed from the folder `from` (both inside `root`) as the kernel would,
// with every link met on the way, stays inside `root` at every step. A chain of links each
// harmless on its own ("dot" to ".", "up" to "dot/..") is judged by where it leads.
bool resolves_inside(const fs::path& root, const fs::path& from, const fs::path& target) {
    constexpr int MAX_LINKS_FOLLOWED = 40; // as the kernel's own bound
    int followed = 0;
    std::vector<fs::path> at; // the folders walked down from `root`
    for (const auto& part : from)
        if (!part.empty() && part != ".")
            at.push_back(part);
    std::deque<fs::path> ahead(target.begin(), target.end());
    if (target.is_absolute())
        return false;
    while (!ahead.empty()) {
        const fs::path part = ahead.front();
        ahead.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        fs::path here = root;
        for (const auto& folder : at)
            here /= folder;
        here /= part;
        struct stat info {};
        if (::lstat(here.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            if (++followed > MAX_LINKS_FOLLOWED)
                return false;
            std::error_code error;
            const auto link = fs::read_symlink(here, error);
            if (error || link.empty() || link.is_absolute())
                return false;
            ahead.insert(ahead.begin(), link.begin(), link.end());
            continue;
        }
        at.push_back(part);
    }
    return true;
}

// What extraction has cost so far, against its bounds.
struct Budget {
    std::uint64_t max_bytes;
    std::size_t max_entries;
    std::uint64_t bytes = 0;
    std::size_t entries = 0;

    std::string too_large() const {
        if (max_bytes % (1024 * 1024) == 0)
            return "the update package would take more than " + std::to_string(max_bytes >> 20) +
                   " MiB";
        return "the update package would take more than " + std::to_string(max_bytes) + " bytes";
    }
};

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

Result<void> copy_data(archive* reader, archive* writer, std::uint64_t declared, Budget& budget,
                       const std::atomic<bool>* cancel) {
    const std::uint64_t before = budget.bytes;
    for (;;) {
        if (cancelled(cancel))
            return fail(std::string(CANCELLED));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return {};
        if (read < ARCHIVE_WARN)
            return fail(std::string("the update package is damaged: ") +
                        archive_error_string(reader));
        // The file ends where its last block does, holes included.
        const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
        if (offset < 0 || end > declared)
            return fail(std::string("the update package is damaged: an entry holds more than "
                                    "its declared size"));
        if (before + end > budget.max_bytes)
            return fail(budget.too_large());
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return fail(std::string("the update could not be written: ") +
                        archive_error_string(writer));
    }
}

Result<void> extract(std::span<const std::uint8_t> package, const fs::path& into,
                     const InstallTarget& target) {
    const std::atomic<bool>* cancel = target.cancel;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail("the archive reader could not be created");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), EXTRACT_FLAGS);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return fail(std::string("the update package is not a gzip-compressed tar: ") +
                    archive_error_string(reader.get()));

    Budget budget{target.max_bytes, target.max_entries};
    for (;;) {
        if (cancelled(cancel))
            return fail(std::string(CANCELLED));
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next < ARCHIVE_WARN)
            return fail(std::string("the update package is damaged: ") +
                        archive_error_string(reader.get()));
        if (++budget.entries > budget.max_entries)
            return fail("the update package holds more than " + std::to_string(budget.max_entries) +
                        " entries");
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        auto relative = inside_path(name);
        if (!relative)
            return fail("the update package holds a path outside its folder: " + name);
        // A hard link names an earlier entry; every other entry is a file, folder or symlink.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            auto linked = inside_path(hardlink);
            if (!linked || linked->empty() || !resolves_inside(into, {}, *linked))
                return fail("the update package holds a link leading out of its folder: " + name);
            archive_entry_set_hardlink(entry, (into / *linked).c_str());
        } else {
            const auto type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
                return fail("the update package holds a special file: " + name);
            const char* target = archive_entry_symlink(entry);
            if (type == AE_IFLNK && !link_stays_inside(*relative, target ? target : ""))
                return fail("the update package holds a link leading out of its folder: " + name);
        }
        if (relative->empty())
            continue; // the package's own top folder, "./"
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || budget.bytes + static_cast<std::uint64_t>(size) > budget.max_bytes)
            return fail(budget.too_large());
        archive_entry_set_pathname(entry, (into / *relative).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return fail(std::string("the update could not be written: ") +
                        archive_error_string(writer.get()));
        if (size > 0)
            if (auto copied = copy_data(reader.get(), writer.get(),
                                        static_cast<std::uint64_t>(size), budget, cancel);
                !copied)
                return copied;
        budget.bytes += static_cast<std::uint64_t>(size);
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(std::string("the update could not be written: ") +
                        archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return fail(std::string("the update could not be written: ") +
                    archive_error_string(writer.get()));
    return {};
}

bool holds_executable(const fs::path& folder, const std::string& name) {
    struct stat info {};
    const auto file = folder / name;
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The new install folder: the package's top level, or the one folder it holds.
Result<fs::path> new_folder(const fs::path& extracted, const std::string& executable) {
    if (holds_executable(extracted, executable))
        return extracted;
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(extracted, error))
        entries.push_back(entry.path());
    if (!error && entries.size() == 1 && fs::is_directory(fs::symlink_status(entries.front())) &&
        holds_executable(entries.front(), executable))
        return entries.front();
    return fail("the update package does not hold the executable " + executable);
}

// Links were checked against the package; the install folder may be one level below its top,
// and only now does every link exist to be followed: each must stay inside by its own text
// and by where it leads.
Result<void> links_stay_inside(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink())
            continue;
        const auto relative = it->path().lexically_relative(folder);
        const auto target = fs::read_symlink(it->path(), error);
        if (error)
            break;
        if (!link_stays_inside(relative, target.string()) ||
            !resolves_inside(folder, relative.parent_path(), target))
            return fail("the update package holds a link leading out of its folder: " +
                        relative.string());
    }
    if (error)
        return fail("the extracted update could not be read: " + error.message());
    return {};
}

// The user's settings file beside the executable is theirs, not the package's: it goes into
// the new folder as it is, a symbolic link as a link to the same place, in place of any the
// package ships.
constexpr std::string_view USER_CONFIG_FILE = "config.toml";

Result<void> keep_user_config(const fs::path& old_folder, const fs::path& new_folder) {
    std::error_code error;
    const auto source = old_folder / USER_CONFIG_FILE;
    const auto status = fs::symlink_status(source, error);
    if (error || !(fs::is_regular_file(status) || fs::is_symlink(status)))
        return {};
    const auto destination = new_folder / USER_CONFIG_FILE;
    fs::remove_all(destination, error);
    if (!error && fs::is_symlink(status)) {
        const auto target = fs::read_symlink(source, error);
        if (!error)
            fs::create_symlink(target, destination, error);
    } else if (!error) {
        fs::copy_file(source, destination, error);
        if (!error)
            fs::permissions(destination, status.permissions(), error);
    }
    if (error)
        return fail("the settings file " + source.string() +
                    " could not be kept: " + error.message());
    return {};
}

Result<fs::path> make_sibling(const fs::path& folder, std::string_view kind) {
    std::string name = (folder.parent_path() /
                        ("." + folder.filename().string() + "." + std::string(kind) + "-XXXXXX"))
                           .string();
    if (!::mkdtemp(name.data()))
        return fail("a folder beside " + folder.string() +
                    " could not be created: " + errno_text());
    return fs::path(name);
}

// Puts `replacement` in the place of `folder` in one step; `replacement` then names the old one.
Result<void> swap_folders(const fs::path& replacement, const fs::path& folder) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fail("the install folder could not be replaced: " + errno_text());
    // A file system without exchange: move the old folder aside, the new one in, and back on
    // failure. The old folder then takes the new one's place under `replacement`.
    auto aside = make_sibling(folder, "update");
    if (!aside)
        return fail(aside.error());
    if (::rename(folder.c_str(), aside->c_str()) != 0) {
        auto error = errno_text();
        ::rmdir(aside->c_str());
        return fail("the install folder could not be replaced: " + error);
    }
    if (::rename(replacement.c_str(), folder.c_str()) != 0) {
        auto error = errno_text();
        ::rename(aside->c_str(), folder.c_str());
        return fail("the install folder could not be replaced: " + error);
    }
    ::rename(aside->c_str(), replacement.c_str());
    return {};
}

// Takes away group and world write from everything in the tree, whatever the package said
// and whatever the umask was: the install is written by its user alone.
Result<void> drop_shared_write(const fs::path& folder) {
    std::error_code error;
    auto drop = [](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode) || (info.st_mode & 022) == 0)
            return true;
        return ::chmod(path.c_str(), info.st_mode & 07755) == 0;
    };
    if (!drop(folder))
        return fail("the update could not be written: " + errno_text());
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (!drop(it->path()))
            return fail("the update could not be written: " + errno_text());
    if (error)
        return fail("the extracted update could not be read: " + error.message());
    return {};
}

// The version the new folder carries must be the one announced, and newer than the running one.
Result<void> check_version(const fs::path& folder, const ExpectedVersion& expected) {
    const auto file = folder / VERSION_FILE;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return fail("the update package does not say its version (" + std::string(VERSION_FILE) +
                    ")");
    std::ifstream in(file, std::ios::binary);
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string_view version_text = text;
    while (!version_text.empty() && (version_text.back() == '\n' || version_text.back() == '\r' ||
                                     version_text.back() == ' '))
        version_text.remove_suffix(1);
    while (version_text.starts_with('v'))
        version_text.remove_prefix(1);
    auto version = SemVer::parse(version_text);
    if (!version)
        return fail("the update package's version is unusable: " + version.error());
    if (version->to_string() != expected.announced.to_string())
        return fail("the update package is version " + version->to_string() +
                    ", not the announced " + expected.announced.to_string());
    if (!(*version > expected.running))
        return fail("the update package's version " + version->to_string() +
                    " is not newer than the running version " + expected.running.to_string());
    return {};
}

bool is_leftover(const fs::path& folder, const fs::path& candidate) {
    const std::string prefix = "." + folder.filename().string() + ".update-";
    const std::string name = candidate.filename().string();
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

} // namespace

void remove_leftovers(const fs::path& folder, const std::optional<fs::path>& keep) {
    std::error_code error;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder.parent_path(), error))
        if (is_leftover(folder, entry.path()) &&
            fs::is_directory(fs::symlink_status(entry.path(), error)) &&
            (!keep || entry.path() != *keep))
            found.push_back(entry.path());
    for (const auto& path : found)
        fs::remove_all(path, error);
}

Result<PreviousInstall> install_package(std::span<const std::uint8_t> package,
                                        const InstallTarget& target,
                                        const ExpectedVersion& expected) {
    std::error_code error;
    const fs::path folder = fs::canonical(target.folder, error);
    if (error)
        return fail("the install folder " + target.folder.string() +
                    " cannot be found: " + error.message());
    const fs::path parent = folder.parent_path();
    for (const auto& path : {parent, folder})
        if (::access(path.c_str(), W_OK) != 0)
            return fail("the install folder " + folder.string() + " may not be written (" +
                        errno_text() +
                        "); an install in a system folder updates through the system's package "
                        "manager");

    // What an interrupted install left goes first, so that it never piles up.
    remove_leftovers(folder, target.keep);
    auto staging = make_sibling(folder, "update");
    if (!staging)
        return fail(staging.error());
    FolderGuard remove_staging(*staging);
    if (auto extracted = extract(package, *staging, target); !extracted)
        return fail(extracted.error());
    auto replacement = new_folder(*staging, target.executable_name);
    if (!replacement)
        return fail(replacement.error());
    if (auto contained = links_stay_inside(*replacement); !contained)
        return fail(contained.error());
    if (auto version = check_version(*replacement, expected); !version)
        return fail(version.error());
    if (*replacement == *staging) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0)
            ::chmod(staging->c_str(), info.st_mode & 07777);
    }
    if (auto kept = keep_user_config(folder, *replacement); !kept)
        return fail(kept.error());
    if (auto private_write = drop_shared_write(*replacement); !private_write)
        return fail(private_write.error());
    if (cancelled(target.cancel))
        return fail(std::string(CANCELLED));

    if (target.around_swap)
        target.around_swap();
    if (auto swapped = swap_folders(*replacement, folder); !swapped)
        return fail(swapped.error());
    if (target.around_swap)
        target.around_swap();
    // The old folder now lies where the new one was extracted, and stays there for a way back.
    remove_staging.release();
    return PreviousInstall{folder, *replacement, *staging};
}

} // namespace framework::updater
