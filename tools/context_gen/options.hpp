// The build step's command line.
#pragma once

#include "framework/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace context_gen {

// What one run of the build step is told on its command line.
struct Options {
    std::filesystem::path config;
    std::filesystem::path output;
    std::optional<std::filesystem::path> dist; // default: the configuration's front-end folder
    std::filesystem::path permissions;         // the framework's permission catalogue
    std::optional<std::filesystem::path> capabilities; // default: "capabilities" beside it
    std::string entry_namespace = "run";
    // Build settings by placeholder name: "identifier", "dev_url", "update_endpoint",
    // "update_pubkey" and every --host name=value.
    std::map<std::string, std::string, std::less<>> settings;
};

framework::Result<Options> parse_options(int argc, char** argv);

inline constexpr const char* USAGE =
    "usage: context_gen --config APP_JSON --output FILE.cpp --permissions DIR [--dist DIR]\n"
    "                   [--capabilities DIR]\n"
    "                   [--identifier ID] [--dev-url URL] [--update-endpoint URL]\n"
    "                   [--update-pubkey BASE64] [--host NAME=VALUE]... [--namespace NS]\n";

} // namespace context_gen
