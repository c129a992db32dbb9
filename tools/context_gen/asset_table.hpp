// Packing the front-end folder into the asset table.
#pragma once

#include "framework/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace context_gen {

// One file of the front-end folder, ready to be compiled in.
struct PackedAsset {
    std::string key; // "/" + path relative to the folder, "/" separated
    std::size_t plain_size = 0;
    std::vector<std::uint8_t> brotli;
};

struct PackedAssets {
    std::vector<PackedAsset> assets;         // sorted by key
    std::vector<std::string> script_digests; // in key order, one per ".js" file
};

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string script_digest(const std::vector<std::uint8_t>& bytes);

framework::Result<std::vector<std::uint8_t>>
brotli_compress(const std::vector<std::uint8_t>& bytes);

// Packs every regular file under `dist`; fails when the folder or its index.html is missing.
framework::Result<PackedAssets> pack_front_end(const std::filesystem::path& dist);

} // namespace context_gen
