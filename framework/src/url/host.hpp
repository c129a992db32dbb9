#pragma once

// The URL standard's host parser and host serialiser.

#include "framework/url/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace framework::url {

// Parses a host (UTF-8) and returns it serialised: a lower-case ASCII domain, a dotted IPv4
// address, a bracketed IPv6 address, or, when `is_opaque` (URLs of non-special schemes), an opaque
// host. The empty input gives the empty host only when `is_opaque`.
std::expected<std::string, UrlErrorKind> parse_host(std::string_view input, bool is_opaque);

} // namespace framework::url
