// Embedded assets: path fallbacks, decoding, content types, and the real build's table.
#include "framework/assets.hpp"
#include "framework/context.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {
// Built from the fixture folder by the build step; the generated-assets test compares it with that
// folder.
framework::Context inner();
} // namespace fixture

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string text_of(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Compresses at quality 5 into a buffer of the largest possible size, then trims to the real size.
// A failed compression is reported through EXPECT.
Bytes compress(const Bytes& plain) {
    Bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      plain.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// Gives a source expression of the form 'sha256-<base64>'. The 32-byte digest encodes to 44 base64
// characters, so the whole string is 8+44+1 = 53 long. The encoded buffer counts the terminating
// NUL, which std::string stops at.
std::string sha256_digest(const Bytes& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char encoded[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest,
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded) + "'";
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hand-made table: the resolver's precedence shows when several candidates exist.
class ResolverTest : public ::testing::Test {
  protected:
    // The stream is pushed into a deque because push_back on a deque keeps earlier elements in
    // place, so spans already in the table stay valid.
    void add(const std::string& key, const Bytes& stream) {
        streams_.push_back(stream);
        table_.emplace(key, std::span<const std::uint8_t>(streams_.back()));
    }
    void add_text(const std::string& key, std::string_view text) {
        add(key, compress(bytes_of(text)));
    }
    // Builds a fresh EmbeddedAssets from table_ on each call, so changes made to table_ later in a
    // test show in later calls.
    framework::EmbeddedAssets assets() const { return framework::EmbeddedAssets(table_, {}); }

    // The keys are chosen so that candidates collide: "/guide.html" against "/guide/index.html",
    // and "/data" against "/data.html". broken.js is a stream cut in half, and broken-page.html is
    // not Brotli at all.
    void SetUp() override {
        add_text("/index.html", "<!doctype html>index");
        add_text("/assets/app.js", "console.log(1)");
        add_text("/assets/site.css", "body{}");
        add_text("/logo.svg", "<svg/>");
        add_text("/about.html", "about page");
        add_text("/guide.html", "guide page");
        add_text("/guide/index.html", "guide folder");
        add_text("/manual/index.html", "manual folder");
        add_text("/data", "raw data");
        add_text("/data.html", "data page");
        Bytes broken = compress(bytes_of("never served"));
        broken.resize(broken.size() / 2);
        add("/broken.js", broken);
        add("/broken-page.html", bytes_of("not brotli at all"));
    }

    std::deque<Bytes> streams_; // the table's spans point into these
    framework::EmbeddedAssets::Table table_;
};

TEST_F(ResolverTest, ResolvesWithFallbacksAndContentTypes) {
    struct Case {
        std::string_view request;
        std::string_view body;
        std::string_view mime;
    };
    // Candidates are tried in order: the exact key, then path + ".html", then path +
    // "/index.html", and at last "/index.html". For example, "/broken-page" tries
    // "/broken-page.html", which does not decode, and so it gets the index.
    const Case cases[] = {
        {"", "<!doctype html>index", "text/html"},
        {"/", "<!doctype html>index", "text/html"},
        {"/index.html", "<!doctype html>index", "text/html"},
        {"/assets/app.js", "console.log(1)", "text/javascript"},
        {"/assets/site.css", "body{}", "text/css"},
        {"/logo.svg", "<svg/>", "image/svg+xml"},
        {"/about", "about page", "text/html"},             // path + ".html"
        {"about", "about page", "text/html"},              // no leading "/"
        {"/manual", "manual folder", "text/html"},         // path + "/index.html"
        {"/guide", "guide page", "text/html"},             // ".html" comes before "/index.html"
        {"/data", "raw data", "application/octet-stream"}, // the exact key comes first
        {"/no/such/route", "<!doctype html>index", "text/html"}, // single-page fallback
        {"/assets/missing.js", "<!doctype html>index", "text/html"},
        {"/broken.js", "<!doctype html>index", "text/html"}, // corrupt counts as missing
        {"/broken-page", "<!doctype html>index", "text/html"},
    };
    const auto table = assets();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("request \"") + std::string(c.request) + "\"");
        const auto asset = table.resolve(c.request);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(text_of(asset->bytes), c.body);
        EXPECT_EQ(asset->mime_type, c.mime);
    }
}

// get() decodes one key as given, with no fallbacks. Once the index itself is corrupt, "/" and
// unknown routes resolve to nothing, while "/about" still finds "/about.html".
TEST_F(ResolverTest, CorruptStreamIsMissingAndNothingResolvesWithoutIndex) {
    const auto table = assets();
    EXPECT_FALSE(table.get("/broken.js").has_value());
    EXPECT_FALSE(table.get("/broken-page.html").has_value());
    EXPECT_FALSE(table.get("/about").has_value()); // get() takes exactly one key
    EXPECT_EQ(text_of(*table.get("/about.html")), "about page");

    // The old entry is erased first so that the corrupt stream is the one stored under
    // "/index.html".
    table_.erase("/index.html");
    add("/index.html", bytes_of("corrupt"));
    EXPECT_FALSE(assets().resolve("/no/such/route").has_value());
    EXPECT_FALSE(assets().resolve("/").has_value());
    EXPECT_TRUE(assets().resolve("/about").has_value());
}

// 1 MiB of bytes that vary with the index is round-tripped. A stream missing its last byte, a
// stream with one byte too many and empty input must each fail. A compressed empty input decodes
// to empty.
TEST(BrotliDecode, RoundTripsLargeInputAndRejectsDamagedStreams) {
    Bytes large(1 << 20);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto stream = compress(large);
    EXPECT_EQ(framework::brotli_decode(stream), large);

    Bytes truncated(stream.begin(), stream.end() - 1);
    Bytes trailing = stream;
    trailing.push_back(0);
    EXPECT_FALSE(framework::brotli_decode(truncated).has_value());
    EXPECT_FALSE(framework::brotli_decode(trailing).has_value());
    EXPECT_FALSE(framework::brotli_decode(Bytes{}).has_value());

    EXPECT_EQ(framework::brotli_decode(compress(Bytes{})), Bytes{});
}

// The type comes from the extension of the last path segment, ignoring case. "/folder.js/README"
// has none, and ".gz" and ".map" are not known, so all three get application/octet-stream.
TEST(MimeType, ByExtension) {
    struct Case {
        std::string_view path;
        std::string_view mime;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-zcCbHDsw.js", "text/javascript"},
        {"/assets/index-B3AX-cYU.css", "text/css"},
        {"/vite.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/manifest.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/PAGE.HTML", "text/html"},
        {"/README", "application/octet-stream"},
        {"/folder.js/README", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/index.html.map", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framework::mime_type_for_path(c.path), c.mime) << c.path;
}

// The build step's table against the folder it was made from.
TEST(GeneratedAssets, FixtureTableHoldsEveryFileByteForByte) {
    namespace fs = std::filesystem;
    const fs::path dist = NUVRA_FIXTURE_DIST;
    std::vector<std::string> expected_keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file())
            expected_keys.push_back("/" + entry.path().lexically_relative(dist).generic_string());
    std::ranges::sort(expected_keys);

    const auto context = fixture::inner();
    std::vector<std::string> keys;
    for (const auto& [key, stream] : context.assets.table())
        keys.push_back(key);
    ASSERT_EQ(keys, expected_keys);

    std::vector<std::string> expected_digests;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        const auto plain = read_file(dist / key.substr(1));
        const auto served = context.assets.resolve(key);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->bytes, plain);
        EXPECT_EQ(served->mime_type, framework::mime_type_for_path(key));
        // Digests are taken only for ".js" keys, in key order. The fixture holds two scripts, and
        // no page digests are expected.
        if (key.ends_with(".js"))
            expected_digests.push_back(sha256_digest(plain));
    }
    EXPECT_EQ(expected_digests.size(), 2u);
    EXPECT_EQ(context.assets.script_digests(), expected_digests);
    EXPECT_TRUE(context.assets.page_digests().empty());
}

// The same promises on the application's own front end, whatever its build produced.
TEST(GeneratedAssets, ApplicationTableServesIndexAndDigestsEveryScript) {
    const auto context = run::inner();
    const auto& assets = context.assets;
    const auto index = assets.get("/index.html");
    ASSERT_TRUE(index.has_value());
    // The empty request, "/" and an unknown route must all be served the exact bytes of the index,
    // as HTML.
    for (const auto* request : {"", "/", "/no/such/route"}) {
        const auto served = assets.resolve(request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->bytes, *index) << request;
        EXPECT_EQ(served->mime_type, "text/html");
    }

    std::vector<std::string> digests;
    for (const auto& [key, stream] : assets.table()) {
        const auto plain = assets.get(key);
        ASSERT_TRUE(plain.has_value()) << key << " does not decode";
        if (key.ends_with(".js")) {
            EXPECT_EQ(assets.resolve(key)->mime_type, "text/javascript");
            digests.push_back(sha256_digest(*plain));
        }
    }
    EXPECT_FALSE(digests.empty());
    EXPECT_EQ(assets.script_digests(), digests);
    for (const auto& digest : assets.script_digests())
        EXPECT_EQ(digest.size(), 53u);
}

} // namespace
