// Files and folders: safe reads, atomic replacement, the user's home and XDG folders.
#pragma once

#include "framework/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Something stands at the path, a link being followed.
bool path_exists(const std::filesystem::path& path);

// The whole content of a regular file; nothing for a folder, a FIFO or a device (which could
// block), for a file larger than max_bytes, or when it cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes = SIZE_MAX);

// Replaces the file's whole content so that, whatever happens, the file holds either the old
// content or the new one: a new file beside it is written, flushed and renamed over it. The
// file keeps its permission bits and owner; a link is followed and the file it names is
// replaced; a file this process may not write is left alone.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

// Creates the file with the content unless something already stands at that name. The content
// is complete on the disk before the name appears, so an interruption leaves no half file. A
// link is followed, as replace_file does: one that names no file yet gets that file created.
Result<void> create_file_exclusively(const std::filesystem::path& target, std::string_view content);

// Removes the temporary files that replace_file and create_file_exclusively make beside the
// target (".<name>.<hex>.tmp"), as a process killed in the middle of writing leaves them.
void remove_stale_temporary_files(const std::filesystem::path& target);

// The home folder the user database gives this process's user.
std::optional<std::string> user_database_home();
// `home` ($HOME) when set and not empty, else what `user_database_home` answers (asked only then).
std::optional<std::filesystem::path>
home_folder(const char* home,
            const std::function<std::optional<std::string>()>& user_database_home);
// An XDG base folder: `value` when it is an absolute path (a relative one is ignored), else
// `fallback` under the home folder `home` answers (asked only then).
std::optional<std::filesystem::path>
xdg_base_folder(const char* value, std::string_view fallback,
                const std::function<std::optional<std::filesystem::path>()>& home);
// The same from the environment variable and the user database, afresh at every call: for
// example ("XDG_CONFIG_HOME", ".config").
std::optional<std::filesystem::path> environment_xdg_folder(const char* variable,
                                                            std::string_view fallback);

// This process's own arguments, the program first, from /proc/self/cmdline.
std::vector<std::string> own_command_line();
// The path of this process's executable as the system gives it (/proc/self/exe), read afresh;
// an error when it cannot be read.
Result<std::filesystem::path> own_executable();

} // namespace framework
