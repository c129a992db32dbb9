// Any text either is refused as a URL pattern with a reason, or compiles into a pattern whose
// normalised component strings compile again, and which answers test and exec alike for URLs.
// The input's first line is the pattern; a second line, if any, is one more URL to match.
#include "framework/url/url_pattern.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "url_pattern_fuzz: %s\n", what);
    std::abort();
}

void check(const framework::Result<framework::UrlPattern>& parsed, std::string_view extra_url) {
    if (!parsed) {
        if (parsed.error().empty())
            broken("refusal without a reason");
        return;
    }
    const framework::UrlPattern& pattern = *parsed;
    const framework::UrlPatternInit normalised{
        pattern.protocol(), pattern.username(), pattern.password(),
        pattern.hostname(), pattern.port(),     pattern.pathname(),
        pattern.search(),   pattern.hash(),     std::nullopt};
    if (!framework::UrlPattern::parse(normalised))
        broken("the normalised component patterns do not compile again");

    const std::string_view urls[] = {
        "https://www.example.com/",
        "http://user:pass@localhost:8080/a/b/c?x=1&y=2#frag",
        "https://a.b.cloudhost.example/app/%E2%9C%93?q",
        "mailto:someone@example.com",
        "file:///tmp/x",
        "http://[::1]:1420/",
        extra_url,
    };
    for (std::string_view url : urls) {
        const bool tested = pattern.test(url);
        const std::optional<framework::UrlPatternResult> result = pattern.exec(url);
        if (tested != result.has_value())
            broken("test and exec disagree");
    }
    const framework::UrlPatternInit input{"https", "", "", "example.com", "",
                                          "/a",    "", "", std::nullopt};
    if (pattern.test(input) != pattern.exec(input).has_value())
        broken("test and exec disagree on an init dictionary");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view pattern = text.substr(0, newline);
    const std::string_view extra_url =
        newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    check(framework::UrlPattern::parse(pattern), extra_url);
    check(framework::UrlPattern::parse(pattern, "https://example.com/base/?q#h"), extra_url);
    check(framework::UrlPattern::parse(pattern, std::nullopt, {.ignore_case = true}), extra_url);
    framework::UrlPatternInit init;
    init.pathname = std::string(pattern);
    init.hostname = std::string(extra_url);
    check(framework::UrlPattern::parse(init), extra_url);
    return 0;
}
