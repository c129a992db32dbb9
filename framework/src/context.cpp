/*
 * Looks up one plugin's configuration by name; a name with no entry gives nullopt.
 */
#include "framework/context.hpp"

namespace framework {

std::optional<Json> Context::plugin_config(std::string_view name) const {
    auto it = plugins.find(std::string(name));
    if (it == plugins.end())
        return std::nullopt;
    return it->second;
}

} // namespace framework
