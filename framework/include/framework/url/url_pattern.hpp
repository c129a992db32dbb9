#pragma once

// URL patterns as the WHATWG URL Pattern standard defines them: a pattern per URL component,
// parsed from a constructor string or an init dictionary, matched against URLs.

#include "framework/result.hpp"
#include "framework/url/url.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

// The standard's URLPatternInit: each component, and a base URL the others are relative to.
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
        base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// One component's match: the canonical input and its groups in pattern order (none: the group's
// optional part did not take part in the match).
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::vector<std::string> inputs;
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// A compiled pattern. Immutable once parsed, so copies share their compiled expressions and
// concurrent `test`/`exec` calls are safe.
class UrlPattern {
  public:
    static Result<UrlPattern> parse(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
    static Result<UrlPattern> parse(const UrlPatternInit& init, UrlPatternOptions options = {});

    // A URL that does not parse matches nothing.
    bool test(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
    bool test(const UrlPatternInit& input) const;
    std::optional<UrlPatternResult>
    exec(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;
    // A URL parsed once can be matched against many patterns without parsing it again.
    bool test(const url::Url& url) const;
    std::optional<UrlPatternResult> exec(const url::Url& url) const;

    // Each component's pattern string, as the standard's getters give it.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;

    // Whether any component uses a regexp group.
    bool has_regexp_groups() const;

    struct Compiled;

  private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled)
        : compiled_(std::move(compiled)) {}

    std::shared_ptr<const Compiled> compiled_;
};

} // namespace framework
