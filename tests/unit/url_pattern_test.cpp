// URL patterns: the web-platform-tests URL Pattern data as a table, and the patterns this system
// writes for its remote pages.

#include "framework/url/url.hpp"
#include "framework/url/url_pattern.hpp"
#include "url/pattern/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using framework::UrlPattern;
using framework::UrlPatternComponentResult;
using framework::UrlPatternInit;
using framework::UrlPatternOptions;
using framework::UrlPatternResult;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Conformance: every case of the web-platform-tests URL Pattern data.

constexpr const char* WPT_URL_PATTERN_DATA = NUVRA_WPT_DIR "/urlpatterntestdata.json";

// Cases this implementation cannot pass, by position in the data file, with the reason.
const std::map<std::size_t, std::string> EXPECTED_FAILURES = {};

const char* const COMPONENTS[] = {"protocol", "username", "password", "hostname",
                                  "port",     "pathname", "search",   "hash"};

// The data holds lone UTF-16 surrogates, which a page's strings turn into U+FFFD before any URL
// code sees them; JSON parsers refuse them, so they are replaced first.
std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&text](std::size_t i, unsigned low, unsigned high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return false;
        }
        const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
        return value >= low && value <= high;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
            out += text.substr(i, 12);
            i += 12;
        } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
            out += "\\ufffd";
            i += 6;
        } else {
            out += text.substr(i, 2);
            i += 2;
        }
    }
    return out;
}

struct WptCase {
    std::size_t position; // index in the data file, to find a failing case again
    json data;
};

std::vector<WptCase> load_wpt_cases() {
    std::ifstream file(WPT_URL_PATTERN_DATA);
    if (!file) {
        return {};
    }
    std::stringstream text;
    text << file.rdbuf();
    json entries = json::parse(replace_lone_surrogates(text.str()));
    std::vector<WptCase> cases;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        cases.push_back({i, entries[i]});
    }
    return cases;
}

const std::vector<WptCase>& wpt_cases() {
    static const std::vector<WptCase> cases = load_wpt_cases();
    return cases;
}

void PrintTo(const WptCase& wpt_case, std::ostream* out) {
    *out << wpt_case.data["pattern"].dump() << " " << wpt_case.data.value("inputs", json()).dump();
}

UrlPatternInit init_from(const json& object) {
    UrlPatternInit init;
    auto read = [&object](const char* key) -> std::optional<std::string> {
        return object.contains(key) ? std::optional(object[key].get<std::string>()) : std::nullopt;
    };
    init.protocol = read("protocol");
    init.username = read("username");
    init.password = read("password");
    init.hostname = read("hostname");
    init.port = read("port");
    init.pathname = read("pathname");
    init.search = read("search");
    init.hash = read("hash");
    init.base_url = read("baseURL");
    return init;
}

UrlPatternOptions options_from(const json& object) {
    return {.ignore_case = object.is_object() && object.value("ignoreCase", false)};
}

// Builds the pattern as the test's constructor call would; none for a call this interface does
// not offer (an init dictionary with a separate base URL, which the standard refuses).
std::optional<framework::Result<UrlPattern>> construct(const json& arguments) {
    if (arguments.empty()) {
        return UrlPattern::parse(UrlPatternInit{});
    }
    const json& first = arguments[0];
    if (first.is_object()) {
        if (arguments.size() > 1 && arguments[1].is_string()) {
            return std::nullopt;
        }
        return UrlPattern::parse(init_from(first), arguments.size() > 1 ? options_from(arguments[1])
                                                                        : UrlPatternOptions{});
    }
    // (pattern), (pattern, base), (pattern, options) or (pattern, base, options); a page's
    // script would turn an object in the base's place into the text "[object Object]".
    const std::string pattern = first.get<std::string>();
    std::optional<std::string> base;
    UrlPatternOptions options;
    if (arguments.size() == 2) {
        if (arguments[1].is_string()) {
            base = arguments[1].get<std::string>();
        } else {
            options = options_from(arguments[1]);
        }
    } else if (arguments.size() == 3) {
        base = arguments[1].is_string() ? arguments[1].get<std::string>() : "[object Object]";
        options = options_from(arguments[2]);
    }
    return UrlPattern::parse(pattern, base ? std::optional<std::string_view>(*base) : std::nullopt,
                             options);
}

const std::string& component_of(const UrlPattern& pattern, const std::string& name) {
    if (name == "protocol") {
        return pattern.protocol();
    }
    if (name == "username") {
        return pattern.username();
    }
    if (name == "password") {
        return pattern.password();
    }
    if (name == "hostname") {
        return pattern.hostname();
    }
    if (name == "port") {
        return pattern.port();
    }
    if (name == "pathname") {
        return pattern.pathname();
    }
    if (name == "search") {
        return pattern.search();
    }
    return pattern.hash();
}

const UrlPatternComponentResult& component_of(const UrlPatternResult& result,
                                              const std::string& name) {
    const std::map<std::string, const UrlPatternComponentResult*> components = {
        {"protocol", &result.protocol}, {"username", &result.username},
        {"password", &result.password}, {"hostname", &result.hostname},
        {"port", &result.port},         {"pathname", &result.pathname},
        {"search", &result.search},     {"hash", &result.hash}};
    return *components.at(name);
}

bool lists(const json& entry, const char* key, const std::string& component) {
    if (!entry.contains(key)) {
        return false;
    }
    for (const json& item : entry[key]) {
        if (item == component) {
            return true;
        }
    }
    return false;
}

// The pattern string the test expects of a component: given, or derived as the test derives it.
std::string expected_pattern_string(const json& entry, const std::string& component) {
    if (entry.contains("expected_obj") && entry["expected_obj"].contains(component)) {
        return entry["expected_obj"][component];
    }
    const json& pattern = entry["pattern"];
    const bool from_init = !pattern.empty() && pattern[0].is_object();
    std::optional<framework::url::Url> base;
    if (from_init && pattern[0].contains("baseURL") && pattern[0]["baseURL"] != "") {
        base = *framework::url::parse(pattern[0]["baseURL"].get<std::string>());
    } else if (pattern.size() > 1 && pattern[1].is_string()) {
        base = *framework::url::parse(pattern[1].get<std::string>());
    }
    const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (lists(entry, "exactly_empty_components", component)) {
        return "";
    }
    if (from_init && pattern[0].contains(component) && pattern[0][component] != "") {
        return pattern[0][component];
    }
    if (from_init) {
        for (const std::string& name : earlier.at(component)) {
            if (pattern[0].contains(name)) {
                return "*";
            }
        }
    }
    if (base && component != "username" && component != "password") {
        if (component == "protocol") {
            return base->scheme();
        }
        if (component == "hostname") {
            return base->hostname();
        }
        if (component == "port") {
            return base->port();
        }
        if (component == "pathname") {
            return base->pathname();
        }
        const std::string value = component == "search" ? base->search() : base->hash();
        return value.empty() ? value : value.substr(1);
    }
    return "*";
}

class WptUrlPatternTest : public testing::TestWithParam<WptCase> {};

TEST(WptUrlPatternData, IsPresent) {
    EXPECT_FALSE(wpt_cases().empty()) << "no cases read from " << WPT_URL_PATTERN_DATA;
}

TEST_P(WptUrlPatternTest, MatchesAsTheStandardSays) {
    const json& entry = GetParam().data;
    if (auto excluded = EXPECTED_FAILURES.find(GetParam().position);
        excluded != EXPECTED_FAILURES.end()) {
        GTEST_SKIP() << excluded->second;
    }

    std::optional<framework::Result<UrlPattern>> constructed = construct(entry["pattern"]);
    if (entry.value("expected_obj", json()) == "error") {
        if (constructed) {
            EXPECT_FALSE(*constructed) << "the pattern parses";
        }
        return;
    }
    ASSERT_TRUE(constructed) << "no such call";
    ASSERT_TRUE(*constructed) << constructed->error();
    const UrlPattern& pattern = **constructed;
    for (const std::string component : COMPONENTS) {
        EXPECT_EQ(component_of(pattern, component), expected_pattern_string(entry, component))
            << "pattern string of the " << component;
    }

    const json inputs = entry.value("inputs", json::array());
    const json& expected = entry["expected_match"];
    if (!inputs.empty() && inputs[0].is_object() && inputs.size() > 1) {
        // An init dictionary with a separate base URL: the standard refuses the call, and this
        // interface has no such call.
        EXPECT_EQ(expected, "error");
        return;
    }
    ASSERT_NE(expected, "error");

    std::optional<UrlPatternResult> result;
    bool tested = false;
    if (inputs.empty() || inputs[0].is_object()) {
        const UrlPatternInit input = inputs.empty() ? UrlPatternInit{} : init_from(inputs[0]);
        tested = pattern.test(input);
        result = pattern.exec(input);
    } else {
        const std::string url = inputs[0];
        const std::optional<std::string> base =
            inputs.size() > 1 ? std::optional(inputs[1].get<std::string>()) : std::nullopt;
        const std::optional<std::string_view> base_view =
            base ? std::optional<std::string_view>(*base) : std::nullopt;
        tested = pattern.test(url, base_view);
        result = pattern.exec(url, base_view);
    }
    EXPECT_EQ(tested, !expected.is_null()) << "test()";
    if (expected.is_null()) {
        EXPECT_FALSE(result) << "exec() matched";
        return;
    }
    ASSERT_TRUE(result) << "exec() did not match";

    const json expected_inputs = expected.value("inputs", inputs);
    if (!inputs.empty() && inputs[0].is_string()) {
        EXPECT_EQ(json(result->inputs), expected_inputs) << "exec() inputs";
    }
    for (const std::string component : COMPONENTS) {
        json expected_component = expected.value(component, json());
        if (expected_component.is_null()) {
            // An absent component matched the empty input, as group "0" of its default "*".
            expected_component = {{"input", ""}, {"groups", json::object()}};
            if (!lists(entry, "exactly_empty_components", component)) {
                expected_component["groups"]["0"] = "";
            }
        }
        const UrlPatternComponentResult& actual = component_of(*result, component);
        EXPECT_EQ(actual.input, expected_component["input"]) << "exec() input of " << component;
        json groups = json::object();
        for (const auto& [name, value] : actual.groups) {
            groups[name] = value ? json(*value) : json();
        }
        EXPECT_EQ(groups, expected_component["groups"]) << "exec() groups of " << component;
    }
}

INSTANTIATE_TEST_SUITE_P(UrlPatternTestData, WptUrlPatternTest, testing::ValuesIn(wpt_cases()),
                         [](const testing::TestParamInfo<WptCase>& info) {
                             return "entry_" + std::to_string(info.param.position);
                         });

// ---------------------------------------------------------------------------------------------
// Remote-page patterns of the kind this system writes: host wildcards, any port, default ports.

struct MatchCase {
    const char* pattern;
    const char* url;
    bool matches;
};

const MatchCase MATCH_CASES[] = {
    // "*." matches one label or several, never the bare domain or a look-alike.
    {"https://*.cloudhost.example/*", "https://a.cloudhost.example/x", true},
    {"https://*.cloudhost.example/*", "https://a.b.cloudhost.example/", true},
    {"https://*.cloudhost.example/*", "https://cloudhost.example/", false},
    {"https://*.cloudhost.example/*", "https://evilcloudhost.example/", false},
    {"https://*.cloudhost.example/*", "https://a.cloudhost.example.evil/", false},
    // No port written: only the scheme's default one, written or not; never another scheme.
    {"https://*.cloudhost.example/*", "https://a.cloudhost.example:443/", true},
    {"https://*.cloudhost.example/*", "https://a.cloudhost.example:8443/", false},
    {"https://*.cloudhost.example/*", "http://a.cloudhost.example/", false},
    // ":*": any port or none; the path is "*" when not written.
    {"http://localhost:*/*", "http://localhost/", true},
    {"http://localhost:*/*", "http://localhost:1420/a/b?c=d#e", true},
    {"http://localhost:*", "http://localhost:8080/app?x#y", true},
    {"http://localhost:*/*", "http://localhost.evil/", false},
    {"http://localhost:*/*", "https://localhost/", false},
    {"http://localhost:*/*", "http://user:secret@localhost:80/", true},
    // Hosts compare in canonical form: case, IPv4 spellings, but a trailing dot is another host.
    {"http://127.0.0.1:*/*", "http://0x7f.0.0.1:9000/", true},
    {"http://127.0.0.1:*/*", "http://127.0.0.2/", false},
    {"https://www.nuvra-erp.example/*", "https://WWW.Nuvra-ERP.example/app", true},
    {"https://www.nuvra-erp.example/*", "https://www.nuvra-erp.example./app", false},
    // A written path leaves query and fragment free.
    {"https://www.nuvra-erp.example/*", "https://www.nuvra-erp.example/?q=1#top", true},
    {"https://www.nuvra-erp.example/app/*", "https://www.nuvra-erp.example/other", false},
    // Not URLs at all.
    {"https://*/*", "not a url", false},
    {"https://*/*", "", false},
};

void PrintTo(const MatchCase& match_case, std::ostream* out) {
    *out << match_case.pattern << " against " << match_case.url;
}

class UrlPatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatchTest, MatchesOnlyWhatThePatternAllows) {
    framework::Result<UrlPattern> pattern = UrlPattern::parse(GetParam().pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->test(GetParam().url), GetParam().matches);
    EXPECT_EQ(pattern->exec(GetParam().url).has_value(), GetParam().matches);
    if (auto parsed = framework::url::parse(GetParam().url)) {
        EXPECT_EQ(pattern->test(*parsed), GetParam().matches) << "as a parsed URL";
        EXPECT_EQ(pattern->exec(*parsed).has_value(), GetParam().matches) << "as a parsed URL";
    }
}

INSTANTIATE_TEST_SUITE_P(RemotePages, UrlPatternMatchTest, testing::ValuesIn(MATCH_CASES));

TEST(UrlPatternTest, ExecReportsEachComponentsGroups) {
    framework::Result<UrlPattern> pattern =
        UrlPattern::parse("https://*.cloudhost.example/:section/*");
    ASSERT_TRUE(pattern) << pattern.error();
    std::optional<UrlPatternResult> result =
        pattern->exec("https://a.b.cloudhost.example/app/x/y?z");
    ASSERT_TRUE(result);
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(result->hostname.groups, (Groups{{"0", "a.b"}}));
    EXPECT_EQ(result->pathname.groups, (Groups{{"section", "app"}, {"0", "x/y"}}));
    EXPECT_EQ(result->search.input, "z");
    EXPECT_EQ(result->inputs, std::vector<std::string>{"https://a.b.cloudhost.example/app/x/y?z"});
}

TEST(UrlPatternTest, IgnoreCaseAppliesToPathQueryAndFragment) {
    const UrlPatternOptions ignore_case{.ignore_case = true};
    framework::Result<UrlPattern> exact = UrlPattern::parse("https://example.com/Docs/a?Q#F");
    framework::Result<UrlPattern> folded =
        UrlPattern::parse("https://example.com/Docs/a?Q#F", std::nullopt, ignore_case);
    ASSERT_TRUE(exact && folded);
    EXPECT_FALSE(exact->test("https://example.com/docs/a?q#f"));
    EXPECT_TRUE(folded->test("https://example.com/docs/a?q#f"));
    EXPECT_TRUE(folded->test("https://EXAMPLE.com/DOCS/a?Q#F"));
}

TEST(UrlPatternTest, RelativePatternsTakeTheBaseUrlsComponents) {
    framework::Result<UrlPattern> pattern =
        UrlPattern::parse("../admin/*", "https://discussion.example/forum/?page=2");
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "discussion.example");
    EXPECT_EQ(pattern->pathname(), "/admin/*");
    EXPECT_TRUE(pattern->test("https://discussion.example/admin/update?id=1"));
    EXPECT_FALSE(pattern->test("https://discussion.example/forum/admin/"));
}

TEST(UrlPatternTest, RefusesPatternsThatCannotMatchAsWritten) {
    const char* const invalid[] = {
        "/app/*",                       // no protocol and no base URL
        "https://example.com/:id/:id",  // a group name twice
        "https://example.com/:id(\\m)", // not an ECMAScript escape
        "https://example.com/((?R))",   // PCRE2 syntax that ECMAScript lacks
        "https://example.com/(a",       // unbalanced
        "https://exa mple.com/*",       // not a host
        "https://example.com:99999/*",  // not a port
        "https://example.com/{a",       // unclosed group
    };
    for (const char* pattern : invalid) {
        framework::Result<UrlPattern> parsed = UrlPattern::parse(pattern);
        EXPECT_FALSE(parsed) << pattern;
        if (!parsed) {
            EXPECT_NE(parsed.error().find(pattern), std::string::npos) << parsed.error();
        }
    }
}

TEST(UrlPatternTest, CopiesShareOneCompiledPatternAcrossThreads) {
    framework::Result<UrlPattern> parsed = UrlPattern::parse("https://*.cloudhost.example/:id/*");
    ASSERT_TRUE(parsed) << parsed.error();
    const UrlPattern copy = *parsed;
    std::vector<std::thread> threads;
    std::vector<int> matches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string url = "https://h" + std::to_string(i) + ".cloudhost.example/" +
                                        std::to_string(t) + "/x";
                matches[t] += copy.test(url) && !copy.test("https://cloudhost.example/x/y");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(matches, (std::vector<int>{500, 500, 500, 500}));
}

// ---------------------------------------------------------------------------------------------
// Regexp groups are ECMAScript with the v flag; PCRE2 runs them after a rewrite.

struct RegexCase {
    const char* expression;
    const char* subject;
    bool matches;
};

const RegexCase REGEX_CASES[] = {
    {"^[[a-z]--[aeiou]]$", "b", true},
    {"^[[a-z]--[aeiou]]$", "e", false},
    {"^[\\d&&[0-4]]$", "3", true},
    {"^[\\d&&[0-4]]$", "7", false},
    {"^[^[a-c]]$", "d", true},
    {"^[^[a-c]]$", "b", false},
    {"^[[a]b]$", "b", true},
    {"^[\\q{ab|c}x]$", "ab", true},
    {"^[\\q{ab|c}x]$", "b", false},
    {"^[\\]\\-]$", "-", true},
    {"^[\\p{L}--[a-z]]$", "\u00e9", true},
    {"^[\\p{L}--[a-z]]$", "q", false},
    {"^[^]$", "\u4e00", true},
    {"^[]$", "a", false},
    {"^(?i:a)b$", "Ab", true},
    {"^\\u0041$", "A", true},
};

class RegexTest : public testing::TestWithParam<RegexCase> {};

TEST_P(RegexTest, MatchesAsEcmaScriptWould) {
    framework::Result<framework::url_pattern::Regex> regex =
        framework::url_pattern::Regex::compile(GetParam().expression, false);
    ASSERT_TRUE(regex) << regex.error();
    EXPECT_EQ(regex->test(GetParam().subject), GetParam().matches)
        << GetParam().expression << " on " << GetParam().subject;
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RegexTest, testing::ValuesIn(REGEX_CASES));

TEST(RegexTest, RefusesWhatEcmaScriptRefuses) {
    for (const char* expression : {"\\H", "a\\K", "(?R)", "(?>a)", "(?|a)", "\\Qa\\E", "[a"}) {
        EXPECT_FALSE(framework::url_pattern::Regex::compile(expression, false)) << expression;
    }
}

} // namespace
