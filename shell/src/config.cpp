// The configuration store: config.toml read, written back and created with its defaults.
#include "config.hpp"

#include "config_keys.hpp"
#include "config_writer.hpp"

#include "framework/support/file_system.hpp"
#include "framework/support/utf8.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>

namespace config {

namespace {

#ifndef NUVRA_DEFAULT_HOME_URL
#error "NUVRA_DEFAULT_HOME_URL must be set by the build"
#endif

// Given by the build; the #error above stops the build when it is missing.
constexpr std::string_view HOME_URL = NUVRA_DEFAULT_HOME_URL;

// ---------------------------------------------------------------------------------------------
// Reading

std::string position(const toml::source_position& at) {
    return " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")";
}

// Names a node's type for error text; none and any kind not listed give "nothing".
std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table:
        return "table";
    case toml::node_type::array:
        return "array";
    case toml::node_type::string:
        return "string";
    case toml::node_type::integer:
        return "integer";
    case toml::node_type::floating_point:
        return "float";
    case toml::node_type::boolean:
        return "boolean";
    case toml::node_type::date:
        return "date";
    case toml::node_type::time:
        return "time";
    case toml::node_type::date_time:
        return "date-time";
    case toml::node_type::none:
        break;
    }
    return "nothing";
}

std::unexpected<std::string> wrong_type(std::string_view where, std::string_view expected,
                                        const toml::node& node) {
    return framework::fail(std::string(where) + ": expected " + std::string(expected) + ", found " +
                           std::string(type_name(node)) + position(node.source().begin));
}

// Writes through the field's target pointer into the record. String and boolean fields need
// exactly that TOML type. Anything else is read as a double*, which takes a float or an integer:
// 1280 becomes 1280.0.
framework::Result<void> read_value(const toml::node& node, const Field& field,
                                   std::string_view section) {
    const std::string where = std::string(section) + "." + std::string(field.key);
    if (auto* text = std::get_if<std::string*>(&field.target)) {
        if (auto* value = node.as_string()) {
            **text = value->get();
            return {};
        }
        return wrong_type(where, "a string", node);
    }
    if (auto* flag = std::get_if<bool*>(&field.target)) {
        if (auto* value = node.as_boolean()) {
            **flag = value->get();
            return {};
        }
        return wrong_type(where, "a boolean", node);
    }
    auto* size = std::get<double*>(field.target);
    if (auto* value = node.as_floating_point()) {
        *size = value->get();
        return {};
    }
    if (auto* value = node.as_integer()) {
        *size = static_cast<double>(value->get());
        return {};
    }
    return wrong_type(where, "a number", node);
}

framework::Result<void> read_section(const toml::table& root, const Section& section) {
    const std::string_view name = section.name;
    // A section absent from the file keeps every default.
    const toml::node* node = root.get(name);
    if (node == nullptr)
        return {};
    const auto& fields = section.fields;
    if (auto* table = node->as_table()) {
        // Keys the layout does not know are ignored; known keys missing from the table keep their
        // values.
        for (const auto& field : fields) {
            if (const toml::node* value = table->get(field.key)) {
                if (auto read = read_value(*value, field, name); !read)
                    return read;
            }
        }
        return {};
    }
    // The array form assigns fields by position. For example, window = [1024, 768] sets width and
    // height; extra elements are ignored, and fewer elements leave the rest as they were.
    if (auto* array = node->as_array()) {
        const auto count = std::min(array->size(), fields.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (auto read = read_value(*array->get(i), fields[i], name); !read)
                return read;
        }
        return {};
    }
    // A date or time in place of a section is accepted and leaves the defaults.
    if (node->is_date() || node->is_time() || node->is_date_time())
        return {};
    return wrong_type(name, "a table", *node);
}

// ---------------------------------------------------------------------------------------------
// Bounds

// The deepest nesting of the text: dotted key segments under their table header plus arrays and
// inline tables. One pass that knows just enough TOML to skip strings and comments; the reader
// recurses once per level, so a hostile file must be turned away before it sees the text.
std::size_t nesting_depth(std::string_view text) {
    // One entry per unclosed bracket or brace, with the depth of the values inside it.
    struct Open {
        char kind; // '[' or '{'
        std::size_t depth;
    };
    std::vector<Open> open;
    std::size_t deepest = 0;
    std::size_t table_depth = 0; // segments of the latest [header]
    // Dotted parts of the key being read: a.b.c counts 3.
    std::size_t key_segments = 1;
    std::size_t value_depth = 0; // depth of the value being read
    bool in_key = true;
    bool in_header = false;
    auto key_base = [&] {
        // The depth a key is counted from: the innermost open bracket's depth, 0 inside a header,
        // or else the latest header's depth.
        return open.empty() ? (in_header ? 0 : table_depth) : open.back().depth;
    };
    auto reach = [&](std::size_t depth) { deepest = std::max(deepest, depth); };
    auto starts = [&](std::size_t at, std::string_view what) {
        return text.substr(at, what.size()) == what;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A comment runs to the end of its line; the newline itself is handled on the next pass.
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '"' || c == '\'') {
            // Basic strings skip escape pairs, so \" does not close them. A single-line string
            // stops at its quote or at a newline, and a multi-line string stops at its triple.
            const bool basic = c == '"';
            const std::string_view triple = basic ? "\"\"\"" : "'''";
            const bool multi_line = starts(i, triple);
            i += multi_line ? 3 : 1;
            while (i < text.size()) {
                if (basic && text[i] == '\\') {
                    // An escape at the very end may push i past the text; the while test then ends
                    // the scan.
                    i += 2;
                } else if (multi_line ? starts(i, triple) : (text[i] == c || text[i] == '\n')) {
                    // A closing run of up to five quotes ends the string at its last three.
                    if (multi_line)
                        while (starts(i + 1, triple))
                            ++i;
                    // i is left on the last closing quote, so the for loop's ++i steps past the
                    // string.
                    i += multi_line ? 2 : 0;
                    break;
                } else {
                    ++i;
                }
            }
        } else if (c == '\n') {
            // Inside an open array or inline table a newline ends no key, so multi-line arrays
            // keep their depth.
            if (open.empty()) {
                in_key = true;
                in_header = false;
                key_segments = 1;
            }
        } else if (in_key || in_header) {
            if (c == '.') {
                // Example: top-level a.b.c = 1 reaches 2, then 3, and the = then sets value_depth
                // to 0 + 3.
                reach(key_base() + ++key_segments);
            } else if (c == '[' && open.empty()) {
                in_header = true;
                in_key = false;
                key_segments = 1;
            } else if (c == ']' && in_header) {
                // Example: [a.b] sets table_depth to 2, so a later x.y = 1 under it reaches 2 + 2
                // = 4.
                table_depth = key_segments;
                reach(table_depth);
                in_header = false;
            } else if (c == '=' && in_key) {
                in_key = false;
                value_depth = key_base() + key_segments;
                reach(value_depth);
            }
        } else if (c == '[' || c == '{') {
            // Example: a = [[1]] starts at value_depth 1; the two brackets push depths 2 and 3, so
            // deepest is 3.
            open.push_back({c, value_depth + 1});
            reach(value_depth + 1);
            value_depth = open.back().depth;
            // An inline table starts a fresh key inside it.
            if (c == '{') {
                in_key = true;
                key_segments = 1;
            }
        } else if (c == ']' || c == '}') {
            if (!open.empty())
                open.pop_back();
            // A closer with nothing open is tolerated and simply resets the depth to 0.
            value_depth = open.empty() ? 0 : open.back().depth;
        } else if (c == ',' && !open.empty() && open.back().kind == '{') {
            in_key = true;
            key_segments = 1;
        }
    }
    return deepest;
}

// ---------------------------------------------------------------------------------------------
// Files

namespace fs = std::filesystem;

// The configuration of one candidate, or nothing when it cannot be read or parsed. Only a
// regular file counts: a folder, a FIFO or a device is no configuration.
std::optional<AppConfig> read_config_file(const fs::path& path) {
    // The size cap and the UTF-8 check come before parsing; any failure gives nothing, and the
    // caller moves on to the next candidate.
    auto text = framework::read_regular_file(path, MAX_CONFIG_BYTES);
    if (!text || !framework::is_valid_utf8(*text))
        return std::nullopt;
    auto parsed = parse_config(*text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

} // namespace

std::string default_app_name() {
    return "Nuvra - ERP";
}
std::string default_home_url() {
    return std::string(HOME_URL);
}
std::string default_theme() {
    return "light";
}

framework::LogicalSize opening_window_size(const WindowSection& window) {
    const WindowSection defaults;
    auto usable = [](double side, double minimum, double fallback) {
        // NaN and infinity fail isfinite. Example: a width of 50 is under 100, so the window opens
        // at the default 1280.
        return std::isfinite(side) && side >= minimum ? side : fallback;
    };
    return {usable(window.width, MIN_WINDOW_WIDTH, defaults.width),
            usable(window.height, MIN_WINDOW_HEIGHT, defaults.height)};
}

AppConfig AppConfig::defaults() {
    return AppConfig{};
}

const std::string& default_config_text() {
    // The defaults are plain UTF-8, so writing them cannot fail.
    static const std::string text = write_config(AppConfig::defaults(), Form::DefaultFile).value();
    return text;
}

framework::Result<AppConfig> parse_config(std::string_view text) {
    // The cheap bounds run before the TOML reader sees the text.
    if (text.size() > MAX_CONFIG_BYTES)
        return framework::fail("the file is larger than 1 MiB");
    if (nesting_depth(text) > MAX_CONFIG_NESTING)
        return framework::fail("keys or values nested deeper than " +
                               std::to_string(MAX_CONFIG_NESTING) + " levels");
    toml::table root;
    try {
        // Parse errors arrive as toml::parse_error and become error text with their position.
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return framework::fail(std::string(error.description()) + position(error.source().begin));
    }
    AppConfig config;
    // layout(config) points its fields into this local record. The first failing section returns
    // at once and the record is dropped, which is why a partial record is never returned.
    for (const auto& section : layout(config)) {
        if (auto read = read_section(root, section); !read)
            return std::unexpected(read.error());
    }
    return config;
}

framework::Result<std::string> config_to_toml(const AppConfig& config) {
    return write_config(config, Form::Saved);
}

std::vector<fs::path> ConfigPaths::candidates() const {
    // The order sets precedence: the file beside the executable wins over the data folder's.
    std::vector<fs::path> list;
    if (beside_executable)
        list.push_back(*beside_executable);
    if (data_folder_file)
        list.push_back(*data_folder_file);
    return list;
}

std::optional<fs::path>
user_config_dir(const char* xdg_config_home, const char* home,
                const std::function<std::optional<std::string>()>& user_database_home) {
    return framework::xdg_base_folder(xdg_config_home, ".config", [&] {
        return framework::home_folder(home, user_database_home);
    });
}

ConfigPaths config_paths_for(const std::optional<fs::path>& executable,
                             const std::optional<fs::path>& user_config_dir) {
    ConfigPaths paths;
    // A bare file name has no parent path, and then there is no candidate beside the executable.
    if (executable && executable->has_parent_path())
        paths.beside_executable = executable->parent_path() / CONFIG_FILE_NAME;
    if (user_config_dir)
        paths.data_folder_file = *user_config_dir / DATA_FOLDER_NAME / CONFIG_FILE_NAME;
    return paths;
}

ConfigPaths config_paths() {
    auto executable = framework::own_executable();
    // The executable's path is narrowed to a std::optional path before being passed on.
    return config_paths_for(executable ? std::optional<fs::path>(*executable) : std::nullopt,
                            framework::environment_xdg_folder("XDG_CONFIG_HOME", ".config"));
}

namespace {

struct LoadedConfig {
    AppConfig config;
    // The file that reads as this configuration: the candidate it came from, or the default
    // file just written; none when nothing was read or written.
    std::optional<fs::path> source;
};

LoadedConfig load_config_with_source(const ConfigPaths& paths) {
    // The first candidate that reads and parses wins; unreadable or invalid ones are skipped
    // without a word.
    for (const auto& candidate : paths.candidates()) {
        if (auto config = read_config_file(candidate))
            return {std::move(*config), candidate};
    }
    if (paths.data_folder_file) {
        const fs::path& file = *paths.data_folder_file;
        std::error_code ignored;
        // The error is ignored: if the folder cannot be made, the exclusive create fails and the
        // defaults return with no source.
        fs::create_directories(file.parent_path(), ignored);
        // A file that exists stays as it is, even when it could not be used.
        if (!framework::path_exists(file) &&
            framework::create_file_exclusively(file, default_config_text()))
            return {AppConfig::defaults(), file}; // what the new file reads as
    }
    return {AppConfig::defaults(), std::nullopt};
}

} // namespace

AppConfig load_config_from(const ConfigPaths& paths) {
    return load_config_with_source(paths).config;
}

void remove_stale_temporary_files(const ConfigPaths& paths) {
    for (const auto& candidate : paths.candidates())
        framework::remove_stale_temporary_files(candidate);
}

AppConfig load_config() {
    const auto paths = config_paths();
    // Only this process writes these, and it has just started: whatever is left is from a
    // run that was killed mid-write.
    remove_stale_temporary_files(paths);
    return load_config_from(paths);
}

void save_window_geometry(const ConfigPaths& paths, double width, double height) {
    // Re-read from disk, not taken from the running state, so remember_size and any other values
    // are as the file says now.
    auto [config, source] = load_config_with_source(paths);
    if (!config.window.remember_size)
        return;
    config.window.width = width;
    config.window.height = height;

    std::optional<fs::path> target;
    // The target is the first existing candidate, even when it could not be read.
    for (const auto& candidate : paths.candidates()) {
        if (framework::path_exists(candidate)) {
            target = candidate;
            break;
        }
    }
    if (!target)
        target = paths.data_folder_file;
    if (!target)
        return;
    // Never replace a file from which no configuration was read. Candidates are read in
    // order, so an existing target was usable exactly when it is the one read just now.
    if (target != source && framework::path_exists(*target))
        return;

    std::error_code ignored;
    fs::create_directories(target->parent_path(), ignored);
    // Fails only for a string that is not UTF-8; nothing is written then.
    auto text = config_to_toml(config);
    if (!text)
        return;
    (void)framework::replace_file(*target, *text);
}

void save_window_geometry(double width, double height) {
    save_window_geometry(config_paths(), width, height);
}

AppConfigSnapshot AppConfigSnapshot::from(const AppConfig& config) {
    // This takes the theme as loaded; get_app_config replaces it with the current one.
    return {config.app.name, config.app.home_url, config.chrome.theme, std::string(PLATFORM)};
}

framework::Json AppConfigSnapshot::to_json() const {
    framework::Json json = framework::Json::object();
    json["name"] = name;
    json["home_url"] = home_url;
    json["theme"] = theme;
    json["platform"] = platform;
    return json;
}

} // namespace config
