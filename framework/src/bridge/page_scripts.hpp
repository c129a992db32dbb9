// The scripts the framework adds to every web view, embedded at build time from the .js files
// beside the code each pairs with: bridge/bridge.js, commands/drag_region.js,
// extensions/opener/link_opener.js.
#pragma once

#include <string_view>

namespace framework::page_scripts {
extern const std::string_view bridge_js;
extern const std::string_view link_opener_js;
extern const std::string_view drag_region_js;
} // namespace framework::page_scripts
