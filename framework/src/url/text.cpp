// Percent-encoding and code point classes for the URL parser.
#include "url/text.hpp"

#include "framework/support/utf8.hpp"

#include <algorithm>

namespace framework::url {

namespace {

// Every code point below 0x20 or above 0x7E is encoded whatever the set, so each case lists only
// the printable ASCII it adds; C0Control adds none, and a space is encoded in each of the other
// sets.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    auto is_one_of = [c](std::u32string_view members) {
        return members.find(c) != std::u32string_view::npos;
    };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return is_one_of(U" \"<>`");
    case EncodeSet::Query:
        return is_one_of(U" \"#<>");
    case EncodeSet::SpecialQuery:
        return is_one_of(U" \"#<>'");
    case EncodeSet::Path:
        return is_one_of(U" \"#<>?^`{}");
    case EncodeSet::Userinfo:
        return is_one_of(U" \"#<>?^`{}/:;=@[\\]|");
    }
    // Reached only for a value outside the enumerators, which is then encoded.
    return true;
}

} // namespace

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(ascii_lowercase(static_cast<char32_t>(c)));
    }
    return out;
}

bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ascii_lowercase(text.substr(0, prefix.size())) == ascii_lowercase(prefix);
}

// A code point the set leaves alone is at most 0x7E, so one byte holds it; one in the set is
// written as its UTF-8 bytes, each as '%' and two upper-case hex digits, so U+00E9 gives C3 A9 and
// then "%C3%A9".
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set) {
    if (!in_encode_set(code_point, set)) {
        out.push_back(static_cast<char>(code_point));
        return;
    }
    static constexpr char UPPER_HEX[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, code_point);
    for (unsigned char byte : bytes) {
        out.push_back('%');
        out.push_back(UPPER_HEX[byte >> 4]);
        out.push_back(UPPER_HEX[byte & 0x0F]);
    }
}

std::string percent_encode(std::u32string_view code_points, EncodeSet set) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        append_percent_encoded(out, c, set);
    }
    return out;
}

// A '%' becomes one byte only when two hex digits of either case follow it, so "%2f" gives "/"
// while "%4" and "%zz" are copied unchanged; the bytes out need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                  hex_digit_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// Comparisons are exact, so the scheme must already be lowercase; "file" is special yet has no
// default port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

} // namespace framework::url
