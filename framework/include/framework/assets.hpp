// The front-end build compiled into the executable, and how the app origin serves it.
#pragma once

#include "framework/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One file of the front end as the local app origin serves it.
struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

// The front-end build, compiled in: path ("/index.html") -> Brotli stream.
class EmbeddedAssets {
  public:
    using Table = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

    EmbeddedAssets() = default;
    EmbeddedAssets(Table table, std::vector<std::string> script_digests)
        : table_(std::move(table)), script_digests_(std::move(script_digests)) {}

    // Resolves a request path with the single-page fallbacks and decodes it.
    std::optional<Asset> resolve(std::string_view request_path) const;

    // Decodes exactly one key; nothing when the key is absent or its stream is corrupt.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    const Table& table() const { return table_; }
    const std::vector<std::string>& script_digests() const { return script_digests_; }
    // Inline-script digests per page; empty in this application.
    const std::map<std::string, std::vector<std::string>>& page_digests() const {
        return page_digests_;
    }

  private:
    Table table_;
    std::vector<std::string> script_digests_;
    std::map<std::string, std::vector<std::string>> page_digests_;
};

// Content type of a path by its extension ("text/html", "text/javascript", ...).
std::string mime_type_for_path(std::string_view path);

// Decodes one Brotli stream; nothing when the stream is not valid.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

} // namespace framework
