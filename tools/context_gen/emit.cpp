// Writes the generated context source: constants, asset table, access table, run::inner.
#include "emit.hpp"

#include <cstdio>
#include <sstream>

namespace context_gen {

namespace {

bool is_plain(unsigned char c) {
    // '?' is escaped so that no digraph or trigraph can form.
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?';
}

std::string octal(unsigned char c) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    return escaped;
}

std::string as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Settings and names stay on one line however long they are; a NUL inside needs the length.
std::string text(std::string_view value) {
    const auto literal = cpp_literal(value, "", std::string::npos);
    if (value.find('\0') == std::string_view::npos)
        return literal;
    return "std::string(" + literal + ", " + std::to_string(value.size()) + ")";
}

std::string json_expression(const framework::Json& value) {
    using Json = framework::Json;
    switch (value.type()) {
    case Json::value_t::object: {
        if (value.empty())
            return "framework::Json::object()";
        std::string out = "framework::Json::object({";
        for (auto it = value.begin(); it != value.end(); ++it)
            out += (it == value.begin() ? "{" : ", {") + text(it.key()) + ", " +
                   json_expression(it.value()) + "}";
        return out + "})";
    }
    case Json::value_t::array: {
        if (value.empty())
            return "framework::Json::array()";
        std::string out = "framework::Json::array({";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i == 0 ? "" : ", ") + json_expression(value[i]);
        return out + "})";
    }
    case Json::value_t::string:
        return "framework::Json(std::string(" + text(value.get_ref<const std::string&>()) + "))";
    case Json::value_t::boolean:
        return value.get<bool>() ? "framework::Json(true)" : "framework::Json(false)";
    case Json::value_t::number_integer:
        return "framework::Json(std::int64_t{" + std::to_string(value.get<std::int64_t>()) + "})";
    case Json::value_t::number_unsigned:
        return "framework::Json(std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) +
               "u})";
    case Json::value_t::number_float: {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", value.get<double>());
        return std::string("framework::Json(") + number + ")";
    }
    default:
        return "framework::Json(nullptr)";
    }
}

std::string optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : "std::nullopt";
}

std::string string_list(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + text(values[i]);
    return out + "}";
}

bool same_source(const framework::GrantSource& a, const framework::GrantSource& b) {
    return a.remote_url == b.remote_url && a.windows == b.windows && a.webviews == b.webviews;
}

std::string json_list(const std::vector<framework::Json>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + json_expression(values[i]);
    return out + "}";
}

// The catalogue and the access table; the grant contexts are written once and shared.
void emit_authority(std::ostream& out, const ContextData& data) {
    out << "    std::vector<framework::PermissionManifest> catalogue;\n";
    for (const auto& manifest : data.catalogue) {
        out << "    catalogue.push_back({" << text(manifest.name) << ", {\n";
        for (const auto& permission : manifest.permissions)
            out << "        {" << text(permission.identifier) << ", "
                << string_list(permission.allow) << ", " << string_list(permission.deny) << ", "
                << json_list(permission.scope_allow) << "},\n";
        out << "    }, " << string_list(manifest.default_set) << "});\n";
    }

    std::vector<framework::GrantSource> contexts;
    const auto context_name = [&](const framework::GrantSource& source) {
        for (std::size_t i = 0; i < contexts.size(); ++i)
            if (same_source(contexts[i], source))
                return "GRANT_" + std::to_string(i);
        contexts.push_back(source);
        return "GRANT_" + std::to_string(contexts.size() - 1);
    };
    std::ostringstream commands;
    for (const auto* list : {&data.access.allowed, &data.access.denied}) {
        const char* member = list == &data.access.allowed ? "allowed" : "denied";
        commands << "    access." << member << " = {\n";
        for (const auto& [command, sources] : *list) {
            commands << "        {" << text(command) << ", {";
            for (std::size_t i = 0; i < sources.size(); ++i)
                commands << (i == 0 ? "" : ", ") << context_name(sources[i]);
            commands << "}},\n";
        }
        commands << "    };\n";
    }
    out << "    framework::AccessTableSource access;\n";
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const auto& source = contexts[i];
        out << "    const framework::GrantSource GRANT_" << i << "{"
            << optional_text(source.remote_url) << ", " << string_list(source.windows) << ", "
            << string_list(source.webviews) << "};\n";
    }
    out << commands.str();
    for (const auto& [manifest, scope] : data.access.global_scopes)
        out << "    access.global_scopes.push_back({" << text(manifest) << ", {"
            << json_list(scope.allow) << ", " << json_list(scope.deny) << "}});\n";
    out << "    access.own_command_permissions = " << std::boolalpha
        << data.access.own_command_permissions << ";\n"
        << "    auto authority = framework::Authority::create(std::move(catalogue), access);\n"
        << "    if (!authority)\n"
        << "        throw std::runtime_error(authority.error());\n"
        << "    context.authority = std::move(*authority);\n";
}

} // namespace

std::string cpp_literal(std::string_view bytes, std::string_view indent, std::size_t line_width) {
    if (bytes.empty())
        return "\"\"";
    std::string out;
    std::size_t line_length = 0;
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::string escaped = is_plain(c) ? std::string(1, static_cast<char>(c)) : octal(c);
        if (line_length + escaped.size() > line_width) {
            out += "\"\n";
            out += indent;
            out += '"';
            line_length = 0;
        }
        out += escaped;
        line_length += escaped.size();
    }
    out += '"';
    return out;
}

std::string emit_context_source(const ContextData& data, const std::string& entry_namespace) {
    const auto& config = data.config;
    std::ostringstream out;
    out << "// Generated by context_gen from the build configuration and the front-end folder.\n"
           "// Do not edit.\n"
           "#include \"framework/context.hpp\"\n\n"
           "#include <cstdint>\n#include <optional>\n#include <span>\n#include "
           "<stdexcept>\n#include <string>\n"
           "#include <vector>\n\n"
           "namespace {\n\n";

    // Arrays carry the literal's trailing NUL; the spans below leave it out.
    for (std::size_t i = 0; i < data.assets.assets.size(); ++i) {
        const auto& asset = data.assets.assets[i];
        out << "// " << asset.key << ": " << asset.plain_size << " bytes, " << asset.brotli.size()
            << " stored\n"
            << "const unsigned char ASSET_" << i << "[] =\n    "
            << cpp_literal(as_chars(asset.brotli)) << ";\n\n";
    }
    out << "// Default window icon: " << data.window_icon.width << "x" << data.window_icon.height
        << " RGBA\n"
        << "const unsigned char WINDOW_ICON[] =\n    "
        << cpp_literal(as_chars(data.window_icon.rgba)) << ";\n\n"
        << "} // namespace\n\n";

    const auto& security = config.security;
    const auto& package = config.package_info;
    const auto semver = [](const framework::SemVer& v) {
        return "framework::SemVer{" + std::to_string(v.major) + "u, " + std::to_string(v.minor) +
               "u, " + std::to_string(v.patch) + "u, " + text(v.pre_release) + ", " +
               text(v.build) + "}";
    };

    out << "namespace " << entry_namespace << " {\n\n"
        << "framework::Context inner() {\n"
        << "    framework::Context context;\n"
        << "    context.product_name = " << text(config.product_name) << ";\n"
        << "    context.version = " << text(config.version) << ";\n"
        << "    context.identifier = " << text(config.identifier) << ";\n"
        << "    context.dev_url = " << text(config.dev_url) << ";\n"
        << "    context.frontend_dist = " << text(config.frontend_dist) << ";\n"
        << "    context.security.csp = " << optional_text(security.csp) << ";\n"
        << "    context.security.dev_csp = " << optional_text(security.dev_csp) << ";\n"
        << "    context.security.freeze_prototype = " << std::boolalpha << security.freeze_prototype
        << ";\n"
        << "    context.security.with_global_api = " << security.with_global_api << ";\n"
        << "    context.security.isolation = " << security.isolation << ";\n"
        << "    context.security.capabilities = " << string_list(security.capabilities) << ";\n"
        << "    context.icons = " << string_list(config.icons) << ";\n";
    for (const auto& [name, settings] : config.plugins.items())
        out << "    context.plugins.emplace(" << text(name) << ",\n        "
            << json_expression(settings) << ");\n";
    out << "    context.package_info.name = " << text(package.name) << ";\n"
        << "    context.package_info.version = " << semver(package.version) << ";\n"
        << "    context.package_info.authors = " << text(package.authors) << ";\n"
        << "    context.package_info.description = " << text(package.description) << ";\n"
        << "    context.package_info.crate_name = " << text(package.crate_name) << ";\n"
        << "    context.default_window_icon.width = " << data.window_icon.width << ";\n"
        << "    context.default_window_icon.height = " << data.window_icon.height << ";\n"
        << "    context.default_window_icon.rgba.assign(WINDOW_ICON, WINDOW_ICON + "
        << data.window_icon.rgba.size() << ");\n"
        << "    framework::EmbeddedAssets::Table table;\n";
    for (std::size_t i = 0; i < data.assets.assets.size(); ++i)
        out << "    table.emplace(" << text(data.assets.assets[i].key)
            << ", std::span<const std::uint8_t>(ASSET_" << i << ", "
            << data.assets.assets[i].brotli.size() << "));\n";
    out << "    std::vector<std::string> script_digests = "
        << string_list(data.assets.script_digests) << ";\n"
        << "    context.assets = framework::EmbeddedAssets(std::move(table), "
           "std::move(script_digests));\n";
    emit_authority(out, data);
    out << "    return context;\n"
        << "}\n\n"
        << "} // namespace " << entry_namespace << "\n";
    return out.str();
}

} // namespace context_gen
