// Start-up, setup and the lifecycle handlers of the shell.
#pragma once

#include "framework/app.hpp"

#include <string>
#include <vector>

namespace nuvra_shell_lib {

// Starts the shell and runs the event loop; the process ends from inside it.
void run(framework::RuntimeFactory make_runtime);

// Builds the application context on a thread with a deep stack; aborts start-up on failure.
framework::Context build_context();

framework::Result<void> setup_app(const framework::AppHandle& app);

void handle_main_window_event(const framework::Window& window, const framework::WindowEvent& event);
void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event);
void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args,
                        std::string working_directory);

} // namespace nuvra_shell_lib
