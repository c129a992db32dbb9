// The GTK runtime's factory: the one place the executable joins GTK to the framework.
#pragma once

#include "framework/runtime.hpp"

#include <memory>

namespace framework::gtk {

// The GTK 3 / WebKitGTK runtime. Call on the main thread; it becomes the UI thread.
std::unique_ptr<Runtime> make_runtime();

} // namespace framework::gtk
