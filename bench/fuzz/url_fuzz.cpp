// Every text the URL parser accepts, with or without a base, serialises to an href that parses
// again to the same URL, whatever base it is read against, and reads the same a second time.
#include "framework/url/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using framework::url::parse;
using framework::url::Url;

namespace {

// Bases of every kind the parser treats apart: special, non-special, file, opaque path.
constexpr const char* BASES[] = {
    "https://user:pw@example.org:8080/dir/page?q=1#frag",
    "http://[::1]/a/b/c",
    "file:///C:/dir/file",
    "web+demo://host/path/",
    "web+demo:/.//path",
    "sc:opaque path",
};

[[noreturn]] void broken(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "url_fuzz: %s\n  input: %.*s\n  %s\n", what,
                 static_cast<int>(input.size()), input.data(), detail.c_str());
    std::abort();
}

std::string getters(const Url& url) {
    return url.href() + "\n" + url.origin() + "\n" + url.protocol() + "\n" + url.username() + "\n" +
           url.password() + "\n" + url.host() + "\n" + url.hostname() + "\n" + url.port() + "\n" +
           url.pathname() + "\n" + url.search() + "\n" + url.hash();
}

void check_accepted(std::string_view input, const Url& url, const Url& other_base) {
    const std::string href = url.href();
    for (unsigned char c : href)
        if (c < 0x20 || c > 0x7e)
            broken("the href holds a byte outside printable ASCII", input, href);
    auto reparsed = parse(href);
    if (!reparsed)
        broken("the href does not parse", input, href + " -> " + reparsed.error().message());
    if (getters(*reparsed) != getters(url))
        broken("the href parses to another URL", input,
               getters(url) + "\n->\n" + getters(*reparsed));
    auto again = parse(reparsed->href());
    if (!again || again->href() != href)
        broken("serialising is not idempotent", input, href);
    // An href is absolute: a base changes nothing.
    auto against_base = parse(href, &other_base);
    if (!against_base || against_base->href() != href)
        broken("the href reads differently against a base", input,
               href + " -> " + (against_base ? against_base->href() : "failure"));
}

} // namespace

// The input is a text alone, or a base and a text separated by a NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto bases = [] {
        std::vector<Url> parsed;
        for (const char* text : BASES)
            parsed.push_back(*parse(text));
        return parsed;
    }();
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto nul = all.find('\0');
    if (nul == std::string_view::npos) {
        if (auto url = parse(all))
            check_accepted(all, *url, bases.front());
        for (const Url& base : bases)
            if (auto url = parse(all, &base))
                check_accepted(all, *url, bases.front());
        return 0;
    }
    auto base = parse(all.substr(0, nul));
    if (!base)
        return 0;
    check_accepted(all.substr(0, nul), *base, bases.front());
    const std::string_view input = all.substr(nul + 1);
    if (auto url = parse(input, &*base))
        check_accepted(input, *url, *base);
    return 0;
}
