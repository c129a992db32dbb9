// URL component canonicalisation for URL patterns: the URL parser's states run on their own, as if
// on a dummy "https://dummy.invalid/" URL with a state override.

#include "url/pattern/canon.hpp"

#include "framework/support/utf8.hpp"
#include "framework/url/url.hpp"
#include "url/host.hpp"
#include "url/text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace framework::url_pattern {

namespace {

using url::EncodeSet;

// The URL parser drops every tab and newline of its input.
std::u32string parser_input(std::string_view value) {
    std::u32string input = decode_utf8(value);
    std::erase_if(input, url::is_ascii_tab_or_newline);
    return input;
}

bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || url::ascii_lowercase(segment) == "%2e";
}

bool is_double_dot_segment(std::string_view segment) {
    const std::string lower = url::ascii_lowercase(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

} // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Result<url::Url> parsed = url::parse_with_message(std::string(value) + "://dummy.invalid/");
    if (!parsed) {
        return fail("invalid protocol \"" + std::string(value) + "\"");
    }
    return parsed->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
    return url::percent_encode(decode_utf8(value), EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
    return url::percent_encode(decode_utf8(value), EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The host state of a special URL, overridden: the host ends at the first delimiter.
    std::u32string buffer;
    bool inside_brackets = false;
    for (char32_t c : parser_input(value)) {
        if (c == U':' && !inside_brackets) {
            return fail("invalid hostname \"" + std::string(value) + "\"");
        }
        if (c == U'/' || c == U'?' || c == U'#' || c == U'\\') {
            break;
        }
        if (c == U'[') {
            inside_brackets = true;
        } else if (c == U']') {
            inside_brackets = false;
        }
        buffer += c;
    }
    if (buffer.empty()) {
        return fail("invalid hostname \"" + std::string(value) + "\"");
    }
    std::expected<std::string, url::UrlErrorKind> host =
        url::parse_host(encode_utf8(buffer), false);
    if (!host) {
        return fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return *host;
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!url::is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' &&
            c != ':') {
            return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result += static_cast<char>(url::ascii_lowercase(static_cast<unsigned char>(c)));
    }
    return result;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
    if (value.empty()) {
        return std::string();
    }
    // The port state, overridden: leading digits make the port, whatever follows them.
    std::uint32_t port = 0;
    bool has_digits = false;
    for (char32_t c : parser_input(value)) {
        if (!url::is_ascii_digit(c)) {
            break;
        }
        has_digits = true;
        port = port * 10 + (c - U'0');
        if (port > 65535) {
            return fail("invalid port \"" + std::string(value) + "\"");
        }
    }
    if (!has_digits) {
        return fail("invalid port \"" + std::string(value) + "\"");
    }
    if (protocol && url::default_port(*protocol) == port) {
        return std::string();
    }
    return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // A piece of a path need not start with "/"; "/-" stands in front of it so that the parser
    // neither adds a slash nor reads a leading dot as a dot segment, and is removed afterwards.
    const bool leading_slash = value.front() == '/';
    std::u32string input = parser_input(value);
    if (!leading_slash) {
        input.insert(0, U"/-");
    }
    // The path start and path states of a special URL, overridden.
    std::vector<std::string> path;
    std::string buffer;
    std::size_t i = !input.empty() && (input[0] == U'/' || input[0] == U'\\') ? 1 : 0;
    for (;; ++i) {
        const char32_t c = i < input.size() ? input[i] : url::END_OF_INPUT;
        const bool is_slash = c == U'/' || c == U'\\';
        if (c != url::END_OF_INPUT && !is_slash) {
            url::append_percent_encoded(buffer, c, EncodeSet::Path);
            continue;
        }
        if (is_double_dot_segment(buffer)) {
            if (!path.empty()) {
                path.pop_back();
            }
            if (!is_slash) {
                path.emplace_back();
            }
        } else if (is_single_dot_segment(buffer)) {
            if (!is_slash) {
                path.emplace_back();
            }
        } else {
            path.push_back(buffer);
        }
        buffer.clear();
        if (c == url::END_OF_INPUT) {
            break;
        }
    }
    std::string result;
    for (const std::string& segment : path) {
        result += '/';
        result += segment;
    }
    if (!leading_slash) {
        result = result.size() >= 2 ? result.substr(2) : std::string();
    }
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return url::percent_encode(parser_input(value), EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
    return url::percent_encode(parser_input(value), EncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return url::percent_encode(parser_input(value), EncodeSet::Fragment);
}

} // namespace framework::url_pattern
