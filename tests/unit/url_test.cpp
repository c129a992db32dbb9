// The URL parser against the conformance data and its own cases.
#include "framework/url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

using framework::url::parse;
using framework::url::Url;
using framework::url::UrlError;
using framework::url::UrlErrorKind;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Conformance: every case of the web-platform-tests URL data.

constexpr const char* WPT_URL_DATA = NUVRA_WPT_DIR "/urltestdata.json";

// Cases that libidn2 makes impossible to pass, by input, with the reason. None at present.
const std::map<std::string, std::string> IMPOSSIBLE_WITH_LIBIDN2 = {};

// Inputs the data expects to parse although ToASCII (UTS #46 revision 33) refuses an A-label in
// them, as the web engine does: "xn--" decodes to an empty label, "xn--pokxncvks" to mapped code
// points. These must fail.
const std::map<std::string, std::string> REFUSED_BY_TOASCII = {
    {"https://xn--/", "empty A-label"},
    {"file://xn--/p", "empty A-label"},
    {"http://a.b.c.xn--pokxncvks", "A-label of mapped code points"},
    {"http://10.0.0.xn--pokxncvks", "A-label of mapped code points"},
    {"http://a.b.c.XN--pokxncvks", "A-label of mapped code points"},
    {"http://a.b.c.Xn--pokxncvks", "A-label of mapped code points"},
    {"http://10.0.0.XN--pokxncvks", "A-label of mapped code points"},
    {"http://10.0.0.xN--pokxncvks", "A-label of mapped code points"},
};

struct WptCase {
    std::size_t position; // index in the data file, to find a failing case again
    json data;
};

// A missing or unreadable file gives no cases, which WptUrlData.IsComplete reports as a failure.
std::vector<WptCase> load_wpt_cases() {
    std::ifstream file(WPT_URL_DATA);
    if (!file) {
        return {};
    }
    json entries = json::parse(file, nullptr, false);
    if (!entries.is_array()) {
        return {};
    }
    std::vector<WptCase> cases;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].is_object()) { // the strings are comments
            cases.push_back({i, entries[i]});
        }
    }
    return cases;
}

const std::vector<WptCase>& wpt_cases() {
    static const std::vector<WptCase> cases = load_wpt_cases();
    return cases;
}

struct Getter {
    const char* name;
    std::string (*read)(const Url&);
};

const Getter GETTERS[] = {
    {"href", [](const Url& u) { return u.href(); }},
    {"protocol", [](const Url& u) { return u.protocol(); }},
    {"username", [](const Url& u) { return u.username(); }},
    {"password", [](const Url& u) { return u.password(); }},
    {"host", [](const Url& u) { return u.host(); }},
    {"hostname", [](const Url& u) { return u.hostname(); }},
    {"port", [](const Url& u) { return u.port(); }},
    {"pathname", [](const Url& u) { return u.pathname(); }},
    {"search", [](const Url& u) { return u.search(); }},
    {"hash", [](const Url& u) { return u.hash(); }},
    {"origin", [](const Url& u) { return u.origin(); }},
};

std::string describe(const std::expected<Url, UrlError>& parsed) {
    return parsed ? "parsed as " + parsed->href() : "failed: " + parsed.error().message();
}

// Prints a case as its input in test names and failure reports.
void PrintTo(const WptCase& wpt_case, std::ostream* out) {
    *out << wpt_case.data["input"].dump();
}

// Bases of the kinds that "relativeTo" names; the data says only that some such base exists.
constexpr const char* HIERARCHICAL_BASES[] = {"http://example.org/foo/bar",
                                              "https://example.org/foo/bar"};
constexpr const char* OPAQUE_BASES[] = {"sc:x"};

bool parses_against_any(const std::string& input, std::span<const char* const> bases) {
    return std::ranges::any_of(bases, [&](const char* base_text) {
        std::expected<Url, UrlError> base = parse(base_text);
        return base && parse(input, &*base);
    });
}

class WptUrlTest : public testing::TestWithParam<WptCase> {};

// The data file as pinned holds 891 cases; a cut or emptied copy must not pass as conformance.
TEST(WptUrlData, IsComplete) {
    EXPECT_GE(wpt_cases().size(), 891u) << "cases read from " << WPT_URL_DATA;
}

TEST_P(WptUrlTest, ParsesAsTheStandardSays) {
    const json& expected = GetParam().data;
    const std::string input = expected["input"];
    SCOPED_TRACE("input: " + expected["input"].dump() + ", base: " + expected["base"].dump());
    if (auto excluded = IMPOSSIBLE_WITH_LIBIDN2.find(input);
        excluded != IMPOSSIBLE_WITH_LIBIDN2.end()) {
        GTEST_SKIP() << excluded->second;
    }
    if (auto refused = REFUSED_BY_TOASCII.find(input); refused != REFUSED_BY_TOASCII.end()) {
        EXPECT_FALSE(parse(input)) << refused->second;
        return;
    }

    std::optional<Url> base;
    if (!expected["base"].is_null()) {
        std::expected<Url, UrlError> parsed_base = parse(expected["base"].get<std::string>());
        ASSERT_TRUE(parsed_base) << "base " << describe(parsed_base);
        base = *parsed_base;
    }
    std::expected<Url, UrlError> parsed = parse(input, base ? &*base : nullptr);

    if (expected.value("failure", false)) {
        EXPECT_FALSE(parsed) << describe(parsed);
        // "relativeTo": the input fails alone but resolves against some base of that kind.
        const std::string relative_to = expected.value("relativeTo", "");
        if (!relative_to.empty()) {
            EXPECT_TRUE(parses_against_any(input, HIERARCHICAL_BASES)) << "against a base";
        }
        if (relative_to == "any-base") {
            EXPECT_TRUE(parses_against_any(input, OPAQUE_BASES)) << "against an opaque base";
        }
        return;
    }

    ASSERT_TRUE(parsed) << describe(parsed);
    for (const Getter& getter : GETTERS) {
        if (expected.contains(getter.name)) {
            EXPECT_EQ(getter.read(*parsed), expected[getter.name].get<std::string>())
                << getter.name;
        }
    }
    // Serialising and parsing again changes nothing.
    std::expected<Url, UrlError> reparsed = parse(parsed->href());
    ASSERT_TRUE(reparsed) << "reparsing " << describe(reparsed);
    EXPECT_EQ(reparsed->href(), parsed->href());
}

INSTANTIATE_TEST_SUITE_P(UrlTestData, WptUrlTest, testing::ValuesIn(wpt_cases()),
                         [](const testing::TestParamInfo<WptCase>& info) {
                             return "entry_" + std::to_string(info.param.position);
                         });

// ---------------------------------------------------------------------------------------------
// International domain names where libidn2 alone would answer otherwise than the standard.

struct DomainCase {
    std::string input;
    std::optional<std::string> hostname; // none: the parse fails
};

const DomainCase DOMAIN_CASES[] = {
    // Symbols are valid in UTS #46 though IDNA2008 disallows them.
    {"http://\u2615.example/", "xn--53h.example"},
    {"http://\u00F1.xn--53h/", "xn--ida.xn--53h"},
    // ASCII symbols beside non-ASCII code points are valid unless the URL forbids them.
    {"http://\u00F1'.example/", "xn--'-qga.example"},
    {"http://\u00F1<.example/", std::nullopt},
    // The Bidi rule holds: a right-to-left label must not start with a digit.
    {"http://80\u05D0/", std::nullopt},
    {"http://\u05D080/", "xn--80-uld"},
    // Deviations stay (nontransitional); the symbol fallback must not map them away.
    {"http://fa\u00DF.example/", "xn--fa-hia.example"},
    // ASCII labels beside a non-ASCII one: hyphens and length are not checked.
    {"http://-a-.\u00F1/", "-a-.xn--ida"},
    {"http://ab--c.\u00F1/", "ab--c.xn--ida"},
    {"http://" + std::string(70, 'a') + ".\u00F1/", std::string(70, 'a') + ".xn--ida"},
    {"http://\u00F1." + std::string(250, 'b') + "/", "xn--ida." + std::string(250, 'b')},
    // A-labels beside a non-ASCII label are checked; they must decode to non-ASCII.
    {"http://\u00F1.XN--9CA/", "xn--ida.xn--9ca"},
    {"http://\u00F1.xn--abc-/", std::nullopt},
    {"http://\u00F1.xn--/", std::nullopt},
    // Ideographic and fullwidth full stops separate labels.
    {"http://\u00F1\u3002example\uFF0Ecom/", "xn--ida.example.com"},
    // A-labels in ASCII domains are checked the same way: they must decode, to valid code points
    // that are not all ASCII.
    {"http://WWW.XN--9CA.com/", "www.xn--9ca.com"},
    {"http://xn--53h.example/", "xn--53h.example"},
    {"http://xn--a.com/", std::nullopt}, // decodes to U+0080, a control
    {"http://xn--/", std::nullopt},      // decodes to nothing
    {"http://a.xn--/", std::nullopt},
    {"http://xn--abc-.com/", std::nullopt},     // decodes to ASCII only
    {"http://xn--ls8h=/", std::nullopt},        // not Punycode
    {"http://xn--1ug.example/", std::nullopt},  // a joiner out of context
    {"http://xn--xn---epa.com/", std::nullopt}, // decodes to another "xn--"
    {"http://xn--a.xn--nxa/", std::nullopt},
    // A-labels with ASCII symbols, as written for U-labels such as "ñxc$", parse again.
    {"http://\u00d1xc$/", "xn--xc$-6ma"},
    {"http://xn--xc$-6ma/", "xn--xc$-6ma"},
    {"http://XN--'-QGA/", "xn--'-qga"},
    {"http://xn--xc$-6m!/", std::nullopt}, // not Punycode
    {"http://xn--ab$c-/", std::nullopt},   // decodes to ASCII only
};

void PrintTo(const DomainCase& domain_case, std::ostream* out) {
    *out << domain_case.input;
}

class DomainTest : public testing::TestWithParam<DomainCase> {};

TEST_P(DomainTest, FollowsUts46AsTheStandardConfiguresIt) {
    std::expected<Url, UrlError> parsed = parse(GetParam().input);
    if (!GetParam().hostname) {
        EXPECT_FALSE(parsed) << describe(parsed);
        return;
    }
    ASSERT_TRUE(parsed) << describe(parsed);
    EXPECT_EQ(parsed->hostname(), *GetParam().hostname);
}

INSTANTIATE_TEST_SUITE_P(Idna, DomainTest, testing::ValuesIn(DOMAIN_CASES));

// ---------------------------------------------------------------------------------------------
// Failure messages, which callers show to people.

struct MessageCase {
    const char* input;
    const char* message;
};

const MessageCase MESSAGE_CASES[] = {
    {"http://", "empty host"},
    {"https://user:pass@/path", "empty host"},
    {"http://:8080/", "empty host"},
    {"http://\u00AD/", "invalid international domain name"},      // soft hyphen only: nothing left
    {"http://%ff.example/", "invalid international domain name"}, // not UTF-8 once decoded
    {"http://\uFFFD.example/", "invalid international domain name"},
    {"http://example.com:65536/", "invalid port number"},
    {"http://example.com:80a/", "invalid port number"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[::1.2.3]/", "invalid IPv6 address"},
    {"http://exa mple.org/", "invalid domain character"},
    {"http://exa%23mple.org/", "invalid domain character"},
    {"http://\u00F1%00/", "invalid domain character"}, // NUL beside non-ASCII
    {"sc://exa[mple/", "invalid domain character"},
    {"", "relative URL without a base"},
    {"www.example.com", "relative URL without a base"},
    {"/dashboard", "relative URL without a base"},
};

void PrintTo(const MessageCase& message_case, std::ostream* out) {
    *out << message_case.input;
}

class UrlMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(UrlMessageTest, NamesTheFailure) {
    std::expected<Url, UrlError> parsed = parse(GetParam().input);
    ASSERT_FALSE(parsed) << describe(parsed);
    EXPECT_EQ(parsed.error().message(), GetParam().message);
    EXPECT_EQ(framework::url::parse_with_message(GetParam().input).error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(WithoutBase, UrlMessageTest, testing::ValuesIn(MESSAGE_CASES));

TEST(UrlMessage, RelativeTextAgainstAnOpaqueBase) {
    std::expected<Url, UrlError> base = parse("mailto:someone@example.org");
    ASSERT_TRUE(base);
    std::expected<Url, UrlError> parsed = parse("other", &*base);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlMessage, InputTooLong) {
    // Four gigabytes of input cannot be built in a test; the kind's text is what callers see.
    EXPECT_EQ(UrlError(UrlErrorKind::InputTooLong).message(),
              "URLs more than 4 GB are not supported");
}

} // namespace
