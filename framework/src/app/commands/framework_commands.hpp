// The framework's own page commands beyond events: application, paths, windows, web views,
// resources, and the groups this build does not support (images, menus, tray).
#pragma once

#include "app/app_core.hpp"

#include <string>

namespace framework::commands {

// Answers a call of one of these groups; false when the group is none of them.
bool serve(AppCore& core, Invoke& invoke, const std::string& group, const std::string& action);

void serve_app(AppCore& core, Invoke& invoke, const std::string& action);
void serve_path(AppCore& core, Invoke& invoke, const std::string& action);
void serve_window(AppCore& core, Invoke& invoke, const std::string& action);
void serve_webview(AppCore& core, Invoke& invoke, const std::string& action);

// Answers with the result or rejects with its error.
template <class T> void answer(Invoke& invoke, const Result<T>& result) {
    if (!result)
        invoke.responder.reject(result.error());
    else if constexpr (std::is_void_v<T>)
        invoke.responder.resolve(nullptr);
    else
        invoke.responder.resolve(Json(*result));
}

} // namespace framework::commands
