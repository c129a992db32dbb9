// The application's extensions.
#include "app/plugins.hpp"

namespace framework {

Result<void> Plugins::initialize(const AppHandle& app, const Context& context) {
    for (auto& plugin : plugins_) {
        // An extension with no config entry gets a null pointer. A found config lives only through
        // this call, so the pointer must not be kept.
        auto config = context.plugin_config(plugin->name());
        auto initialized = plugin->initialize(app, config ? &*config : nullptr);
        if (!initialized)
            return fail("failed to initialize plugin `" + plugin->name() +
                        "`: " + initialized.error());
    }
    return {};
}

std::vector<std::string> Plugins::page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : plugins_)
        for (auto& script : plugin->page_scripts())
            scripts.push_back(std::move(script));
    return scripts;
}

bool Plugins::serve(const std::string& group, const AppHandle& app, Invoke& invoke) {
    for (auto& plugin : plugins_)
        if (plugin->name() == group && plugin->handle(app, invoke))
            return true;
    return false;
}

void Plugins::on_ready(const AppHandle& app) {
    for (auto& plugin : plugins_)
        plugin->on_ready(app);
}

void Plugins::on_exit(const AppHandle& app) {
    for (auto& plugin : plugins_)
        plugin->on_exit(app);
}

} // namespace framework
