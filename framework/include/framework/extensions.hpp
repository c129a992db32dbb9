// The framework's extensions: URL opener, single instance, process, updater.
#pragma once

#include "framework/app.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework::extensions {

// URL opener ("opener:"): opens links with the desktop's default handler.
std::unique_ptr<Plugin> url_opener();

// Called on a worker thread with the second launch's arguments and working directory.
using SecondInstanceCallback = std::function<void(
    const AppHandle& app, std::vector<std::string> args, std::string working_directory)>;
// Single-instance guard: hands a second launch over to the running copy.
std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback);

// Updater ("updater:"), configured from the context's "updater" settings.
std::unique_ptr<Plugin> updater();

// Process ("process:"): exit and restart.
std::unique_ptr<Plugin> process();

} // namespace framework::extensions
