// The updater extension's parts: manifest reader, update decision, minisign verifier, installer.
#include "extensions/updater/install.hpp"
#include "extensions/updater/manifest.hpp"
#include "extensions/updater/minisign.hpp"

#include "app/app_core.hpp"
#include "framework/context.hpp"
#include "framework/extensions.hpp"
#include "framework/updater.hpp"
#include "mock/mock_runtime.hpp"
#include "updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using framework::SemVer;
using namespace framework::updater;
template <class T> using Result = framework::Result<T>;

// Wraps the text's bytes in a span without copying, so the span borrows the text's storage and is
// valid only while that text lives. Callers here pass strings that outlive the call they feed.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- release manifest ----

struct ManifestCase {
    const char* name;
    const char* json;
    // When this is set, the case must read and yield this version, the url and the signature "s".
    // When it is null, the read must fail with an error that contains `error`.
    const char* version; // nullptr: the read fails
    const char* url = "";
    // A piece of the expected error message, matched with find rather than compared whole. It is
    // checked only for cases whose version is null.
    const char* error = "";
};

// Each case runs through read_manifest. The platform cases are written for the key linux-x86_64,
// so the chosen url is that entry's, not the darwin one. A failure case passes when its error text
// contains the case's piece. The cases cover the JSON shape, the version's type and form, the
// platforms object, and the types of the entries and of notes.
TEST(ReleaseManifest, ReadsVersionAndThisPlatformsEntry) {
    const ManifestCase cases[] = {
        {"platform entry",
         R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{
             "darwin-aarch64":{"url":"https://d/mac.tar.gz","signature":"m"},
             "linux-x86_64":{"url":"https://d/linux.tar.gz","signature":"s"}}})",
         "0.2.0", "https://d/linux.tar.gz"},
        {"top-level url", R"({"version":"1.0.0","url":"https://d/all.tar.gz","signature":"s"})",
         "1.0.0", "https://d/all.tar.gz"},
        {"leading v characters dropped",
         R"({"version":"vv0.3.0-rc.1+b7","url":"https://d/x","signature":"s"})", "0.3.0-rc.1+b7",
         "https://d/x"},
        {"null notes", R"({"version":"0.2.0","notes":null,"url":"https://d/x","signature":"s"})",
         "0.2.0", "https://d/x"},
        {"not JSON", "<html>not json</html>", nullptr, "", "not valid JSON"},
        {"empty body", "", nullptr, "", "not valid JSON"},
        {"an array", "[]", nullptr, "", "not a JSON object"},
        {"no version", R"({"url":"https://d/x","signature":"s"})", nullptr, "", "\"version\""},
        {"version not text", R"({"version":2,"url":"https://d/x","signature":"s"})", nullptr, "",
         "\"version\""},
        {"version not semantic", R"({"version":"1.2","url":"https://d/x","signature":"s"})",
         nullptr, "", "version is unusable"},
        {"no entry for this platform",
         R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         nullptr, "", "no entry for the platform linux-x86_64"},
        {"platforms not an object", R"({"version":"0.2.0","platforms":[]})", nullptr, "",
         "\"platforms\" is not an object"},
        {"entry without signature",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", nullptr, "",
         "\"signature\" for the platform linux-x86_64"},
        {"top level without url", R"({"version":"0.2.0","signature":"s"})", nullptr, "", "\"url\""},
        {"notes not text", R"({"version":"0.2.0","notes":5,"url":"u","signature":"s"})", nullptr,
         "", "\"notes\" is not text"},
    };
    for (const auto& c : cases) {
        auto manifest = read_manifest(c.json);
        if (c.version) {
            ASSERT_TRUE(manifest.has_value()) << c.name << ": " << manifest.error();
            EXPECT_EQ(manifest->version.to_string(), c.version) << c.name;
            EXPECT_EQ(manifest->url, c.url) << c.name;
            // Every reading case gives "s" as the signature for the chosen entry. In the platform
            // case this also shows that the darwin entry's "m" was not taken.
            EXPECT_EQ(manifest->signature, "s") << c.name;
        } else {
            ASSERT_FALSE(manifest.has_value()) << c.name;
            EXPECT_NE(manifest.error().find(c.error), std::string::npos)
                << c.name << ": " << manifest.error();
        }
    }
}

// This traces the ordering that decides an update. Equal versions, with or without a leading v or
// build metadata (0.1.2+build.9), are not newer. A prerelease of the running version (0.1.2-rc.1)
// ranks below it. A prerelease of a higher version (0.1.3-alpha) ranks above it. Parts compare as
// numbers, so 0.1.10 > 0.1.2, although a text comparison would order them the other way.
TEST(ReleaseManifest, AnUpdateIsOnlyAGreaterVersion) {
    const auto running = SemVer::parse("0.1.2").value();
    const std::pair<const char*, bool> cases[] = {
        {"0.1.2", false}, {"v0.1.2", false},     {"0.1.2+build.9", false}, {"0.1.1", false},
        {"0.0.9", false}, {"0.1.2-rc.1", false}, {"0.1.3", true},          {"0.2.0", true},
        {"1.0.0", true},  {"0.1.3-alpha", true}, {"0.1.10", true},         {"v0.1.3", true},
    };
    for (const auto& [version, update] : cases) {
        // Builds the smallest manifest that reads: a version, plus a top-level url and signature,
        // so that no platform entry is needed.
        auto manifest = read_manifest(std::string(R"({"version":")") + version +
                                      R"(","url":"u","signature":"s"})");
        ASSERT_TRUE(manifest.has_value()) << version;
        // The update decision is exactly SemVer's greater-than against the running version;
        // equality counts as no update.
        EXPECT_EQ(manifest->version > running, update) << version;
    }
}

// Concatenates `piece` `times` times, reserving the full size first. With times zero it returns an
// empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A manifest that reads, with `extra` as one more member.
std::string manifest_with(std::string_view extra) {
    // The extra value sits inside the outer object, so its nesting starts one level down. For
    // example, 31 arrays in it make 32 levels in all, which reads, while 32 arrays make 33 levels
    // and fail.
    return R"({"version":"0.2.0","url":"https://d/x","signature":"s","extra":)" +
           std::string(extra) + "}";
}

// `count` members in one object.
std::string object_with_keys(std::size_t count) {
    // Keys are k0, k1 and so on, each with the value 0. For example, object_with_keys(3) gives
    // {"k0":0,"k1":0,"k2":0}. With count zero it gives {}.
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

// Each case is read whole, and either must read or must fail with an error containing its piece.
// Depth, key count and size each get a case at the bound and one past it. The cases also fix which
// bound reports first when several are exceeded.
TEST(ReleaseManifest, IsBoundedInSizeNestingAndKeysBeforeAnyTreeIsBuilt) {
    // The manifest's own four keys count towards the bound.
    const std::size_t own_keys = 4;
    // The prefix opens the notes text, so the padding that follows is ordinary string content. It
    // adds bytes without adding nesting or keys.
    const std::string fill_to_size =
        std::string(R"({"version":"0.2.0","url":"https://d/x","signature":"s","notes":")");
    // The total size is prefix + (MAX_MANIFEST_BYTES − prefix − 2) filler bytes + 2 closing bytes,
    // which equals MAX_MANIFEST_BYTES exactly. One more space then makes it a single byte over the
    // bound.
    const std::string exactly_one_mib =
        fill_to_size + std::string(MAX_MANIFEST_BYTES - fill_to_size.size() - 2, 'n') + "\"}";
    const struct {
        const char* name;
        std::string json;
        const char* error; // nullptr: reads
    } cases[] = {
        {"the crashing attack: 70,000 arrays in a member",
         R"({"a":)" + repeated("[", 70000) + repeated("]", 70000) + R"(,"b":0})",
         "nested deeper than 32 levels"},
        {"nesting at the bound", manifest_with(repeated("[", 31) + repeated("]", 31)), nullptr},
        {"nesting one past it", manifest_with(repeated("[", 32) + repeated("]", 32)),
         "nested deeper than 32 levels"},
        {"objects nest as arrays do",
         manifest_with(repeated(R"({"a":)", 32) + "0" + repeated("}", 32)),
         "nested deeper than 32 levels"},
        {"deep but unclosed", repeated("[", 100000), "nested deeper than 32 levels"},
        {"brackets inside a text do not nest", manifest_with("\"" + repeated("[{", 5000) + "\""),
         nullptr},
        {"keys at the bound", manifest_with(object_with_keys(MAX_MANIFEST_KEYS - own_keys)),
         nullptr},
        {"keys one past it", manifest_with(object_with_keys(MAX_MANIFEST_KEYS - own_keys + 1)),
         "more than 1000 keys"},
        {"200,000 keys", manifest_with(object_with_keys(200000)), "larger than 1 MiB"},
        {"200,000 keys within a mebibyte", "{" + repeated(R"("":0,)", 200000) + R"("":0})",
         "more than 1000 keys"},
        {"exactly 1 MiB", exactly_one_mib, nullptr},
        {"one byte over 1 MiB", exactly_one_mib + " ", "larger than 1 MiB"},
        {"invalid JSON after a deep start", "[[[[,", "not valid JSON"},
    };
    // For a case that must read, a failure prints the reader's error beside the case name. For a
    // case that must fail, the ASSERT stops the loop before error() would be read from a success.
    for (const auto& c : cases) {
        auto manifest = read_manifest(c.json);
        if (!c.error) {
            EXPECT_TRUE(manifest.has_value()) << c.name << ": " << manifest.error();
        } else {
            ASSERT_FALSE(manifest.has_value()) << c.name;
            EXPECT_NE(manifest.error().find(c.error), std::string::npos)
                << c.name << ": " << manifest.error();
        }
    }
}

TEST(ReleaseManifest, ThePlatformKeyNamesTheProcessorTheBuildIsFor) {
    // uname fills machine.machine with the processor name of the system running the test.
    utsname machine{};
    ASSERT_EQ(::uname(&machine), 0);
    std::string processor = machine.machine;
    // Every armv7 variant name is folded to the single spelling "armv7" before the comparison.
    if (processor.starts_with("armv7"))
        processor = "armv7";
    // The key is "linux-" followed by the processor name. For example, x86_64 gives
    // "linux-x86_64", which is the key the manifest cases above rely on.
    EXPECT_EQ(PLATFORM_KEY, "linux-" + processor);
}

// ---- minisign ----

// The minisign author's published release key and vectors, over the 4-byte message "test".
constexpr std::string_view TEST_KEY_FILE =
    "untrusted comment: minisign public key E7620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
// A signature line for the message "test" under TEST_KEY_FILE, used as the second line of the V1
// and V3 signature files.
constexpr std::string_view LEGACY_LINE =
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuN"
    "rm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=";
// A signature line for the message "test" under TEST_KEY_FILE, used as the second line of the
// prehashed signature files. The cases below show that the same line with its leading "RUQ"
// changed to "RWQ" no longer verifies.
constexpr std::string_view PREHASHED_LINE =
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1m"
    "GTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=";

// Assembles the four lines of a minisign signature file in order: the untrusted comment, the
// signature line, the trusted comment and the global signature. Each line ends in a newline. Only
// the untrusted comment's text has a default; its prefix is always written.
std::string signature_file(std::string_view line2, std::string_view comment, std::string_view line4,
                           std::string_view untrusted = "signature from minisign secret key") {
    return "untrusted comment: " + std::string(untrusted) + "\n" + std::string(line2) +
           "\ntrusted comment: " + std::string(comment) + "\n" + std::string(line4) + "\n";
}

// A good key file must yield the key id printed as 16 upper-case hex digits. Every malformed file
// must be refused: a missing comment line, a wrong algorithm tag, a short key, a character outside
// base64, the url-safe alphabet, a third line, or no text at all.
TEST(Minisign, ReadsPublicKeyFiles) {
    auto key = minisign::read_public_key(TEST_KEY_FILE);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(minisign::key_id_text(key->key_id), "E7620F1842B4E81F");

    const std::pair<const char*, std::string> bad[] = {
        {"one line only", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"},
        {"tagged ED",
         "untrusted comment: k\nRUQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"},
        {"short key",
         "untrusted comment: k\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7\n"},
        {"not base64",
         "untrusted comment: k\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GF*3\n"},
        {"url-safe alphabet",
         "untrusted comment: k\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO_\n"},
        {"a third line", std::string(TEST_KEY_FILE) + "more\n"},
        {"empty", ""},
    };
    for (const auto& [name, text] : bad)
        EXPECT_FALSE(minisign::read_public_key(text).has_value()) << name;
}

TEST(Minisign, VerifiesLegacyAndPrehashedSignaturesAndTheirTrustedComments) {
    // value() is taken directly, because the previous test already shows that this key file reads.
    const auto key = minisign::read_public_key(TEST_KEY_FILE).value();
    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        const char* error; // nullptr: verifies
    };
    // The global signature for the V1 trusted comment. The case "global signature of another
    // comment" moves it onto the V2 file to show that it covers only its own comment.
    const std::string v1_global =
        "0YteLgV960ia80vnA/fHbvkyjl/IoP/HNOCaZfrF0CdhAlp7ok+Tpkya+VpWPX5C/Is3q8a/kEDSY7fBmmgJCg==";
    const std::string v2_global =
        "/cj37GK60vryibFn+ftOgbCvW9NKhKYgjVpFFQUcWPAnjO23wrvVDTt7cloNC06maoBli9q6qwZDXXoaxweICQ==";
    const std::string v1 =
        signature_file(LEGACY_LINE, "timestamp:1635442742\tfile:test", v1_global);
    const std::string v2 =
        signature_file(PREHASHED_LINE, "timestamp:1635443258\tfile:test\thashed", v2_global);
    // Replaces the first occurrence of `from`. Every `from` used here occurs in its text; if one
    // did not, find would give npos and std::string::replace would throw out_of_range.
    auto replace = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Turns every line end into CRLF, to show that verify accepts Windows line ends.
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // Each case is verified against the message "test" unless it says otherwise. The untrusted
    // comment is not signed, so changing it still verifies. Changing the signed message, the
    // trusted comment, the key id or the algorithm tag fails. Tab is accepted in trusted comments,
    // while C0 and C1 control characters and invalid UTF-8 are refused as unprintable.
    const Case cases[] = {
        {"V1 legacy Ed", v1, "test", nullptr},
        {"V2 prehashed ED", v2, "test", nullptr},
        {"V3 legacy Ed",
         signature_file(LEGACY_LINE, "timestamp:1555779966\tfile:test",
                        "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/"
                        "VqE81QFuMKI5k/SfNQUaOAA=="),
         "test", nullptr},
        {"V4 prehashed ED",
         signature_file(PREHASHED_LINE, "timestamp:1556193335\tfile:test",
                        "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/"
                        "17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg=="),
         "test", nullptr},
        {"V5 prehashed ED",
         signature_file(PREHASHED_LINE, "timestamp:1633700835\tfile:test\tprehashed",
                        "wLMDjy9FLAuxZ3q4NlEvkgtyhrr0gtTu6KC4KBJdITbbOeAi1zBIYo0v4iTgt8jJpIidRJnp9"
                        "4ABQkJAgAooBQ=="),
         "test", nullptr},
        {"CRLF line ends", crlf(v2), "test", nullptr},
        {"untrusted comment edited",
         signature_file(PREHASHED_LINE, "timestamp:1635443258\tfile:test\thashed", v2_global,
                        "anything"),
         "test", nullptr},
        {"no newline after the last line", v2.substr(0, v2.size() - 1), "test", nullptr},
        {"message changed", v2, "Test", "does not match"},
        {"legacy, message changed", v1, "Test", "does not match"},
        {"empty message", v2, "", "does not match"},
        {"key id mismatch", replace(v2, "RUQf6LRCGA9i", "RUQe6LRCGA9i"), "test",
         "made by key E7620F1842B4E81E, not by the configured key E7620F1842B4E81F"},
        {"unknown algorithm", replace(v2, "RUQf6LRCGA9i", "RXgf6LRCGA9i"), "test",
         "unsupported signature algorithm"},
        {"prehashed relabelled as legacy", replace(v2, "RUQf6LRCGA9i", "RWQf6LRCGA9i"), "test",
         "does not match"},
        {"trusted comment edited", replace(v2, "\thashed", "\thashedx"), "test",
         "trusted comment does not verify"},
        {"global signature of another comment", replace(v1, v1_global, v2_global), "test",
         "trusted comment does not verify"},
        {"no untrusted prefix", replace(v2, "untrusted comment: ", "comment: "), "test",
         "untrusted comment"},
        {"no trusted prefix", replace(v2, "trusted comment: timestamp", "timestamp"), "test",
         "trusted comment"},
        {"signature line too short", replace(v2, "Zwo=", "="), "test", "base64 of 74 bytes"},
        {"global signature not base64", replace(v2, "/cj37", "*cj37"), "test",
         "base64 of 64 bytes"},
        {"missing padding", replace(v2, "ICQ==", "ICQ"), "test", "base64 of 64 bytes"},
        {"control byte in trusted comment", replace(v2, "\thashed", "\x01hashed"), "test",
         "unprintable"},
        {"C1 control in trusted comment", replace(v2, "\thashed", "\xc2\x85hashed"), "test",
         "unprintable"},
        {"invalid UTF-8 in trusted comment", replace(v2, "\thashed", "\xff"), "test",
         "unprintable"},
        {"three lines", v2.substr(0, v2.find(v2_global)), "test", "global signature"},
        {"a fifth line", v2 + "extra\n", "test", "after its global signature"},
        {"empty", "", "test", "untrusted comment"},
    };
    for (const auto& c : cases) {
        // verify checks the key id, the algorithm, the message signature and then the global
        // signature over the trusted comment. Each failure's text names the stage that refused.
        auto verified = minisign::verify(key, c.signature, bytes_of(c.message));
        if (!c.error) {
            EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified.has_value()) << c.name;
            EXPECT_NE(verified.error().find(c.error), std::string::npos)
                << c.name << ": " << verified.error();
        }
    }
}

// On success, verify returns the trusted comment's text without its prefix. Callers can therefore
// rely on that text being authenticated.
TEST(Minisign, AnswersTheAuthenticatedTrustedComment) {
    const auto key = minisign::read_public_key(TEST_KEY_FILE).value();
    auto verified = minisign::verify(
        key,
        signature_file(PREHASHED_LINE, "timestamp:1635443258\tfile:test\thashed",
                       "/cj37GK60vryibFn+"
                       "ftOgbCvW9NKhKYgjVpFFQUcWPAnjO23wrvVDTt7cloNC06maoBli9q6qwZDXXoaxweICQ=="),
        bytes_of("test"));
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(*verified, "timestamp:1635443258\tfile:test\thashed");
}

// ---- installer ----

struct Entry {
    std::string name;
    // Defaults to a regular file. make_package also handles directories, symbolic links, character
    // devices and FIFOs.
    unsigned type = AE_IFREG;
    // For a hard link, this holds the archive path of the entry it links to, not file bytes.
    std::string content; // file bytes, or the link target
    unsigned mode = 0644;
    // A hard link is written as a regular entry that carries a link target and no data.
    bool hardlink = false;
};

// A gzip-compressed tar of the entries, written with libarchive.
std::vector<std::uint8_t> make_package(const std::vector<Entry>& entries) {
    // The package is written into a fixed buffer of 1 MiB, so every package built here must
    // compress below that. `used` receives the number of bytes written and trims the vector at the
    // end.
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // Uses the restricted pax tar format under a gzip filter, to produce the gzip-compressed tar
    // the installer reads.
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // Only the entry's permissions are set on a hard link; it gets no size and no data, since
        // it shares the target's contents.
        if (e.hardlink) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink(entry, e.content.c_str());
            if (e.type == AE_IFREG)
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            // Gives the character device a device number, so the entry is a real device node that
            // the installer's special-file refusal meets.
            if (e.type == AE_IFCHR)
                archive_entry_set_rdev(entry, makedev(1, 3));
        }
        archive_write_header(writer, entry);
        // Data goes only with regular, non-hardlink entries, matching the size that was set on
        // their headers.
        if (e.type == AE_IFREG && !e.hardlink)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip trailer. `used` is final only after this call, which is why the
    // resize comes after it.
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

// Every path under a folder with its kind and content, to compare trees byte for byte.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().lexically_relative(root).string();
        // The symbolic-link check comes first because is_directory follows links. A link to a
        // folder would otherwise be recorded as "dir". The iterator records a link without
        // descending through it.
        if (entry.is_symlink())
            files[name] = "link:" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            files[name] = "dir";
        else {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// The version file's path inside the package's folder. The installer reads the package's own
// version from it.
constexpr const char* VERSION_FILE_PATH = "share/version.txt";

// The entry that names a package's version, below its top folder when it has one.
Entry version_entry(std::string_view version, std::string_view top = "") {
    // The content ends in a newline, as a written version file does. `top` must include its
    // trailing slash.
    return {std::string(top) + VERSION_FILE_PATH, AE_IFREG, std::string(version) + "\n"};
}

// The first version is the one the manifest announced, and the second is the running one, as
// EXPECTED.running below shows.
const ExpectedVersion EXPECTED{SemVer::parse("0.2.0").value(), SemVer::parse("0.1.2").value()};

class Installer : public ::testing::Test {
  protected:
    // Every run gets a fresh folder under /tmp from mkdtemp. The install folder holds an
    // executable with mode 0755 and one data file, and old_tree_ records that state for later
    // comparisons.
    void SetUp() override {
        char name[] = "/tmp/nuvra-install-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        // Tests that loop over cases call SetUp and TearDown themselves, so each case starts from
        // this same state.
        root_ = name;
        folder_ = root_ / "Nuvra";
        fs::create_directories(folder_ / "lib");
        write(folder_ / "nuvra-shell", "old executable", 0755);
        write(folder_ / "lib" / "data.txt", "old data", 0644);
        old_tree_ = tree(folder_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, std::string_view text, unsigned mode) {
        // The ofstream is a temporary that closes at the end of this statement. The bytes are
        // therefore on disk before chmod sets the mode.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    InstallTarget target() const {
        InstallTarget target;
        target.folder = folder_;
        target.executable_name = "nuvra-shell";
        return target;
    }
    // Installs the entries as a package of version 0.2.0 over the running 0.1.2.
    Result<PreviousInstall> install(const std::vector<Entry>& entries) {
        // Every call builds a new package and installs it with the announced 0.2.0 over the
        // running 0.1.2. The optional limits, cancellation and keep fields of the target are left
        // at their defaults.
        return install_package(make_package(entries), target(), EXPECTED);
    }
    // Every name beside the install folder.
    std::vector<std::string> siblings() const {
        // Sorted, so the comparisons do not depend on the order in which the directory is listed.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // After a successful install: the previous install kept whole in one folder beside it.
    void expect_previous_kept(const Result<PreviousInstall>& installed, const char* name) {
        ASSERT_TRUE(installed.has_value()) << name << ": " << installed.error();
        EXPECT_EQ(tree(installed->folder), old_tree_) << name;
        // The installer reports a resolved parent folder, so it is compared with the canonical
        // root rather than with root_ as mkdtemp spelled it.
        EXPECT_EQ(installed->beside.parent_path(), fs::canonical(root_)) << name;
        EXPECT_TRUE(installed->beside.filename().string().starts_with(".Nuvra.update-")) << name;
        EXPECT_EQ(
            siblings(),
            (std::vector<std::string>{
                ".Nuvra.update-" + installed->beside.filename().string().substr(14), "Nuvra"}))
            << name;
    }

    fs::path root_, folder_;
    std::map<std::string, std::string> old_tree_;
};

// Two packs of the same content must install the same way: under a single top folder, or directly
// at the top with "./". The top folder is stripped in the first case. A hard link's target may
// name the top folder or not, and in both cases it resolves to the new readme.
TEST_F(Installer, ReplacesTheFolderWithThePackagesFolderWholeAndKeepsThePreviousBeside) {
    const std::vector<std::vector<Entry>> packages = {
        // one top folder, as the release build packs it
        {{"Nuvra-0.2.0/", AE_IFDIR, "", 0755},
         {"Nuvra-0.2.0/nuvra-shell", AE_IFREG, "new executable", 0755},
         {"Nuvra-0.2.0/share/readme.txt", AE_IFREG, "new readme"},
         version_entry("0.2.0", "Nuvra-0.2.0/"),
         {"Nuvra-0.2.0/current", AE_IFLNK, "share/readme.txt"},
         {"Nuvra-0.2.0/copy", AE_IFREG, "Nuvra-0.2.0/share/readme.txt", 0644, true}},
        // the folder's contents at the top level
        {{"./", AE_IFDIR, "", 0755},
         {"./nuvra-shell", AE_IFREG, "new executable", 0755},
         {"./share/readme.txt", AE_IFREG, "new readme"},
         version_entry("0.2.0", "./"),
         {"./current", AE_IFLNK, "share/readme.txt"},
         {"./copy", AE_IFREG, "share/readme.txt", 0644, true}},
    };
    // SetUp runs again for each package, so the second package does not install over the first
    // one's result.
    for (const auto& package : packages) {
        SetUp();
        auto installed = install(package);
        ASSERT_TRUE(installed.has_value()) << installed.error();
        const std::map<std::string, std::string> expected = {
            {"nuvra-shell", "new executable"},    {"share", "dir"},
            {"share/readme.txt", "new readme"},   {"share/version.txt", "0.2.0\n"},
            {"current", "link:share/readme.txt"}, {"copy", "new readme"}};
        EXPECT_EQ(tree(folder_), expected);
        // The executable's 0755 mode from the archive survives extraction.
        EXPECT_EQ(::access((folder_ / "nuvra-shell").c_str(), X_OK), 0);
        expect_previous_kept(installed, package.front().name.c_str());
        TearDown();
    }
}

// The cases run one after another on the same folder without a new SetUp. That is only correct
// because every refusal must leave the old tree intact and create nothing beside it. Link cases
// are judged by where a link leads once earlier links resolve, not by its text: "dot/.." is
// harmless as text but leads out through dot.
TEST_F(Installer, RefusesUnsafeOrIncompletePackagesAndLeavesTheOldFolderAsItWas) {
    const Entry version = version_entry("0.2.0");
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* error;
    } cases[] = {
        {"parent reference",
         {{"n/nuvra-shell", AE_IFREG, "x", 0755}, {"n/../../escaped", AE_IFREG, "x"}},
         "outside its folder"},
        {"leading parent reference", {{"../escaped", AE_IFREG, "x"}}, "outside its folder"},
        {"absolute path",
         {{"nuvra-shell", AE_IFREG, "x", 0755}, {"/tmp/nuvra-absolute-escape", AE_IFREG, "x"}},
         "outside its folder"},
        {"link leading out",
         {{"nuvra-shell", AE_IFREG, "x", 0755}, version, {"etc", AE_IFLNK, "../../../etc"}},
         "link leading out"},
        {"absolute link",
         {{"nuvra-shell", AE_IFREG, "x", 0755}, version, {"etc", AE_IFLNK, "/etc"}},
         "link leading out"},
        {"link out of the top folder",
         {{"Nuvra/nuvra-shell", AE_IFREG, "x", 0755},
          version_entry("0.2.0", "Nuvra/"),
          {"Nuvra/up", AE_IFLNK, "../beside"}},
         "link leading out"},
        {"a chain of links, each inside on its own text",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          version,
          {"dot", AE_IFLNK, "."},
          {"up", AE_IFLNK, "dot/.."}},
         "link leading out of its folder: up"},
        {"a dangling link through a chain",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          version,
          {"dot", AE_IFLNK, "."},
          {"later", AE_IFLNK, "dot/../elsewhere"}},
         "link leading out of its folder: later"},
        {"a loop of links",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          version,
          {"a", AE_IFLNK, "b"},
          {"b", AE_IFLNK, "a"}},
         "link leading out"},
        {"a hard link through a chain, to the running install",
         {{"dot", AE_IFLNK, "."},
          {"up", AE_IFLNK, "dot/.."},
          {"nuvra-shell", AE_IFREG, "up/Nuvra/nuvra-shell", 0755, true}},
         "link leading out of its folder: nuvra-shell"},
        {"writing through a link",
         {{"nuvra-shell", AE_IFREG, "x", 0755}, {"up", AE_IFLNK, "."}, {"up/x", AE_IFREG, "x"}},
         "could not be written"},
        {"hard link leading out",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          {"passwd", AE_IFREG, "../../etc/passwd", 0644, true}},
         "link leading out"},
        {"device file",
         {{"nuvra-shell", AE_IFREG, "x", 0755}, {"null", AE_IFCHR, ""}},
         "special file"},
        {"fifo", {{"nuvra-shell", AE_IFREG, "x", 0755}, {"pipe", AE_IFIFO, ""}}, "special file"},
        {"no executable", {{"readme.txt", AE_IFREG, "x"}, version}, "does not hold the executable"},
        {"executable not executable",
         {{"nuvra-shell", AE_IFREG, "x", 0644}, version},
         "does not hold the executable"},
        {"executable is a folder",
         {{"nuvra-shell/", AE_IFDIR, "", 0755}, version},
         "does not hold the executable"},
        {"two top folders",
         {{"a/nuvra-shell", AE_IFREG, "x", 0755}, {"b/nuvra-shell", AE_IFREG, "x", 0755}},
         "does not hold the executable"},
    };
    // A case passes only if the install fails with its message piece, the folder is unchanged, and
    // no leftover folder sits beside it.
    for (const auto& c : cases) {
        auto installed = install(c.entries);
        ASSERT_FALSE(installed.has_value()) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos)
            << c.name << ": " << installed.error();
        EXPECT_EQ(tree(folder_), old_tree_) << c.name;
        EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"}) << c.name;
    }
    // These checks run after every case and show that no path-escape case wrote outside, even for
    // a moment.
    EXPECT_FALSE(fs::exists(root_ / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/nuvra-absolute-escape"));
}

// Shows that links are judged by where they resolve. "readme" goes through dot, then through docs
// to share and back up, and ends inside. A link to a file that does not exist inside the folder is
// kept, unlike one that leads out.
TEST_F(Installer, LinksThatStayInsideByWhereTheyLeadAreKept) {
    auto installed = install({{"nuvra-shell", AE_IFREG, "new", 0755},
                              version_entry("0.2.0"),
                              {"share/readme.txt", AE_IFREG, "readme"},
                              {"docs", AE_IFLNK, "share"},
                              {"dot", AE_IFLNK, "."},
                              {"readme", AE_IFLNK, "dot/docs/../share/readme.txt"},
                              {"notyet", AE_IFLNK, "share/missing"}});
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // The link is stored with its text unchanged, and reading through it reaches the packaged
    // readme.
    EXPECT_EQ(tree(folder_)["readme"], "link:dot/docs/../share/readme.txt");
    std::ifstream in(folder_ / "readme");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "readme");
}

// Two checks apply to the package's version file. It must equal the version the manifest
// announced, and it must be newer than the running 0.1.2. A leading v and a trailing CR are
// trimmed before parsing. The cases show the mismatch refusal, the refusal of a version that is
// not newer even when announced, a missing file and text that is no version.
TEST_F(Installer, ThePackageMustCarryTheAnnouncedVersionNewerThanTheRunningOne) {
    const struct {
        const char* name;
        std::optional<std::string> version_file; // nothing: the package has none
        const char* announced;
        const char* error; // nullptr: installed
    } cases[] = {
        {"the announced version", "0.2.0", "0.2.0", nullptr},
        {"written with a leading v and CRLF", "v0.2.0\r", "0.2.0", nullptr},
        {"an old package announced as 9.9.9", "0.0.9", "9.9.9",
         "the update package is version 0.0.9, not the announced 9.9.9"},
        {"a newer package than announced", "0.3.0", "0.2.0", "is version 0.3.0, not the announced"},
        {"the running version", "0.1.2", "0.1.2",
         "the update package's version 0.1.2 is not newer than the running version 0.1.2"},
        {"an older version, announced as it is", "0.0.9", "0.0.9", "is not newer than the running"},
        {"no version file", std::nullopt, "0.2.0", "does not say its version (share/version.txt)"},
        {"a version file that is no version", "banana", "0.2.0", "version is unusable"},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<Entry> entries = {{"nuvra-shell", AE_IFREG, "new", 0755}};
        if (c.version_file)
            entries.push_back({VERSION_FILE_PATH, AE_IFREG, *c.version_file + "\n"});
        auto installed = install_package(make_package(entries), target(),
                                         {SemVer::parse(c.announced).value(), EXPECTED.running});
        if (!c.error) {
            expect_previous_kept(installed, c.name);
            EXPECT_EQ(tree(folder_)["nuvra-shell"], "new") << c.name;
        } else {
            ASSERT_FALSE(installed.has_value()) << c.name;
            EXPECT_NE(installed.error().find(c.error), std::string::npos)
                << c.name << ": " << installed.error();
            EXPECT_EQ(tree(folder_), old_tree_) << c.name;
            EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"}) << c.name;
        }
        TearDown();
    }
}

// With a limit of 1000 bytes and 4 entries, "at both bounds" holds 900 + 6 (the text "0.2.0\n") +
// 94 = 1000 bytes and installs. Two files of 600 bytes plus the version file make 1206 bytes, and
// one file of 1001 bytes alone exceeds the bound. Five entries exceed the count.
TEST_F(Installer, ExtractionIsBoundedInBytesAndEntries) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* error; // nullptr: installed
    } cases[] = {
        {"at both bounds",
         {{"nuvra-shell", AE_IFREG, std::string(900, 'x'), 0755},
          version_entry("0.2.0"),
          {"a", AE_IFREG, std::string(94, 'a')}},
         nullptr},
        {"one file over the bytes",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          version_entry("0.2.0"),
          {"big", AE_IFREG, std::string(1001, 'b')}},
         "would take more than 1000 bytes"},
        {"files together over the bytes",
         {{"nuvra-shell", AE_IFREG, std::string(600, 'x'), 0755},
          version_entry("0.2.0"),
          {"more", AE_IFREG, std::string(600, 'm')}},
         "would take more than 1000 bytes"},
        {"one entry over the count",
         {{"nuvra-shell", AE_IFREG, "x", 0755},
          version_entry("0.2.0"),
          {"a", AE_IFREG, ""},
          {"b", AE_IFREG, ""},
          {"c", AE_IFREG, ""}},
         "holds more than 4 entries"},
    };
    for (const auto& c : cases) {
        SetUp();
        auto bounded = target();
        // The limits are set on a copy of the target, so only this install uses them.
        bounded.max_bytes = 1000;
        bounded.max_entries = 4;
        auto installed = install_package(make_package(c.entries), bounded, EXPECTED);
        if (!c.error) {
            expect_previous_kept(installed, c.name);
        } else {
            ASSERT_FALSE(installed.has_value()) << c.name;
            EXPECT_NE(installed.error().find(c.error), std::string::npos)
                << c.name << ": " << installed.error();
            EXPECT_EQ(tree(folder_), old_tree_) << c.name;
            EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"}) << c.name;
        }
        TearDown();
    }
}

TEST_F(Installer, NothingInstalledIsGroupOrWorldWritableWhateverTheUmask) {
    // A zero umask passes the archive's modes (0777, 0666, 01777) through unmasked. Any group or
    // world write bit left afterwards would therefore come from the installer, not be masked off
    // by the process.
    const mode_t previous_umask = ::umask(0);
    auto installed = install({{"nuvra-shell", AE_IFREG, "new", 0777},
                              version_entry("0.2.0"),
                              {"open/", AE_IFDIR, "", 0777},
                              {"open/file", AE_IFREG, "shared", 0666},
                              {"implied/parent/file", AE_IFREG, "x", 0664},
                              {"sticky/", AE_IFDIR, "", 01777}});
    ::umask(previous_umask);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    struct stat info {};
    ASSERT_EQ(::lstat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 022, 0u) << "the install folder";
    // This includes the folders implied/ and implied/parent, which the archive never lists and the
    // installer has to create itself.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 022, 0u) << entry.path();
    }
    EXPECT_EQ(::access((folder_ / "nuvra-shell").c_str(), X_OK), 0);
}

TEST_F(Installer, RefusesBytesThatAreNoGzipTar) {
    // The payload is 100,000 bytes, so half of the compressed package is cut well inside the data.
    auto good = make_package({{"nuvra-shell", AE_IFREG, std::string(100000, 'x'), 0755}});
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"garbage", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'r'}},
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
    };
    for (const auto& [name, bytes] : cases) {
        // Each input must fail with no partial folder left beside the install.
        auto installed = install_package(bytes, target(), EXPECTED);
        EXPECT_FALSE(installed.has_value()) << name;
        EXPECT_EQ(tree(folder_), old_tree_) << name;
        EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"}) << name;
    }
}

// The around_swap hook is expected to run exactly twice: once before the folder is replaced and
// once after. It sees the whole old tree the first time and the whole new one the second. The new
// tree includes "share", which is implied by the version file's path.
TEST_F(Installer, TheFolderIsWholeOnBothSidesOfTheSwap) {
    std::vector<std::map<std::string, std::string>> seen;
    auto package =
        make_package({{"nuvra-shell", AE_IFREG, "new executable", 0755}, version_entry("0.2.0")});
    auto watched = target();
    // The hook runs inside install_package, so `seen` must outlive the call. It is a local
    // captured by reference.
    watched.around_swap = [&] { seen.push_back(tree(folder_)); };
    auto installed = install_package(package, watched, EXPECTED);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], old_tree_);
    EXPECT_EQ(seen[1], (std::map<std::string, std::string>{{"nuvra-shell", "new executable"},
                                                           {"share", "dir"},
                                                           {"share/version.txt", "0.2.0\n"}}));
}

TEST_F(Installer, ACancelledInstallLeavesTheOldFolderAndNothingBeside) {
    // The flag is already set before the install starts. The installer must still notice it and
    // back out with nothing installed or left beside. It reads the flag through a pointer, so the
    // atomic must outlive the call.
    const std::atomic<bool> cancel{true};
    auto cancelled = target();
    cancelled.cancel = &cancel;
    auto installed = install_package(
        make_package({{"nuvra-shell", AE_IFREG, "new", 0755}, version_entry("0.2.0")}), cancelled,
        EXPECTED);
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find("cancelled"), std::string::npos) << installed.error();
    EXPECT_EQ(tree(folder_), old_tree_);
    EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"});
}

TEST_F(Installer, WhatInterruptedInstallsLeftGoesAndOnlyThat) {
    // Two leftover folders with the update prefix and six characters after it, each holding a
    // half-written package.
    const std::vector<std::string> left = {".Nuvra.update-a1B2c3", ".Nuvra.update-zzzzzz"};
    for (const auto& name : left) {
        fs::create_directories(root_ / name / "Nuvra-0.2.0" / "share");
        write(root_ / name / "Nuvra-0.2.0" / "nuvra-shell", "half", 0755);
    }
    // Names that must survive: only five characters after the prefix, another folder's prefix, no
    // leading dot, and a plain file rather than a folder.
    const std::vector<std::string> others = {".Nuvra.update-short", ".Other.update-a1B2c3",
                                             "Nuvra.update-a1B2c3", ".Nuvra.update-file00"};
    for (const auto& name : others)
        if (name == ".Nuvra.update-file00")
            write(root_ / name, "a file, not a folder", 0644);
        else
            fs::create_directories(root_ / name);
    fs::create_directories(root_ / "elsewhere");
    // A symbolic link that matches the pattern must be left alone, and so must the folder it
    // points to.
    fs::create_symlink("elsewhere", root_ / ".Nuvra.update-linked");

    // Only .Nuvra.update-a1B2c3 may go. The folder passed as the second argument is spared even
    // though it matches.
    remove_leftovers(folder_, root_ / ".Nuvra.update-zzzzzz");
    auto expected = others;
    expected.push_back(".Nuvra.update-linked");
    expected.push_back(".Nuvra.update-zzzzzz");
    expected.push_back("Nuvra");
    expected.push_back("elsewhere");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(siblings(), expected) << "only the unkept leftover folder goes";

    // An install clears them too, all but the one it is told to keep.
    auto kept = target();
    // keep carries the same exemption into an install, which also clears leftovers while it works.
    kept.keep = root_ / ".Nuvra.update-zzzzzz";
    auto installed = install_package(
        make_package({{"nuvra-shell", AE_IFREG, "new", 0755}, version_entry("0.2.0")}), kept,
        EXPECTED);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_TRUE(fs::exists(root_ / ".Nuvra.update-zzzzzz" / "Nuvra-0.2.0" / "nuvra-shell"));
    // The folder holding the previous install is the new beside folder and stays in place as well.
    EXPECT_TRUE(fs::exists(installed->beside));
}

// A config.toml next to the old executable is carried into the new folder and wins over one
// shipped by the package. A regular file keeps its 0600 mode, and a symbolic link stays a link
// with its text. Without a user's file, the package's file and its 0644 mode stay.
TEST_F(Installer, KeepsTheUsersSettingsFileBesideTheExecutable) {
    const struct {
        const char* name;
        // Written with mode 0600, so the test can show that the carried file keeps it.
        bool user_file;       // a regular config.toml in the old folder ("mine", mode 0600)
        bool user_link;       // a symbolic link named config.toml in the old folder instead
        bool in_package;      // the package ships its own config.toml ("theirs")
        const char* expected; // the new folder's config.toml as tree() shows it
    } cases[] = {
        {"the user's file is carried over", true, false, false, "mine"},
        {"the user's file wins over the package's", true, false, true, "mine"},
        {"without a user's file the package's stays", false, false, true, "theirs"},
        {"the user's link is carried as the link", false, true, false, "link:../my-config.toml"},
        {"the user's link wins over the package's file", false, true, true,
         "link:../my-config.toml"},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.user_file)
            write(folder_ / "config.toml", "mine", 0600);
        if (c.user_link) {
            write(root_ / "my-config.toml", "linked", 0600);
            fs::create_symlink("../my-config.toml", folder_ / "config.toml");
        }
        std::vector<Entry> package = {{"nuvra-shell", AE_IFREG, "new executable", 0755},
                                      version_entry("0.2.0")};
        if (c.in_package)
            package.push_back({"config.toml", AE_IFREG, "theirs", 0644});
        // The snapshot is taken again after the user's file is added, so the previous install's
        // tree is compared with what it actually held.
        old_tree_ = tree(folder_);
        auto installed = install(package);
        ASSERT_TRUE(installed.has_value()) << c.name << ": " << installed.error();
        const auto config = folder_ / "config.toml";
        EXPECT_EQ(tree(folder_)["config.toml"], c.expected) << c.name;
        // fs::status follows links, so for a link it would report the mode of the file it points
        // to. The permission check is therefore made only for regular files.
        if (!c.user_link) {
            EXPECT_EQ(fs::status(config).permissions(),
                      c.user_file ? fs::perms(0600) : fs::perms(0644))
                << c.name;
        }
        EXPECT_EQ(tree(folder_)["nuvra-shell"], "new executable") << c.name;
        // The previous folder still holds the user's file, which shows that the file was copied
        // into the new folder rather than moved out of the old one.
        EXPECT_EQ(tree(installed->folder), old_tree_) << c.name << ": the previous one as it was";
        TearDown();
    }
}

// Runs `body` in a child process as the unprivileged user "nobody"; answers the child's exit
// status, so that a root test run meets the same refusals a user does.
int as_nobody(const std::function<int()>& body) {
    // The body runs only in the child; the parent just waits. _exit ends the child without running
    // the handlers and destructors it inherited from the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is set first, because once setuid drops root the process can no longer change
        // its group. 65534 is the uid and gid used for nobody. A process that is not root keeps
        // its own user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status carries the body's result modulo 256. A child ended by a signal reports 99.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(Installer, AFolderThatMayNotBeWrittenFailsClearly) {
    // The folders belong to the test's user; the install runs as another one when that is root.
    ::chmod(root_.c_str(), ::geteuid() == 0 ? 0755 : 0555);
    const auto package =
        make_package({{"nuvra-shell", AE_IFREG, "new", 0755}, version_entry("0.2.0")});
    const int status = as_nobody([&] {
        auto installed = install_package(package, target(), EXPECTED);
        if (installed)
            return 1;
        return installed.error().find("may not be written") != std::string::npos ? 0 : 2;
    });
    ::chmod(root_.c_str(), 0755);
    EXPECT_EQ(status, 0) << "1: installed; 2: another error; 90: could not become nobody";
    EXPECT_EQ(tree(folder_), old_tree_);
    EXPECT_EQ(siblings(), std::vector<std::string>{"Nuvra"});
}

// ---- the updater as the application obtains it, and the shell's checks ----

constexpr std::string_view TEST_KEY_SETTING =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTc2MjBGMTg0MkI0RTgxRgpSV1FmNkxSQ0dBOWk1M"
    "21sWWVjTzRJelQ1MVRHUHB2V3VjTlNDaDFDQk0wUVRhTG43M1k3R0ZPMwo=";

// A mock application whose context carries the given updater settings.
framework::mock::MockApp app_with_settings(const framework::Json& settings) {
    framework::Context context;
    context.identifier = "example.nuvra.updater.test";
    context.authority = framework::Authority::local_only();
    context.package_info.version = SemVer::parse("0.1.2").value();
    context.plugins.emplace("updater", settings);
    framework::Builder builder;
    builder.plugin(framework::extensions::updater());
    return framework::mock::build_mock_app(builder, std::move(context)).value();
}

// Produces the updater's settings object: an endpoint list, a public key given as base64 text (the
// default is expected to be usable), and a Windows installMode.
framework::Json settings(framework::Json endpoints, std::string_view pubkey = TEST_KEY_SETTING) {
    return framework::Json{{"endpoints", std::move(endpoints)},
                           {"pubkey", std::string(pubkey)},
                           {"windows", {{"installMode", "passive"}}}};
}

// framework::updater::updater checks the settings whenever it is called. Only an HTTPS URL counts
// as an endpoint. The key must be base64 text that decodes to a minisign public key.
TEST(UpdaterSettings, TheUpdaterIsObtainedOnlyFromUsableSettings) {
    const struct {
        const char* name;
        framework::Json settings;
        const char* error; // nullptr: obtained
    } cases[] = {
        {"an HTTPS endpoint", settings({"https://www.nuvra.example/downloads/desktop/latest.json"}),
         nullptr},
        {"no endpoint list", framework::Json{{"pubkey", std::string(TEST_KEY_SETTING)}},
         "no endpoint"},
        {"an empty endpoint list", settings(framework::Json::array()), "no endpoint"},
        {"an HTTP endpoint", settings({"http://www.nuvra.example/latest.json"}),
         "not an HTTPS URL"},
        {"a file endpoint", settings({"file:///etc/passwd"}), "not an HTTPS URL"},
        {"an endpoint that is no URL", settings({"latest.json"}), "not a URL"},
        {"no public key", settings({"https://u.example/latest.json"}, ""), "public key"},
        {"a public key that is no base64",
         settings({"https://u.example/latest.json"}, "not base64!"), "public key"},
        {"a public key that is no minisign key",
         settings({"https://u.example/latest.json"}, "aGVsbG8K"), "public key is unusable"},
    };
    for (const auto& c : cases) {
        auto app = app_with_settings(c.settings);
        auto updater = framework::updater::updater(app.handle());
        if (!c.error) {
            EXPECT_TRUE(updater.has_value()) << c.name << ": " << updater.error();
        } else {
            ASSERT_FALSE(updater.has_value()) << c.name;
            EXPECT_NE(updater.error().find(c.error), std::string::npos)
                << c.name << ": " << updater.error();
        }
    }
}

TEST(UpdateChecks, AFailedCheckWritesOneLineWithItsPathsPrefixAndNoEvent) {
    ::setenv("NUVRA_TEST_UPDATE_STARTUP_DELAY_MS", "0", 1);
    // Each check must write exactly its one line to standard error before it returns. The line
    // carries a prefix naming the path: manual for the tray, startup for the start-up check.
    const struct {
        const char* name;
        framework::Json settings;
        void (*check)(framework::AppHandle);
        std::string line;
    } cases[] = {
        {"tray, no endpoint", settings(framework::Json::array()), updater::check_from_tray,
         "[updater] manual check failed: the updater has no endpoint configured\n"},
        {"start-up, not HTTPS", settings({"http://u.example/latest.json"}),
         updater::check_on_startup,
         "[updater] startup check failed: the updater's endpoint is not an HTTPS URL: "
         "http://u.example/latest.json\n"},
    };
    for (const auto& c : cases) {
        auto app = app_with_settings(c.settings);
        int events = 0;
        // Counts update:available events. A failed check must fire none.
        app.handle().listen("update:available", [&](const framework::Json&) { ++events; });
        ::testing::internal::CaptureStderr();
        c.check(app.handle());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
        EXPECT_EQ(events, 0) << c.name;
    }
    ::unsetenv("NUVRA_TEST_UPDATE_STARTUP_DELAY_MS");
}

TEST(UpdateChecks, ACheckCutShortByTheExitWritesNothing) {
    auto app = app_with_settings(settings({"https://127.0.0.1:9/latest.json"}));
    // Running the plugins' exit handlers marks the application as exiting, which exiting() then
    // reports.
    framework::AppCore::of(app.handle())->plugins().on_exit(app.handle());
    EXPECT_TRUE(framework::updater::exiting(app.handle()));
    auto updater = framework::updater::updater(app.handle());
    ASSERT_TRUE(updater.has_value());
    // After the exit the check refuses with a fixed text, without contacting the endpoint.
    auto checked = updater->check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "the application is exiting");
    ::testing::internal::CaptureStderr();
    // A tray check that is refused only because of the exit writes nothing to standard error,
    // unlike the failures above.
    updater::check_from_tray(app.handle());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// begin(manual) hands out a ticket or, when a check is running, joins it and answers nothing.
// go_on_as_manual answers true when a pick has joined; otherwise it frees the slot for the next
// check. end answers for a ticket. In these cases it answers true only where that same ticket went
// on as manual, and false for a stale ticket.
TEST(UpdateChecks, OneCheckAtATimeAndAPickJoinsTheRunningOne) {
    // Each step: who asks, and what the slot answers.
    enum class Step { StartupBegins, TrayBegins, GoesOn, Ends, StaleEnds };
    const struct {
        const char* name;
        // 1 means the call took the slot or answered true; -1 means it joined or answered false.
        std::vector<std::pair<Step, int>> steps; // -1: joined / false, 1: took it / true
    } cases[] = {
        {"a pick joins the start-up check, which goes on to install and tells both",
         {{Step::StartupBegins, 1},
          {Step::TrayBegins, -1},
          {Step::TrayBegins, -1},
          {Step::GoesOn, 1},
          {Step::Ends, 1},
          {Step::TrayBegins, 1}}},
        {"without a pick the start-up check frees the slot once it has announced",
         {{Step::StartupBegins, 1},
          {Step::GoesOn, -1},
          {Step::TrayBegins, 1},
          {Step::StaleEnds, -1},
          {Step::StartupBegins, -1},
          {Step::Ends, -1},
          {Step::StartupBegins, 1}}},
        {"picks and the start-up check join the tray's check",
         {{Step::TrayBegins, 1},
          {Step::TrayBegins, -1},
          {Step::StartupBegins, -1},
          {Step::Ends, -1},
          {Step::StartupBegins, 1}}},
    };
    for (const auto& c : cases) {
        updater::CheckSlot slot;
        // `held` is the last ticket taken and `stale` the one before it, so StaleEnds can end a
        // check that is no longer the current one.
        std::uint64_t held = 0, stale = 0;
        int index = 0;
        for (const auto& [step, expected] : c.steps) {
            const std::string where = std::string(c.name) + ", step " + std::to_string(index++);
            switch (step) {
            case Step::StartupBegins:
            case Step::TrayBegins: {
                auto ticket = slot.begin(step == Step::TrayBegins);
                EXPECT_EQ(ticket.has_value(), expected == 1) << where;
                // The tickets move only when begin hands one out. A joined request leaves `held`
                // with the check it joined.
                if (ticket) {
                    stale = held;
                    held = *ticket;
                }
                break;
            }
            case Step::GoesOn:
                EXPECT_EQ(slot.go_on_as_manual(held), expected == 1) << where;
                break;
            case Step::Ends:
                EXPECT_EQ(slot.end(held), expected == 1) << where;
                break;
            case Step::StaleEnds:
                EXPECT_EQ(slot.end(stale), expected == 1) << where;
                break;
            }
        }
    }
}

} // namespace
