// Writing the generated context source.
#pragma once

#include "asset_table.hpp"
#include "build_config.hpp"

#include "framework/acl.hpp"

#include <string>

namespace context_gen {

// Everything the generated source holds.
struct ContextData {
    BuildConfig config;
    framework::Image window_icon;
    PackedAssets assets;
    std::vector<framework::PermissionManifest> catalogue;
    framework::AccessTableSource access;
};

// Writes the C++ source that defines `<entry_namespace>::inner()`.
std::string emit_context_source(const ContextData& data, const std::string& entry_namespace);

inline constexpr std::size_t LITERAL_LINE_WIDTH = 96;

// A C++ string literal holding exactly `bytes`, split into adjacent literals of at most
// `line_width` characters on lines that begin with `indent`.
std::string cpp_literal(std::string_view bytes, std::string_view indent = "    ",
                        std::size_t line_width = LITERAL_LINE_WIDTH);

} // namespace context_gen
