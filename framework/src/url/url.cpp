// The URL type: its parts, serialisation and error texts.
#include "framework/url/url.hpp"

namespace framework::url {

// Maps each error kind to fixed text; a value outside the enumerators falls through to "invalid
// URL".
std::string UrlError::message() const {
    switch (kind_) {
    case UrlErrorKind::EmptyHost:
        return "empty host";
    case UrlErrorKind::InvalidDomainName:
        return "invalid international domain name";
    case UrlErrorKind::InvalidPort:
        return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address:
        return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address:
        return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter:
        return "invalid domain character";
    case UrlErrorKind::RelativeUrlWithoutBase:
        return "relative URL without a base";
    case UrlErrorKind::RelativeUrlWithOpaqueBase:
        return "relative URL with a cannot-be-a-base base";
    case UrlErrorKind::InputTooLong:
        return "URLs more than 4 GB are not supported";
    }
    return "invalid URL";
}

std::string Url::href() const {
    std::string out = scheme_ + ':';
    if (host_) {
        out += "//";
        // The credentials and '@' appear only when either is non-empty, and ':' only before a
        // non-empty password, so username "u" with no password gives "u@".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':' + password_;
            }
            out += '@';
        }
        out += host();
    } else if (!has_opaque_path() && path_.size() > 1 && path_.front().empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
        out += "/.";
    }
    out += pathname();
    // An empty query still writes '?', unlike search(), which returns "" for it.
    if (query_) {
        out += '?' + *query_;
    }
    if (fragment_) {
        out += '#' + *fragment_;
    }
    return out;
}

std::string Url::origin() const {
    // The path is parsed as a URL on its own; only an http or https inner URL lends its origin,
    // and any other scheme or a failed parse gives "null".
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the URL in its path, for the schemes that have one.
        std::expected<Url, UrlError> inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
        scheme_ == "wss") {
        // host() carries ":port" when a port is set, so the origin keeps it; file and every other
        // scheme get "null".
        return scheme_ + "://" + host();
    }
    return "null";
}

std::string Url::protocol() const {
    return scheme_ + ':';
}

std::string Url::host() const {
    if (!host_) {
        return "";
    }
    return port_ ? *host_ + ':' + std::to_string(*port_) : *host_;
}

std::string Url::hostname() const {
    return host_.value_or("");
}

std::string Url::port() const {
    return port_ ? std::to_string(*port_) : "";
}

// Each segment is prefixed by '/', so segments "a" and "" give "/a/" and an empty list gives "".
std::string Url::pathname() const {
    if (opaque_path_) {
        return *opaque_path_;
    }
    std::string out;
    for (const std::string& segment : path_) {
        out += '/' + segment;
    }
    return out;
}

std::string Url::search() const {
    return query_ && !query_->empty() ? '?' + *query_ : "";
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? '#' + *fragment_ : "";
}

// Failure turns the error kind into its message text; success moves the parsed Url out.
Result<Url> parse_with_message(std::string_view input, const Url* base) {
    std::expected<Url, UrlError> parsed = parse(input, base);
    if (!parsed) {
        return fail(parsed.error().message());
    }
    return std::move(*parsed);
}

} // namespace framework::url
