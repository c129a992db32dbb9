// The application context's lookups.
#include "framework/context.hpp"

namespace framework {

std::optional<Json> Context::plugin_config(std::string_view name) const {
    const auto found = plugins.find(std::string(name));
    if (found == plugins.end())
        return std::nullopt;
    return found->second;
}

} // namespace framework
