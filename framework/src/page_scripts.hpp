#pragma once

#include <string_view>

// The scripts the framework adds to every web view (generated from framework/page/).
namespace framework::page_scripts {
extern const std::string_view bridge_js;
extern const std::string_view link_opener_js;
extern const std::string_view drag_region_js;
} // namespace framework::page_scripts
