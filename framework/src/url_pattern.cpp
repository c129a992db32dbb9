// URL Pattern: parsing component patterns, compiling them and matching URLs against them.

#include "framework/url_pattern.hpp"

namespace framework {

// Holds the pattern string of each component; the accessors below return references into it, which
// stay valid only while the object compiled_ points to lives.
struct UrlPattern::Compiled {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

Result<UrlPattern> UrlPattern::parse(std::string_view, std::optional<std::string_view>,
                                     UrlPatternOptions) {
    return fail("URL patterns are not implemented yet");
}

Result<UrlPattern> UrlPattern::parse(const UrlPatternInit&, UrlPatternOptions) {
    return fail("URL patterns are not implemented yet");
}

bool UrlPattern::test(std::string_view, std::optional<std::string_view>) const {
    return false;
}

bool UrlPattern::test(const UrlPatternInit&) const {
    return false;
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view,
                                                 std::optional<std::string_view>) const {
    return std::nullopt;
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit&) const {
    return std::nullopt;
}

// Each accessor dereferences compiled_ with no check, so it needs compiled_ to point at an object.
const std::string& UrlPattern::protocol() const {
    return compiled_->protocol;
}
const std::string& UrlPattern::username() const {
    return compiled_->username;
}
const std::string& UrlPattern::password() const {
    return compiled_->password;
}
const std::string& UrlPattern::hostname() const {
    return compiled_->hostname;
}
const std::string& UrlPattern::port() const {
    return compiled_->port;
}
const std::string& UrlPattern::pathname() const {
    return compiled_->pathname;
}
const std::string& UrlPattern::search() const {
    return compiled_->search;
}
const std::string& UrlPattern::hash() const {
    return compiled_->hash;
}

bool UrlPattern::has_regexp_groups() const {
    return false;
}

} // namespace framework
