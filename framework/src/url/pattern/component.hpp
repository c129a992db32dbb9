#pragma once

// One compiled component of a URL pattern, and the constructor-string parser that splits a
// pattern string into components.

#include "framework/result.hpp"
#include "framework/url/url_pattern.hpp"
#include "url/pattern/regex.hpp"
#include "url/pattern/syntax.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::url_pattern {

struct Component {
    std::string pattern_string;
    Regex regex;
    std::vector<std::string> group_names;
    // Per group: it is "(...)?" alone, whose empty match ECMAScript reports as no match at all
    // (an empty iteration of a quantifier does not count), where PCRE2 reports "".
    std::vector<bool> unmatched_when_empty;
    bool has_regexp_groups = false;
    // The pattern is "*" alone, so every input matches with itself as group "0".
    bool matches_everything = false;
    // The pattern is fixed text alone, matched case-sensitively: only that text matches.
    std::optional<std::string> exact_text;
};

inline const PatternOptions DEFAULT_OPTIONS{"", "", false};
inline const PatternOptions HOSTNAME_OPTIONS{".", "", false};
inline const PatternOptions PATHNAME_OPTIONS{"/", "/", false};

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const PatternOptions& options);

// Whether the protocol pattern matches any special scheme ("http", "file", ...).
bool matches_special_scheme(const Component& protocol);

// Splits a constructor string ("https://*.example/:path*") into its components; those it does
// not name stay absent.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

} // namespace framework::url_pattern
