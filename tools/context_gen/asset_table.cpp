// Packs the front-end folder: Brotli streams, sizes and script digests.
#include "asset_table.hpp"

#include "framework/support/file_system.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>

namespace context_gen {

using framework::fail;
using framework::Result;

namespace {

// Copies the file's text into a byte vector; on failure the message names only the path, and
// pack_front_end passes it on unchanged.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    auto content = framework::read_regular_file(path);
    if (!content)
        return fail("cannot read " + path.string());
    return std::vector<std::uint8_t>(content->begin(), content->end());
}

} // namespace

// Hashes the bytes with SHA-256 and base64-encodes the 32-byte digest in the padded original
// alphabet, quoted as a Content-Security-Policy hash source.
std::string script_digest(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so sodium_bin2base64 leaves a C string
    // that std::string can take directly.
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                           sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest,
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded) + "'";
}

// Sizes the buffer to Brotli's worst-case bound so the one-shot call cannot run out of room, then
// shrinks it to the length the encoder writes back through `size`.
Result<std::vector<std::uint8_t>> brotli_compress(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), bytes.data(), &size, out.data()))
        return fail("Brotli compression failed");
    out.resize(size);
    return out;
}

Result<PackedAssets> pack_front_end(const std::filesystem::path& dist) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(dist, error))
        return fail("front-end folder " + dist.string() +
                    " does not exist; build the chrome page first (npm run build in ui/)");
    if (!fs::is_regular_file(dist / "index.html", error))
        return fail("front-end folder " + dist.string() + " has no index.html");

    std::vector<std::pair<std::string, fs::path>> files;
    fs::recursive_directory_iterator walk(dist, error);
    // increment(error) reports listing errors in `error` instead of throwing; the loop stops at
    // the first one, and the check below turns it into a failure.
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        if (!walk->is_regular_file(error))
            continue;
        // The key uses '/' on every platform, e.g. dist/assets/app.js becomes "/assets/app.js".
        const auto relative = walk->path().lexically_relative(dist).generic_string();
        files.emplace_back("/" + relative, walk->path());
    }
    if (error)
        return fail("cannot list front-end folder " + dist.string() + ": " + error.message());
    // Sorting the pairs orders files by key, so both assets and script_digests come out in the
    // same order on every run.
    std::ranges::sort(files);

    PackedAssets packed;
    for (const auto& [key, path] : files) {
        auto bytes = read_file(path);
        if (!bytes)
            return fail(bytes.error());
        // Only ".js" keys get a digest, so "/index.html" adds none and the digest list can be
        // shorter than the asset list.
        if (key.ends_with(".js"))
            packed.script_digests.push_back(script_digest(*bytes));
        auto stream = brotli_compress(*bytes);
        if (!stream)
            return fail(stream.error() + " for " + path.string());
        // plain_size is the uncompressed length, kept beside the Brotli stream.
        packed.assets.push_back({key, bytes->size(), std::move(*stream)});
    }
    return packed;
}

} // namespace context_gen
