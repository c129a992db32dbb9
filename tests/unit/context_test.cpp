// The build step and the generated context: app.json, icon, asset table, run::inner.
#include "build_config.hpp"
#include "icon.hpp"

#include "framework/context.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {
// Checks the generated application context and the build step that produces it. Direct tests cover
// semantic-version parsing, round-tripping and precedence. Further tests check the context
// returned by run::inner: identity, package version, security settings, icons, updater plugin
// settings and capability-based authority. The build step's helpers for PNG decoding, window-icon
// choice, placeholder filling and development-URL checks are tested one by one. The generator
// executable is also run end to end inside a temporary Sandbox, and every failure case must exit
// non-zero, print a specific message and leave no output file.
framework::Context inner();
} // namespace fixture

namespace {

namespace fs = std::filesystem;
using framework::Json;
using framework::SemVer;

// Parses a version for the ordering tests, recording a failure as a non-fatal expectation that
// shows the error text. It returns a default SemVer so the calling loop keeps going.
SemVer version(std::string_view text) {
    auto parsed = SemVer::parse(text);
    // The conditional calls error() only when parsing failed, since there is no error to read on
    // success.
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(SemVer{});
}

// ---- semantic versions ----

TEST(SemVer, ParsesValidVersionsAndWritesThemBack) {
    // Expected components for one valid version; an empty pre_release or build means that part is
    // absent.
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::string_view pre_release, build;
    };
    // The last case is the largest 64-bit unsigned value, which must still parse; one more than it
    // appears among the rejected inputs.
    const Case cases[] = {
        {"0.1.2", 0, 1, 2, "", ""},
        {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
        {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
        {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
        {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
        {"1.0.0-0a.1", 1, 0, 0, "0a.1", ""}, // alphanumeric, so a leading zero is fine
        {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
        {"1.0.0+001.-", 1, 0, 0, "", "001.-"},
        {"1.0.0-rc-1+build-2", 1, 0, 0, "rc-1", "build-2"},
        {"10.20.30", 10, 20, 30, "", ""},
        {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = SemVer::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->major, c.major);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->patch, c.patch);
        EXPECT_EQ(parsed->pre_release, c.pre_release);
        EXPECT_EQ(parsed->build, c.build);
        // Printing must give back the exact input text, so pre-release and build identifiers are
        // kept verbatim.
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

TEST(SemVer, RejectsInvalidVersions) {
    // Rejected inputs include missing or extra numeric parts, leading zeros in numeric parts (also
    // "01" as a pre-release identifier), surrounding whitespace or newline, empty identifiers,
    // characters outside the allowed set, and a major part past the 64-bit limit.
    const std::string_view cases[] = {
        "",         "1",         "1.2",        "1.2.3.4",   "01.2.3",
        "1.02.3",   "1.2.03",    "v1.2.3",     " 1.2.3",    "1.2.3 ",
        "1.2.3-",   "1.2.3+",    "1.2.3-a..b", "1.2.3-.a",  "1.2.3-a.",
        "1.2.3-01", "1.2.3-a$b", "1.2.3+b..c", "1.2.3+b_c", "-1.2.3",
        "1.2.-3",   "1.2.x",     "1..3",       "1.2.3-+b",  "18446744073709551616.0.0",
        "+1.2.3",   "1.2.3\n",   "1.2.3-é",
    };
    for (const auto text : cases) {
        const auto parsed = SemVer::parse(text);
        EXPECT_FALSE(parsed.has_value()) << "\"" << text << "\" parsed";
        // The message is checked only when parsing failed, so error() is never read from a value.
        if (!parsed) {
            EXPECT_NE(parsed.error().find("invalid semantic version"), std::string::npos);
        }
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each entry ranks strictly above the one before it.
    const std::string_view ascending[] = {
        "0.1.2",
        "0.1.3",
        "0.9.0",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.2",
        "1.0.0-alpha.99999999999999999999999",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "1.99.99",
        "2.0.0",
    };
    // Compares every ordered pair, each entry with itself included, and expects the three-way
    // result to match the index order. For example "1.0.0-10" must rank below "1.0.0-alpha"
    // because numeric identifiers rank below alphanumeric ones. The alpha.99999999999999999999999
    // entry must parse even though its numeric identifier exceeds 64 bits, or version() would
    // record a failure.
    for (std::size_t i = 0; i < std::size(ascending); ++i)
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            const auto a = version(ascending[i]), b = version(ascending[j]);
            EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
        }
}

TEST(SemVer, IgnoresBuildInComparisons) {
    // Build metadata plays no part in equality.
    EXPECT_EQ(version("1.0.0+a"), version("1.0.0+b"));
    EXPECT_EQ(version("1.0.0-rc.1+x.7"), version("1.0.0-rc.1"));
    // A pre-release ranks below its release whatever the build text, here "zzz" against "aaa".
    EXPECT_LT(version("1.0.0-rc.1+zzz"), version("1.0.0+aaa"));
}

// ---- the application's context ----

TEST(ApplicationContext, IdentityVersionAndSettings) {
    // run::inner returns the context written by the build step for this application.
    const auto context = run::inner();
    EXPECT_EQ(context.product_name, "Nuvra - ERP");
    EXPECT_EQ(context.version, "0.1.2");
    EXPECT_FALSE(context.identifier.empty());
    // Only the scheme and the port suffix are pinned; the host part is not checked.
    EXPECT_TRUE(context.dev_url.starts_with("http://")) << context.dev_url;
    EXPECT_TRUE(context.dev_url.ends_with(":1420/")) << context.dev_url;
    EXPECT_EQ(context.frontend_dist, "../dist");

    const auto& package = context.package_info;
    EXPECT_EQ(package.name, "Nuvra - ERP");
    EXPECT_EQ(package.crate_name, "nuvra-shell");
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 1u);
    EXPECT_EQ(package.version.patch, 2u);
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build.empty());
    // The parsed package version must compare equal to an independently parsed "0.1.2", rank below
    // the next patch and rank above its own pre-release.
    EXPECT_EQ(package.version, version("0.1.2"));
    EXPECT_LT(package.version, version("0.1.3"));
    EXPECT_GT(package.version, version("0.1.2-rc.1"));

    const auto& security = context.security;
    EXPECT_FALSE(security.csp.has_value());
    EXPECT_FALSE(security.dev_csp.has_value());
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_FALSE(security.with_global_api);
    EXPECT_FALSE(security.isolation);
    EXPECT_TRUE(security.capabilities.empty());

    // The icon list keeps its configured order.
    EXPECT_EQ(context.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"}));
    // The default window icon is 32x32 RGBA, so its buffer holds 32 * 32 * 4 = 4096 bytes.
    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

TEST(ApplicationContext, OnlyTheUpdaterHasSettings) {
    const auto context = run::inner();
    // Exactly one plugin carries settings.
    ASSERT_EQ(context.plugins.size(), 1u);
    // Both the hyphen and underscore spellings of single-instance are tried, and so is an empty
    // name; each must give no settings.
    for (const auto* name : {"opener", "single-instance", "single_instance", "process", ""})
        EXPECT_FALSE(context.plugin_config(name).has_value()) << name;

    const auto updater = context.plugin_config("updater");
    ASSERT_TRUE(updater.has_value());
    ASSERT_TRUE(updater->is_object());
    // Keys are collected in the order items() yields them, and the expected list is alphabetical,
    // so the test also depends on that iteration order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));

    const auto& endpoints = updater->at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    const auto endpoint = endpoints[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/downloads/desktop/latest.json")) << endpoint;
    // The endpoint must be a fixed URL, with no "{...}" placeholders left for the updater to
    // substitute.
    EXPECT_EQ(endpoint.find('{'), std::string::npos); // no updater substitution placeholders
    // Only the key's length is checked, not its content.
    EXPECT_EQ(updater->at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(updater->at("windows"), Json::parse(R"({"installMode":"passive"})"));
}

TEST(ApplicationContext, AuthorityComesFromTheCapabilities) {
    const auto context = run::inner();
    // Two call sites come from the local app origin or the configured ERP domain; the third comes
    // from an unrelated origin.
    const framework::CallSite local{"main", "main", "app://localhost/index.html", true};
    const framework::CallSite erp{"tab-1", "main", "https://www.nuvra-erp.example/", false};
    const framework::CallSite elsewhere{"tab-1", "main", "https://elsewhere.example/", false};
    // list_tabs is admitted only for the local app page, while event:listen is also admitted for
    // the ERP domain but not for another origin.
    EXPECT_TRUE(context.authority.admits("list_tabs", local));
    EXPECT_TRUE(context.authority.admits("event:listen", local));
    EXPECT_FALSE(context.authority.admits("list_tabs", erp));
    EXPECT_TRUE(context.authority.admits("event:listen", erp));
    EXPECT_FALSE(context.authority.admits("event:listen", elsewhere));
    EXPECT_EQ(context.authority.table().allowed.size(), 110u);
}

// ---- the build step's parts ----

TEST(IconDecoding, ConvertsEveryColourTypeToRgba) {
    // A pixel position and the RGBA bytes expected there after decoding.
    struct Pixel {
        std::uint32_t x, y;
        std::array<std::uint8_t, 4> rgba;
    };
    struct Case {
        const char* file;
        std::vector<Pixel> pixels;
    };
    // One fixture per PNG colour type: grayscale, grayscale with alpha, palette with per-entry
    // transparency, and 16-bit RGB. Each file is decoded to 8-bit RGBA, with gray copied into all
    // three colour channels.
    const Case cases[] = {
        {"gray.png", {{0, 0, {0, 0, 0, 255}}, {31, 5, {248, 248, 248, 255}}}},
        {"gray-alpha.png", {{1, 0, {8, 8, 8, 0}}, {2, 31, {16, 16, 16, 248}}}},
        {"palette.png",
         {{0, 0, {255, 0, 0, 255}}, {1, 0, {0, 255, 0, 128}}, {1, 1, {0, 0, 255, 0}}}},
        {"rgb16.png", {{0, 0, {255, 0, 128, 255}}, {31, 31, {255, 0, 128, 255}}}},
    };
    const fs::path icons = fs::path(NUVRA_SOURCE_DIR) / "tests/fixtures/icons";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto image = context_gen::decode_png(icons / c.file);
        ASSERT_TRUE(image.has_value()) << image.error();
        ASSERT_EQ(image->width, 32u);
        ASSERT_EQ(image->height, 32u);
        ASSERT_EQ(image->rgba.size(), 4096u);
        for (const auto& p : c.pixels) {
            // Row-major byte offset at 4 bytes per pixel; for example pixel (31, 5) starts at (5 *
            // 32 + 31) * 4 = 764.
            const auto at = (p.y * 32 + p.x) * 4;
            const std::array<std::uint8_t, 4> got{image->rgba[at], image->rgba[at + 1],
                                                  image->rgba[at + 2], image->rgba[at + 3]};
            EXPECT_EQ(got, p.rgba) << "pixel " << p.x << "," << p.y;
        }
    }
}

TEST(IconDecoding, WindowIconIsTheFirstPngAndMustBe32By32) {
    const fs::path icons = fs::path(NUVRA_SOURCE_DIR) / "tests/fixtures/icons";
    // The first .png in the list is used and other file types are skipped. palette.png is 32x32,
    // so this succeeds even though a 16x16 PNG follows it.
    EXPECT_TRUE(context_gen::decode_window_icon(icons, {"icon.icns", "palette.png", "16x16.png"}));

    // Here the first PNG is 16x16, so the call fails even though gray.png would fit, and the
    // message names both the actual and the required size.
    const auto small = context_gen::decode_window_icon(icons, {"16x16.png", "gray.png"});
    ASSERT_FALSE(small.has_value());
    EXPECT_NE(small.error().find("16x16"), std::string::npos) << small.error();
    EXPECT_NE(small.error().find("32x32"), std::string::npos) << small.error();

    // A file that is not PNG data, a missing file and a list with no .png entry all fail.
    EXPECT_FALSE(context_gen::decode_window_icon(icons, {"not-a-png.png"}));
    EXPECT_FALSE(context_gen::decode_window_icon(icons, {"missing.png"}));
    EXPECT_FALSE(context_gen::decode_window_icon(icons, {"icon.icns", "icon.ico"}));
}

TEST(BuildSettings, FillsPlaceholdersInEveryText) {
    // Settings map placeholder names to the text that replaces "@name@".
    const context_gen::Settings settings{{"identifier", "example.app"}, {"erp_domain", "erp.test"}};
    // Strings are rewritten anywhere in the tree, nested arrays and objects included, while the
    // number is left alone.
    Json document = Json::parse(R"({
        "identifier": "@identifier@",
        "list": ["https://www.@erp_domain@/*", "mail@example.org", "x@@y", "@@identifier@"],
        "nested": {"deep": ["@erp_domain@@erp_domain@"]},
        "number": 3
    })");
    ASSERT_TRUE(context_gen::fill_placeholders(document, settings));
    EXPECT_EQ(document, Json::parse(R"({
        "identifier": "example.app",
        "list": ["https://www.erp.test/*", "mail@example.org", "x@@y", "@example.app"],
        "nested": {"deep": ["erp.testerp.test"]},
        "number": 3
    })"));

    // A placeholder naming no setting fails the whole call, and the error names the missing
    // setting.
    Json unknown = Json::parse(R"({"a": ["@update_pubkey@"]})");
    const auto filled = context_gen::fill_placeholders(unknown, settings);
    ASSERT_FALSE(filled.has_value());
    EXPECT_NE(filled.error().find("update_pubkey"), std::string::npos) << filled.error();
}

TEST(BuildSettings, ChecksTheDevelopmentServerUrl) {
    // Accepted forms include an IPv4 address, a bracketed IPv6 address, https with a path, and no
    // trailing slash.
    const std::string_view valid[] = {
        "http://localhost:1420/",   "http://127.0.0.1:1420/", "http://[::1]:1420/",
        "https://dev.example/app/", "http://localhost:1420",
    };
    // Rejected forms include a missing scheme, a scheme other than http or https, an empty host or
    // port, a port over 65535, a non-digit port, spaces, user info, an unclosed IPv6 bracket, an
    // empty string and a trailing newline.
    const std::string_view invalid[] = {
        "localhost:1420/",
        "ftp://localhost/",
        "http://:1420/",
        "http://localhost:/",
        "http://localhost:99999/",
        "http://localhost:14x0/",
        "http://local host:1420/",
        "http://user@localhost/",
        "http://localhost:1420/a b",
        "http://[::1/",
        "",
        "http://localhost:1420/\n",
    };
    for (const auto url : valid)
        EXPECT_TRUE(context_gen::check_dev_url(url)) << url;
    for (const auto url : invalid)
        EXPECT_FALSE(context_gen::check_dev_url(url)) << url;
}

// ---- the build step as the build runs it ----

struct RunResult {
    // Stays -1 when the child did not exit normally, for example when killed by a signal.
    int exit_status = -1;
    std::string error_output;
};

// Wraps an argument in single quotes for the POSIX shell, writing each quote as '\'' ; for example
// it's becomes 'it'\''s'.
std::string quoted(const std::string& argument) {
    std::string out = "'";
    for (const char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A copy of the repository's layout in a temporary folder: shell/app.json beside ../dist.
struct Sandbox {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array. The
    // sandbox copies the window icon, the fixture front end, the capabilities and the permission
    // catalogue. It then loads app.json into config and writes it back, so later edits always go
    // through config.
    Sandbox() {
        char pattern[] = "/tmp/context-gen-test-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::create_directories(root / "shell/icons");
        fs::copy_file(fs::path(NUVRA_SOURCE_DIR) / "shell/icons/32x32.png",
                      root / "shell/icons/32x32.png");
        fs::copy(NUVRA_FIXTURE_DIST, root / "dist", fs::copy_options::recursive);
        fs::copy(fs::path(NUVRA_SOURCE_DIR) / "shell/capabilities", root / "shell/capabilities");
        fs::copy(fs::path(NUVRA_SOURCE_DIR) / "framework/permissions", root / "permissions");
        std::ifstream in(fs::path(NUVRA_SOURCE_DIR) / "shell/app.json");
        config = Json::parse(in);
        write_config();
    }
    // The destructor removes the whole tree, and copying is deleted so two objects never remove
    // the same folder.
    ~Sandbox() { fs::remove_all(root); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Rewrites app.json from config, so any change to config has no effect on a run until this is
    // called.
    void write_config() const { std::ofstream(root / "shell/app.json") << config.dump(2); }

    // Replaces one top-level key of the named capability file on disk and leaves config untouched.
    void edit_capability(const std::string& name, const std::string& key, Json value) const {
        const auto path = root / "shell/capabilities" / (name + "-capability.json");
        Json capability = Json::parse(std::ifstream(path));
        capability[key] = std::move(value);
        std::ofstream(path) << capability.dump(2);
    }

    // Runs the generator through the shell with every argument quoted, discarding standard output
    // and capturing standard error in a file inside the sandbox.
    RunResult run(const std::vector<std::string>& arguments) const {
        std::string command = quoted(CONTEXT_GEN_PATH);
        for (const auto& argument : arguments)
            command += " " + quoted(argument);
        const auto errors = root / "stderr.txt";
        command += " >/dev/null 2>" + quoted(errors.string());
        const int status = std::system(command.c_str());
        std::ifstream in(errors);
        // std::system returns a wait status, decoded here. If the error file was never written the
        // stream is empty and so is the captured text.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    // Runs the build step as the build does, with `extra` options after the usual ones.
    RunResult generate(const std::vector<std::string>& extra = {}) const {
        // The usual options come first and extra ones are appended after them. The failure cases
        // that repeat an option, such as --dev-url, expect the later value to be the one checked.
        std::vector<std::string> arguments{
            "--config",
            (root / "shell/app.json").string(),
            "--output",
            output().string(),
            "--identifier",
            "example.nuvra.desktop",
            "--dev-url",
            "http://localhost:1420/",
            "--update-endpoint",
            "https://www.nuvra.example/downloads/desktop/latest.json",
            "--update-pubkey",
            std::string(152, 'A'),
            "--permissions",
            (root / "permissions").string(),
            "--host",
            "loopback_host=localhost",
            "--host",
            "loopback_address=127.0.0.1",
            "--host",
            "hosting_domain=cloudhost.example",
            "--host",
            "hosting_app_domain=preview.cloudhost.example",
            "--host",
            "erp_domain=nuvra-erp.example"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }

    fs::path output() const { return root / "out/context.cpp"; }

    fs::path root;
    Json config;
};

// Reads a whole file, giving an empty string when it cannot be opened.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GeneratorRun, WritesTheSameSourceEveryTime) {
    const Sandbox sandbox;
    // Two runs into the same output path must produce byte-identical source.
    ASSERT_EQ(sandbox.generate().exit_status, 0);
    const auto first = read_text(sandbox.output());
    ASSERT_EQ(sandbox.generate().exit_status, 0);
    EXPECT_EQ(read_text(sandbox.output()), first);
    EXPECT_NE(first.find("framework::Context inner()"), std::string::npos);
    // No ".tmp" sibling may be left beside the output after a successful run.
    EXPECT_FALSE(fs::exists(sandbox.output().string() + ".tmp"));
}

TEST(GeneratorRun, FailsWithAClearMessageAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> spoil;
        std::vector<std::string> extra;
        std::string message;
    };
    // Each case spoils a fresh sandbox, may add options, and names a substring that must appear in
    // standard error.
    const Case cases[] = {
        {"front-end folder missing",
         [](Sandbox& t) { fs::remove_all(t.root / "dist"); },
         {},
         "does not exist"},
        {"--dist names no folder",
         [](Sandbox&) {},
         {"--dist", "/nonexistent/dist"},
         "/nonexistent/dist does not exist"},
        {"no index.html",
         [](Sandbox& t) { fs::remove(t.root / "dist/index.html"); },
         {},
         "no index.html"},
        {"icon not 32x32",
         [](Sandbox& t) {
             fs::copy_file(fs::path(NUVRA_SOURCE_DIR) / "tests/fixtures/icons/16x16.png",
                           t.root / "shell/icons/32x32.png", fs::copy_options::overwrite_existing);
         },
         {},
         "must be 32x32"},
        {"icon missing",
         [](Sandbox& t) { fs::remove(t.root / "shell/icons/32x32.png"); },
         {},
         "32x32.png"},
        {"version not semantic",
         [](Sandbox& t) {
             // The version lacks its patch part.
             t.config["version"] = "0.1";
             t.write_config();
         },
         {},
         "invalid semantic version"},
        {"development URL not a URL",
         [](Sandbox&) {},
         {"--dev-url", "localhost:1420"},
         "development-server URL"},
        {"identifier with a slash",
         [](Sandbox&) {},
         {"--identifier", "example/../x"},
         "application identifier"},
        {"setting not given",
         [](Sandbox& t) {
             // Points the identifier at a placeholder that no build option supplies.
             t.config["identifier"] = "@no_such_setting@";
             t.write_config();
         },
         {},
         "no_such_setting"},
        {"configuration not JSON",
         [](Sandbox& t) { std::ofstream(t.root / "shell/app.json") << "{ nope"; },
         {},
         "is not a JSON object"},
        {"unknown option", [](Sandbox&) {}, {"--frobnicate", "1"}, "unknown option"},
        {"unknown permission",
         [](Sandbox& t) {
             t.edit_capability("tabs", "permissions", Json::array({"window:allow-fly"}));
         },
         {},
         "tabs-capability.json: unknown permission \"window:allow-fly\""},
        {"bad label pattern",
         [](Sandbox& t) { t.edit_capability("chrome", "windows", Json::array({"ma in"})); },
         {},
         "chrome-capability.json: label pattern \"ma in\""},
        {"URL pattern that does not parse",
         [](Sandbox& t) {
             // An unbalanced parenthesis in a remote URL pattern must be reported with the file
             // name.
             t.edit_capability("tabs", "remote", Json::array({"https://erp.example/(unclosed"}));
         },
         {},
         "tabs-capability.json: URL pattern \"https://erp.example/(unclosed\" does not parse"},
        {"host setting not given",
         [](Sandbox& t) {
             // Placeholders in capability URL patterns are filled from the --host settings, and an
             // unknown name is reported.
             t.edit_capability("tabs", "remote", Json::array({"https://@no_such_host@/*"}));
         },
         {},
         "tabs-capability.json: build setting \"no_such_host\" is not given"},
        {"no catalogue", [](Sandbox&) {}, {"--permissions", "/nonexistent"}, "/nonexistent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox per case keeps each spoiled file from leaking into the next case; it is
        // not const because the spoil function needs write access.
        Sandbox sandbox;
        c.spoil(sandbox);
        const auto result = sandbox.generate(c.extra);
        EXPECT_NE(result.exit_status, 0);
        EXPECT_NE(result.error_output.find(c.message), std::string::npos) << result.error_output;
        // No failure may leave an output file behind.
        EXPECT_FALSE(fs::exists(sandbox.output()));
    }
}

} // namespace
