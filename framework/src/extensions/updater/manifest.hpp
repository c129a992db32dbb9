#pragma once

#include "framework/context.hpp"
#include "framework/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace framework::updater {

// This build's key in a manifest's "platforms": operating system, hyphen, the processor the
// build is for.
#if defined(__x86_64__)
inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view PLATFORM_KEY = "linux-aarch64";
#elif defined(__i386__)
inline constexpr std::string_view PLATFORM_KEY = "linux-i686";
#elif defined(__arm__)
inline constexpr std::string_view PLATFORM_KEY = "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view PLATFORM_KEY = "linux-riscv64";
#else
#error "no update platform key for this processor"
#endif

// A manifest is a few kilobytes; anything past these bounds is refused before a tree is built,
// so that neither its size, its depth nor its number of keys can cost more than that.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_MANIFEST_NESTING = 32; // arrays and objects, the top one included
inline constexpr std::size_t MAX_MANIFEST_KEYS = 1000;  // object members, all objects together
inline constexpr std::string_view MANIFEST_TOO_LARGE = "the release manifest is larger than 1 MiB";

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
