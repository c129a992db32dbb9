// Reads the build step's command line.
#include "options.hpp"

#include <string_view>

namespace context_gen {

namespace {

// Flags whose value fills the placeholder of the same name in the build configuration.
constexpr std::pair<std::string_view, std::string_view> SETTING_FLAGS[] = {
    {"--identifier", "identifier"},
    {"--dev-url", "dev_url"},
    {"--update-endpoint", "update_endpoint"},
    {"--update-pubkey", "update_pubkey"},
};

// Accepts lowercase ASCII letters, digits and underscores in any position, so "2x" passes; an
// empty name is rejected.
bool is_setting_name(std::string_view name) {
    if (name.empty())
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The first character must be a letter or underscore and later ones may also be digits: "run2"
// passes, "2run" and "a::b" fail; keywords are not checked.
bool is_cpp_namespace(std::string_view name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!(letter || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

framework::Result<Options> parse_options(int argc, char** argv) {
    Options options;
    // Every flag takes exactly one value, so i advances by two per flag; a final flag with no
    // value fails here even if it is unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return framework::fail("missing value after " + std::string(flag));
        // The value is consumed before the flag is recognised, so an unknown flag still swallows
        // its value.
        const std::string value = argv[++i];

        // A repeated flag keeps its last value.
        if (flag == "--config") {
            options.config = value;
        } else if (flag == "--output") {
            options.output = value;
        } else if (flag == "--dist") {
            options.dist = value;
        } else if (flag == "--permissions") {
            options.permissions = value;
        } else if (flag == "--capabilities") {
            options.capabilities = value;
        } else if (flag == "--namespace") {
            if (!is_cpp_namespace(value))
                return framework::fail("--namespace needs a C++ identifier, not \"" + value + "\"");
            options.entry_namespace = value;
        } else if (flag == "--host") {
            // Splits at the first '=', so "a=b=c" sets a to "b=c"; an empty value is allowed,
            // while "=x" fails because the name is empty.
            const auto equals = value.find('=');
            const auto name = value.substr(0, equals);
            if (equals == std::string::npos || !is_setting_name(name))
                return framework::fail("--host needs NAME=VALUE with a lowercase name, not \"" +
                                       value + "\"");
            // A --host name may coincide with a dedicated setting flag such as identifier;
            // whichever appears later on the command line wins.
            options.settings[name] = value.substr(equals + 1);
        } else {
            // Each table entry is compared; a match stores the value under its placeholder name.
            bool known = false;
            for (const auto& [setting_flag, name] : SETTING_FLAGS) {
                if (flag == setting_flag) {
                    options.settings[std::string(name)] = value;
                    known = true;
                }
            }
            if (!known)
                return framework::fail("unknown option " + std::string(flag));
        }
    }
    // Only these three inputs are mandatory; dist, capabilities and the namespace fall back to
    // defaults.
    if (options.config.empty())
        return framework::fail("--config is required");
    if (options.output.empty())
        return framework::fail("--output is required");
    if (options.permissions.empty())
        return framework::fail("--permissions is required");
    return options;
}

} // namespace context_gen
