#pragma once

#include "framework/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace framework::updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public-key file: an untrusted-comment line, then base64("Ed" || key id || key).
Result<PublicKey> read_public_key(std::string_view file_text);

// Verifies a signature file (legacy "Ed" or prehashed "ED") over `data`, and its trusted
// comment; the answer is the authenticated trusted comment.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                           std::span<const std::uint8_t> data);

// Standard base64 with padding, nothing else allowed.
Result<std::string> decode_base64(std::string_view text);

// A key id as minisign prints it: the little-endian 64-bit value in upper-case hex.
std::string key_id_text(std::span<const std::uint8_t, 8> key_id);

} // namespace framework::updater::minisign
