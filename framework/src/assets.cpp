/*
 * Serves embedded files from a table of Brotli-compressed blobs. resolve turns a request path into
 * candidate keys and tries them in order. get looks each key up and decompresses its blob, and the
 * MIME type comes from whichever key matched.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

namespace framework {

// All input is offered at once, and output is drained in 64 KiB chunks while the decoder asks for
// more room. Truncated input ends as NEEDS_MORE_INPUT, and an empty stream ends the same way; both
// give nothing.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult result;
    do {
        std::uint8_t buffer[65536];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    auto it = table_.find(key);
    if (it == table_.end())
        return std::nullopt;
    return brotli_decode(it->second);
}

// Only the suffix is checked, and case matters, so "PAGE.HTML" is served as
// application/octet-stream.
std::string mime_type_for_path(std::string_view path) {
    auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<Asset> EmbeddedAssets::resolve(std::string_view request_path) const {
    std::string path(request_path);
    // Leading slashes are stripped, so "" and "///" both become index.html. For example, "docs"
    // tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html". Any unknown path
    // therefore gets the index page, typed text/html.
    while (path.starts_with('/'))
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    for (const auto& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                            std::string("/index.html")}) {
        if (auto bytes = get(key))
            return Asset{std::move(*bytes), mime_type_for_path(key)};
    }
    return std::nullopt;
}

} // namespace framework
