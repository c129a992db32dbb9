// Path commands: the well-known folders of the freedesktop.org base and user directories, and
// path arithmetic on the text of paths.
#include "app/commands/framework_commands.hpp"

#include "framework/support/file_system.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace framework::commands {

namespace {

namespace fs = std::filesystem;

// An unset variable reads as the empty string, so callers test the text instead of a null pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// With HOME unset this is an empty path, so every fallback joined to it stays relative, e.g.
// ".config" alone.
fs::path home() {
    return environment("HOME");
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback.
fs::path base_directory(const char* variable, const fs::path& fallback) {
    // An unset or relative value is ignored: XDG_CONFIG_HOME="cfg" still gives "$HOME/.config".
    fs::path value = environment(variable);
    return value.is_absolute() ? value : home() / fallback;
}

// A user directory as xdg-user-dirs writes it ("XDG_DESKTOP_DIR="$HOME/Desktop"").
std::optional<fs::path> user_directory(const std::string& key) {
    // A missing or unreadable file yields no lines, so the loop is skipped and the caller's
    // fallback applies.
    std::ifstream in(base_directory("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + key + "_DIR=\"";
    while (std::getline(in, line)) {
        if (!line.starts_with(prefix) || !line.ends_with('"'))
            continue;
        // Strips the prefix and the closing quote: the line XDG_DOWNLOAD_DIR="$HOME/Downloads"
        // leaves "$HOME/Downloads".
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // "$HOME/Downloads" keeps "/Downloads", whose relative part "Downloads" is joined to the
        // home folder. A value that is neither home-based nor absolute is passed over, and later
        // lines are still tried; the first usable line wins.
        if (value.starts_with("$HOME"))
            return home() / fs::path(value.substr(5)).relative_path();
        if (fs::path(value).is_absolute())
            return fs::path(value);
    }
    return std::nullopt;
}

Result<fs::path> resolve_directory(const AppCore& core, const std::string& name) {
    const fs::path app = core.context().identifier;
    // Each page name maps to its key in user-dirs.dirs and a fallback below home. An empty
    // fallback means home itself: "download" with no entry gives "$HOME/", and normalized() later
    // drops the trailing slash.
    static const std::map<std::string, std::pair<std::string, fs::path>, std::less<>> USER = {
        {"desktop", {"DESKTOP", "Desktop"}}, {"document", {"DOCUMENTS", ""}},
        {"download", {"DOWNLOAD", ""}},      {"picture", {"PICTURES", ""}},
        {"video", {"VIDEOS", ""}},           {"audio", {"MUSIC", ""}},
        {"public", {"PUBLICSHARE", ""}},     {"template", {"TEMPLATES", ""}},
    };
    if (auto user = USER.find(name); user != USER.end())
        return user_directory(user->second.first).value_or(home() / user->second.second);
    if (name == "home")
        return home();
    if (name == "config")
        return base_directory("XDG_CONFIG_HOME", ".config");
    if (name == "data" || name == "local_data")
        return base_directory("XDG_DATA_HOME", ".local/share");
    if (name == "cache")
        return base_directory("XDG_CACHE_HOME", ".cache");
    if (name == "font")
        return base_directory("XDG_DATA_HOME", ".local/share") / "fonts";
    if (name == "executable")
        return home() / ".local/bin";
    if (name == "temp")
        return fs::temp_directory_path();
    if (name == "runtime") {
        fs::path runtime = environment("XDG_RUNTIME_DIR");
        // Unlike the base directories there is no fallback here: an unset or relative value
        // rejects the call.
        if (!runtime.is_absolute())
            return fail("unknown path: the runtime directory is not set");
        return runtime;
    }
    if (name == "resource") {
        // "resource" answers the folder that holds the running executable.
        auto executable = own_executable();
        if (!executable)
            return fail("unknown path: " + executable.error());
        return executable->parent_path();
    }
    // The app_ folders append the context's identifier to the matching base: identifier "my.app"
    // with no XDG_CONFIG_HOME gives "$HOME/.config/my.app".
    if (name == "app_config")
        return base_directory("XDG_CONFIG_HOME", ".config") / app;
    if (name == "app_data" || name == "app_local_data")
        return base_directory("XDG_DATA_HOME", ".local/share") / app;
    if (name == "app_cache")
        return base_directory("XDG_CACHE_HOME", ".cache") / app;
    if (name == "app_log")
        return base_directory("XDG_STATE_HOME", ".local/state") / app / "logs";
    return fail("unknown base directory `" + name + "`");
}

Result<std::vector<std::string>> paths_arg(const Invoke& invoke) {
    auto it = invoke.args.find("paths");
    // A missing or non-array argument and a single non-string element give the same message, and
    // the whole list is rejected.
    if (it == invoke.args.end() || !it->is_array())
        return fail("invalid args `paths` for command `" + invoke.command +
                    "`: expected a list of strings");
    std::vector<std::string> paths;
    for (const auto& item : *it) {
        if (!item.is_string())
            return fail("invalid args `paths` for command `" + invoke.command +
                        "`: expected a list of strings");
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

// Lexical normalisation: "." and ".." folded, separators single; "" becomes ".".
std::string normalized(const fs::path& path) {
    // lexically_normal keeps a trailing separator, so "a/./b/../c/" becomes "a/c/". That separator
    // is dropped here unless the whole text is "/".
    auto text = path.lexically_normal().string();
    if (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text.empty() ? "." : text;
}

fs::path joined(const std::vector<std::string>& parts) {
    fs::path out;
    for (const auto& part : parts)
        out = out.empty() ? fs::path(part) : out / fs::path(part).relative_path();
    return out;
}

} // namespace

void serve_path(AppCore& core, Invoke& invoke, const std::string& action) {
    if (action == "resolve_directory") {
        auto name = invoke.string_arg("directory");
        auto below = invoke.optional_string_arg("path");
        // Both arguments are read before either is checked; when both fail, the directory's error
        // is the one reported.
        if (!name || !below) {
            invoke.responder.reject(!name ? name.error() : below.error());
            return;
        }
        auto directory = resolve_directory(core, *name);
        if (!directory) {
            invoke.responder.reject(directory.error());
            return;
        }
        // An absolute path would replace the directory in the join, so it is refused instead.
        if (*below && fs::path(**below).is_absolute()) {
            invoke.responder.reject("path `" + **below + "` must be relative to the directory");
            return;
        }
        // With XDG_CACHE_HOME unset, directory "cache" and path "thumbs/../x" give
        // "$HOME/.cache/x".
        invoke.responder.resolve(normalized(*below ? *directory / **below : *directory));
        return;
    }
    if (action == "resolve" || action == "join") {
        auto paths = paths_arg(invoke);
        if (!paths) {
            invoke.responder.reject(paths.error());
            return;
        }
        if (action == "join") {
            invoke.responder.resolve(normalized(joined(*paths)));
            return;
        }
        // As a shell's "cd" through each in turn, from the working directory.
        std::error_code error;
        fs::path out = fs::current_path(error);
        // Each absolute part restarts the path and each relative one is appended: from "/w", ["a",
        // "/b", "c"] gives "/b/c", unlike join.
        for (const auto& part : *paths)
            out = fs::path(part).is_absolute() ? fs::path(part) : out / part;
        invoke.responder.resolve(normalized(out));
        return;
    }
    auto path = invoke.string_arg("path");
    if (!path) {
        invoke.responder.reject(path.error());
        return;
    }
    // Later queries work on the normalised text, so "a/b/" has the parent "a" and the filename
    // "b".
    const fs::path p = normalized(*path);
    if (action == "normalize") {
        invoke.responder.resolve(normalized(*path));
    } else if (action == "dirname") {
        auto parent = p.parent_path();
        // A bare name has no parent path and answers ".", as "file.txt" does.
        invoke.responder.resolve(parent.empty() ? std::string(".") : parent.string());
    } else if (action == "extname") {
        // Only the last suffix counts and its dot is cut off: "x.tar.gz" answers "gz". Under
        // std::filesystem's rule a name like ".bashrc" has no extension and is rejected.
        auto extension = p.extension().string();
        if (extension.empty())
            invoke.responder.reject("path `" + *path + "` has no extension");
        else
            invoke.responder.resolve(extension.substr(1));
    } else if (action == "basename") {
        auto ext = invoke.optional_string_arg("ext");
        if (!ext) {
            invoke.responder.reject(ext.error());
            return;
        }
        auto name = p.filename().string();
        // The suffix is cut only when it is a proper tail: "file.txt" with ext ".txt" gives
        // "file", while ".txt" with ext ".txt" stays ".txt".
        if (*ext && !(*ext)->empty() && name.ends_with(**ext) && name.size() > (*ext)->size())
            name.resize(name.size() - (*ext)->size());
        invoke.responder.resolve(name);
    } else if (action == "is_absolute") {
        // Tested on the text as given, not on the normalised form.
        invoke.responder.resolve(fs::path(*path).is_absolute());
    } else {
        invoke.responder.reject(command_not_found_text(invoke.command));
    }
}

} // namespace framework::commands
