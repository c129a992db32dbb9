// The GTK runtime's factory: the one place the executable joins GTK to the framework.
#pragma once

#include "framework/result.hpp"
#include "framework/runtime.hpp"

#include <memory>

namespace framework::gtk {

// The GTK 3 / WebKitGTK runtime. Call on the main thread; it becomes the UI thread. Fails when
// GTK cannot be initialised (no display to open).
Result<std::unique_ptr<Runtime>> make_runtime();

} // namespace framework::gtk
