// Serving the compiled-in front end: path fallbacks, Brotli decoding, content types.
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace framework {

namespace {

// Lets std::unique_ptr free the Brotli decoder on every return path.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string lowercase_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name. So "v1.2/readme" has no extension,
    // while "a/B.HTML" gives "html".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension(path.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

// Decodes the whole stream, draining output 16 KiB at a time. It returns nullopt when the decoder
// cannot be made, when the input is truncated or corrupt, or when input remains after the stream
// ends.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::array<std::uint8_t, 16384> chunk;
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Whatever the decoder wrote this round is kept before the result is checked, including
        // the last partial chunk.
        out.insert(out.end(), chunk.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the table entry is not what was stored.
            if (available_in != 0)
                return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

std::string mime_type_for_path(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"html", "text/html"},        {"js", "text/javascript"}, {"css", "text/css"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},      {"ico", "image/x-icon"},
        {"json", "application/json"}, {"woff2", "font/woff2"},
    };
    // The type is chosen by the lowercased extension alone. Unknown or missing extensions fall
    // back to application/octet-stream.
    const auto extension = lowercase_extension(path);
    for (const auto& [known, type] : TYPES)
        if (extension == known)
            return std::string(type);
    return "application/octet-stream";
}

// Missing keys and entries that fail to decode both yield nullopt.
std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    const auto found = table_.find(key);
    if (found == table_.end())
        return std::nullopt;
    return brotli_decode(found->second);
}

std::optional<Asset> EmbeddedAssets::resolve(std::string_view request_path) const {
    std::string_view path = request_path;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    // An empty request, or "/", serves the index page.
    if (path.empty())
        path = "index.html";

    const std::string base = "/" + std::string(path);
    // Keys are tried in order, so "/about" tries "/about", "/about.html", "/about/index.html" and
    // finally "/index.html". Any unmatched path, or one whose entry fails to decode, thus falls
    // through to the index page, typed by the key actually found.
    const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (auto bytes = get(key))
            return Asset{std::move(*bytes), mime_type_for_path(key)};
    }
    return std::nullopt;
}

} // namespace framework
