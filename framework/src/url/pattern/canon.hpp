#pragma once

// Canonicalising the fixed text of each URL component the way the URL parser would write it.

#include "framework/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace framework::url_pattern {

// Each takes and gives UTF-8; the empty text stays empty. A failure means the text can never be
// part of that component of a URL.
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// With `protocol`, its default port canonicalises to "".
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = std::nullopt);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

} // namespace framework::url_pattern
