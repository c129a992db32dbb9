// The build configuration read from app.json.
#pragma once

#include "framework/context.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace context_gen {

// The build configuration with every placeholder filled and every value checked.
struct BuildConfig {
    std::string product_name;
    std::string version;
    framework::SemVer semver;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    framework::SecuritySettings security;
    std::vector<std::string> icons;
    framework::PackageInfo package_info;
    framework::Json plugins = framework::Json::object();
};

using Settings = std::map<std::string, std::string, std::less<>>;

// Replaces every "@name@" in the string values of `document`; a name without a setting fails.
framework::Result<void> fill_placeholders(framework::Json& document, const Settings& settings);

framework::Result<BuildConfig> read_build_config(const std::filesystem::path& path,
                                                 const Settings& settings);

// An http or https URL with a host, an optional port and an optional absolute path.
framework::Result<void> check_dev_url(std::string_view url);

// A reverse-DNS name: dot-separated labels of letters, digits and hyphens.
framework::Result<void> check_identifier(std::string_view identifier);

} // namespace context_gen
