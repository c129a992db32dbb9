// The application's extensions, in registration order: initialised as the application is built,
// serving their "<name>:" commands, adding their page scripts, told when the application ends.
#pragma once

#include "framework/app.hpp"

#include <memory>
#include <string>
#include <vector>

namespace framework {

class Plugins {
  public:
    explicit Plugins(std::vector<std::unique_ptr<Plugin>> plugins) : plugins_(std::move(plugins)) {}

    // In registration order; the first failure stops and names its extension.
    Result<void> initialize(const AppHandle& app, const Context& context);
    // Every extension's page scripts, in registration order.
    std::vector<std::string> page_scripts() const;
    // Whether the extension named `group` served the command.
    bool serve(const std::string& group, const AppHandle& app, Invoke& invoke);
    void on_ready(const AppHandle& app);
    void on_exit(const AppHandle& app);

    // The registered extension of that type, if any.
    template <class T> T* find() const {
        for (const auto& plugin : plugins_)
            if (auto* found = dynamic_cast<T*>(plugin.get()))
                return found;
        return nullptr;
    }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

} // namespace framework
