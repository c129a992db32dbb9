// The keys of config.toml: one table, in the file's order, that drives reading, writing and
// the default file.
#pragma once

#include "config.hpp"

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace config {

// A key of a section and the member of the record it fills.
struct Field {
    std::string_view key;
    std::variant<std::string*, bool*, double*> target;
    // Written above the key in the default file only.
    std::string_view default_file_comment = {};
};

struct Section {
    std::string_view name;
    std::vector<Field> fields; // in the order the section's array form fills them
};

// The file's sections and keys in their written order, pointing into `config`.
inline std::array<Section, 4> layout(AppConfig& config) {
    return {{
        {"app", {{"name", &config.app.name}, {"home_url", &config.app.home_url}}},
        {"window",
         {{"width", &config.window.width},
          {"height", &config.window.height},
          {"remember_size", &config.window.remember_size}}},
        {"behavior",
         {{"close_to_tray", &config.behavior.close_to_tray},
          {"single_instance", &config.behavior.single_instance},
          {"start_hidden", &config.behavior.start_hidden}}},
        {"chrome",
         {{"theme", &config.chrome.theme,
           "# Tema inicial do shell antes do CRM carregar (light | dark)"},
          {"show_tab_search", &config.chrome.show_tab_search}}},
    }};
}

} // namespace config
