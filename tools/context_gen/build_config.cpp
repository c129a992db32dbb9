// Reads and checks app.json, filling its placeholders from the build settings.
#include "build_config.hpp"

#include "framework/support/file_system.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace context_gen {

using framework::fail;
using framework::Json;
using framework::Result;

namespace {

// Only lowercase letters, digits and '_' make a name, so "@Name@" is not a placeholder and stays
// as text.
bool is_placeholder_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

Result<std::string> fill_text(const std::string& text, const Settings& settings) {
    std::string filled;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto open = text.find('@', position);
        if (open == std::string::npos)
            break;
        auto close = open + 1;
        while (close < text.size() && is_placeholder_char(text[close]))
            ++close;
        // Not a placeholder: no name characters follow, the text ends, or another character stops
        // the name. "a@@b" thus stays "a@@b".
        if (close == open + 1 || close >= text.size() || text[close] != '@') {
            filled.append(text, position, open + 1 - position);
            position = open + 1;
            continue;
        }
        const auto name = text.substr(open + 1, close - open - 1);
        const auto setting = settings.find(name);
        if (setting == settings.end())
            return fail("build setting \"" + name + "\" is not given (placeholder @" + name + "@)");
        filled.append(text, position, open - position);
        filled += setting->second;
        position = close + 1;
    }
    if (position < text.size())
        filled.append(text, position);
    return filled;
}

Result<std::string> text_at(const Json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return fail(where + "\"" + key + "\" must be a string");
    return found->get<std::string>();
}

// An absent key gives the fallback, but a present one must be a string; null fails.
Result<std::string> optional_text_at(const Json& object, const char* key, const std::string& where,
                                     std::string fallback) {
    if (!object.contains(key))
        return fallback;
    return text_at(object, key, where);
}

// Absent and null both give an empty optional; any other non-string fails.
Result<std::optional<std::string>> nullable_text_at(const Json& object, const char* key,
                                                    const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return fail(where + "\"" + key + "\" must be a string or null");
    return std::optional<std::string>(found->get<std::string>());
}

// A missing flag counts as false.
Result<bool> flag_at(const Json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end())
        return false;
    if (!found->is_boolean())
        return fail(where + "\"" + key + "\" must be true or false");
    return found->get<bool>();
}

// One non-string item fails the whole list; a missing key gives an empty list.
Result<std::vector<std::string>> texts_at(const Json& object, const char* key,
                                          const std::string& where) {
    std::vector<std::string> texts;
    const auto found = object.find(key);
    if (found == object.end())
        return texts;
    if (!found->is_array())
        return fail(where + "\"" + key + "\" must be a list of strings");
    for (const auto& item : *found) {
        if (!item.is_string())
            return fail(where + "\"" + key + "\" must be a list of strings");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Returns a shared empty object when the key is missing or not an object, so callers can look
// inside without checks; it is static because a reference to it is returned.
const Json& section(const Json& document, const char* key) {
    static const Json EMPTY = Json::object();
    const auto found = document.find(key);
    return found != document.end() && found->is_object() ? *found : EMPTY;
}

// Runs before any lookup because section() would treat a mistyped section as empty and its fields
// would then be reported as missing.
Result<void> check_sections(const Json& document) {
    for (const char* key : {"build", "app", "bundle", "package", "plugins"})
        if (document.contains(key) && !document.at(key).is_object())
            return fail(std::string("\"") + key + "\" must be an object");
    const auto& app = section(document, "app");
    if (app.contains("security") && !app.at("security").is_object())
        return fail("\"app.security\" must be an object");
    return {};
}

// Moves a value into `target`, or keeps the first failure in `error`.
template <class T> void take(Result<T> result, T& target, std::string& error) {
    // Only the first failure is kept, so every field is still read but one message comes back.
    if (result)
        target = std::move(*result);
    else if (error.empty())
        error = std::move(result.error());
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

} // namespace

// Replaces placeholders in every string value at any depth of arrays and objects, but not in
// object keys. It stops at the first failure, leaving earlier strings already replaced.
Result<void> fill_placeholders(Json& document, const Settings& settings) {
    if (document.is_string()) {
        auto filled = fill_text(document.get_ref<const std::string&>(), settings);
        if (!filled)
            return fail(filled.error());
        document = std::move(*filled);
        return {};
    }
    if (document.is_structured()) {
        for (auto& item : document)
            if (auto filled = fill_placeholders(item, settings); !filled)
                return filled;
    }
    return {};
}

Result<void> check_dev_url(std::string_view url) {
    const auto invalid = [url](const std::string& why) {
        return fail("development-server URL \"" + std::string(url) + "\" " + why);
    };
    std::string_view rest = url;
    if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else
        return invalid("must start with http:// or https://");

    // Without a '/', find gives npos and min turns it into the length, so all of `rest` is the
    // authority and the path is empty.
    const auto path_start = std::min(rest.find('/'), rest.size());
    const std::string_view authority = rest.substr(0, path_start);
    const std::string_view path = rest.substr(path_start);

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto bracket = authority.find(']');
        if (bracket == std::string_view::npos)
            return invalid("has an unclosed IPv6 address");
        host = authority.substr(0, bracket + 1);
        const auto after = authority.substr(bracket + 1);
        if (!after.empty() && !after.starts_with(':'))
            return invalid("has text after its IPv6 address");
        if (!after.empty())
            port = after.substr(1);
        // Between the brackets only the characters are checked: hex digits, ':' and '.'; "[::1]"
        // passes and "[]" fails.
        const auto inner = host.substr(1, host.size() - 2);
        if (inner.empty() || !std::ranges::all_of(inner, [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return invalid("has an invalid IPv6 address");
    } else {
        // The first colon splits host from port; "a:1:2" gives port "1:2", which fails the parse
        // below.
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
        if (host.empty() || !std::ranges::all_of(host, is_host_char))
            return invalid("needs a host name of letters, digits, '-' and '.'");
    }
    // Rejects "host:" with nothing after the colon; bracketed authorities are left to the branch
    // above.
    if (authority.find(':') != std::string_view::npos && !authority.starts_with('[') &&
        port.empty())
        return invalid("has an empty port");
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check makes the whole port numeric ("80a" fails at 'a'); from_chars rejects a
        // sign and overflow, and 0 and values above 65535 are refused.
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return invalid("has an invalid port");
    }
    // Bytes are compared unsigned, so space and controls (up to 0x20) fail while non-ASCII bytes
    // pass.
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\')
            return invalid("has a space, a control character or a backslash in its path");
    return {};
}

Result<void> check_identifier(std::string_view identifier) {
    if (identifier.empty())
        return fail("the application identifier is empty");
    std::size_t label_start = 0;
    // Running to i == size closes the last label too, so "com.example.app" passes while ".app",
    // "com..app" and "app." fail on an empty label.
    for (std::size_t i = 0; i <= identifier.size(); ++i) {
        if (i == identifier.size() || identifier[i] == '.') {
            if (i == label_start)
                return fail("application identifier \"" + std::string(identifier) +
                            "\" has an empty label");
            label_start = i + 1;
            continue;
        }
        const char c = identifier[i];
        if (!(is_host_char(c)))
            return fail("application identifier \"" + std::string(identifier) +
                        "\" may hold only letters, digits, '-' and '.'");
    }
    return {};
}

Result<BuildConfig> read_build_config(const std::filesystem::path& path, const Settings& settings) {
    const std::string where = path.string() + ": ";
    auto text = framework::read_regular_file(path);
    if (!text)
        return fail(where + "cannot be read");
    // Parsing without exceptions yields a discarded value on bad JSON, which the check below
    // reports.
    Json document = Json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return fail(where + "is not a JSON object");
    if (auto checked = check_sections(document); !checked)
        return fail(where + checked.error());
    // Placeholders are filled before any field is read, so any string value, such as "version",
    // may come from the build settings.
    if (auto filled = fill_placeholders(document, settings); !filled)
        return fail(where + filled.error());

    BuildConfig config;
    std::string error;
    take(text_at(document, "productName", where), config.product_name, error);
    take(text_at(document, "version", where), config.version, error);
    take(text_at(document, "identifier", where), config.identifier, error);

    const auto& build = section(document, "build");
    take(text_at(build, "frontendDist", where + "build: "), config.frontend_dist, error);
    take(text_at(build, "devUrl", where + "build: "), config.dev_url, error);

    const auto& security = section(section(document, "app"), "security");
    const std::string in_security = where + "app.security: ";
    take(nullable_text_at(security, "csp", in_security), config.security.csp, error);
    take(nullable_text_at(security, "devCsp", in_security), config.security.dev_csp, error);
    take(flag_at(security, "freezePrototype", in_security), config.security.freeze_prototype,
         error);
    take(flag_at(security, "withGlobalApi", in_security), config.security.with_global_api, error);
    take(flag_at(security, "isolation", in_security), config.security.isolation, error);
    take(texts_at(security, "capabilities", in_security), config.security.capabilities, error);

    take(texts_at(section(document, "bundle"), "icon", where + "bundle: "), config.icons, error);

    const auto& package = section(document, "package");
    const std::string in_package = where + "package: ";
    auto& info = config.package_info;
    // The fallback is product_name, read above, so that line must stay first; if productName
    // failed, the fallback is empty but the earlier error is reported.
    take(optional_text_at(package, "name", in_package, config.product_name), info.name, error);
    take(optional_text_at(package, "authors", in_package, ""), info.authors, error);
    take(optional_text_at(package, "description", in_package, ""), info.description, error);
    take(optional_text_at(package, "crateName", in_package, ""), info.crate_name, error);
    if (!error.empty())
        return fail(error);

    // Value checks run only after every field has its type, so a type error is reported before an
    // empty name or a bad version.
    if (config.product_name.empty())
        return fail(where + "\"productName\" is empty");
    auto semver = framework::SemVer::parse(config.version);
    if (!semver)
        return fail(where + semver.error());
    config.semver = *semver;
    info.version = *semver;
    if (auto checked = check_identifier(config.identifier); !checked)
        return fail(where + checked.error());
    if (auto checked = check_dev_url(config.dev_url); !checked)
        return fail(where + checked.error());

    // Plugins are copied as raw JSON with placeholders filled; an absent section gives an empty
    // object.
    config.plugins = section(document, "plugins");
    return config;
}

} // namespace context_gen
