// Long-lived threads of the application, started and named by the framework.
#pragma once

#include "framework/result.hpp"

#include <functional>
#include <string_view>

namespace framework {

// Runs `body` on a detached thread that lives as long as the process. The system shows the
// first 15 bytes of `name`.
Result<void> spawn_named_thread(std::string_view name, std::function<void()> body);

} // namespace framework
