#pragma once

#include "framework/context.hpp"
#include "framework/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace framework::updater {

// This build's key in a manifest's "platforms": operating system, hyphen, processor.
inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";

// A release manifest, narrowed to one platform.
struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// Reads a manifest's JSON text; fails when it is unreadable or names nothing for `platform`.
Result<ReleaseManifest> read_manifest(std::string_view json_text,
                                      std::string_view platform = PLATFORM_KEY);

} // namespace framework::updater
