// The configuration store: the record, its file and where the file is looked for.
#pragma once

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

std::string default_app_name();
std::string default_home_url();
std::string default_theme();

// A default-made record holds the key defaults, like AppConfig::defaults().
struct AppSection {
    std::string name = default_app_name();
    std::string home_url = default_home_url();
    bool operator==(const AppSection&) const = default;
};

// Sizes are logical pixels; values are kept as read, without any range check.
struct WindowSection {
    double width = 1280.0;
    double height = 800.0;
    bool remember_size = true;
    bool operator==(const WindowSection&) const = default;
};

struct BehaviorSection {
    bool close_to_tray = true;
    bool single_instance = true; // kept only: one running copy is always enforced
    bool start_hidden = false;
    bool operator==(const BehaviorSection&) const = default;
};

struct ChromeSection {
    std::string theme = default_theme();
    bool show_tab_search = false; // kept only
    bool operator==(const ChromeSection&) const = default;
};

struct AppConfig {
    AppSection app;
    WindowSection window;
    BehaviorSection behavior;
    ChromeSection chrome;

    // The record of the key defaults, which the default file also holds.
    static AppConfig defaults();
    bool operator==(const AppConfig&) const = default;
};

// The smallest window the layout is drawn for: the chrome band over the smallest tab view.
inline constexpr double MIN_WINDOW_WIDTH = 100.0;
inline constexpr double MIN_WINDOW_HEIGHT = 187.0;

// The inner size window "main" opens at: a stored side that is no number or smaller than the
// smallest window takes its key default. The stored values themselves stay as read.
framework::LogicalSize opening_window_size(const WindowSection& window);

// The text of the default file written on first start.
const std::string& default_config_text();
inline constexpr std::string_view CONFIG_FILE_NAME = "config.toml";
inline constexpr std::string_view DATA_FOLDER_NAME = "Nuvra Desktop";

// Far beyond any real file; a text over either bound is rejected before the TOML reader sees it.
inline constexpr std::size_t MAX_CONFIG_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_CONFIG_NESTING = 128;

// A complete record or the reader's error text; never a partial record.
framework::Result<AppConfig> parse_config(std::string_view text);
// Fails only for a string that is not UTF-8, which TOML cannot carry.
framework::Result<std::string> config_to_toml(const AppConfig& config);

// Where config.toml is looked for, in order: beside the executable, then the data folder.
struct ConfigPaths {
    std::optional<std::filesystem::path> beside_executable;
    // The only place the default file is ever written.
    std::optional<std::filesystem::path> data_folder_file;

    std::vector<std::filesystem::path> candidates() const;
};

// $XDG_CONFIG_HOME when it is absolute, else <home>/.config, home being $HOME or, when that
// is unset or empty, the user database's entry (asked only then).
std::optional<std::filesystem::path>
user_config_dir(const char* xdg_config_home, const char* home,
                const std::function<std::optional<std::string>()>& user_database_home);

ConfigPaths config_paths_for(const std::optional<std::filesystem::path>& executable,
                             const std::optional<std::filesystem::path>& user_config_dir);
// From the environment, the user database and /proc/self/exe, afresh at every call.
ConfigPaths config_paths();

// Never fails: the first usable candidate, else the defaults (writing the default file
// into the data folder when it does not exist yet).
AppConfig load_config_from(const ConfigPaths& paths);
// At start: removes the temporary files left beside the candidates, then loads.
AppConfig load_config();

// Temporary files that a rewrite killed half-way leaves beside a candidate.
void remove_stale_temporary_files(const ConfigPaths& paths);

// Rewrites the window size into the first existing candidate, when that file is usable and
// its remember_size is on. The file is replaced atomically; every failure is silent.
void save_window_geometry(const ConfigPaths& paths, double width, double height);
void save_window_geometry(double width, double height);

// The name of the operating system this executable is built for, as the chrome page's styles
// know it.
inline constexpr std::string_view PLATFORM = "linux";

// What the chrome page reads through get_app_config.
struct AppConfigSnapshot {
    std::string name;
    std::string home_url;
    std::string theme;
    std::string platform;

    static AppConfigSnapshot from(const AppConfig& config);
    // Keys in the order the page expects: name, home_url, theme, platform.
    framework::Json to_json() const;
    bool operator==(const AppConfigSnapshot&) const = default;
};

} // namespace config
