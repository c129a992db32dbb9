#pragma once

// URLs as the WHATWG URL standard defines them: the basic URL parser (UTF-8, no state override),
// the URL serialiser and the getters of the standard's URL API.

#include "framework/result.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::url {

// Why a text is not a URL. Each kind has one fixed English message.
enum class UrlErrorKind {
    EmptyHost,
    InvalidDomainName,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithOpaqueBase,
    InputTooLong,
};

class UrlError {
  public:
    explicit UrlError(UrlErrorKind kind) : kind_(kind) {}

    UrlErrorKind kind() const { return kind_; }
    std::string message() const;

  private:
    UrlErrorKind kind_;
};

// A parsed URL record. Only `parse` makes one, so every Url is a valid parse result.
class Url {
  public:
    // The standard's URL API getters.
    std::string href() const;
    std::string origin() const;
    std::string protocol() const;
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;
    std::string hostname() const;
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // The scheme without its colon, lower case ("https").
    const std::string& scheme() const { return scheme_; }

    // Whether the path is one opaque string ("mailto:x") rather than a list of segments.
    bool has_opaque_path() const { return opaque_path_.has_value(); }

  private:
    friend class UrlParser;
    Url() = default;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_; // serialised host; "" is the empty host
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;          // path segments, unless the path is opaque
    std::optional<std::string> opaque_path_; // the whole path of a URL such as "mailto:x"
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses UTF-8 text, relative to `base` when one is given. Invalid UTF-8 reads as U+FFFD.
std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

// As `parse`, with the failure as its message text.
Result<Url> parse_with_message(std::string_view input, const Url* base = nullptr);

} // namespace framework::url
