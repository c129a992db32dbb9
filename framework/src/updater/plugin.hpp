#pragma once

#include "framework/app.hpp"

#include <memory>

namespace framework::updater {

// The "updater" extension: its settings, its page commands and its installs.
std::unique_ptr<Plugin> make_plugin();

} // namespace framework::updater
