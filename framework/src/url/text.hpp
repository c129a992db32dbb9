#pragma once

// Code point classes and percent-encoding as the URL standard uses them.

#include "framework/support/utf8.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework::url {

// Stands for the end of the input where the standard says "EOF code point".
inline constexpr char32_t END_OF_INPUT = 0xFFFFFFFF;

inline bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
inline bool is_ascii_alpha(char32_t c) {
    return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
}
inline bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f');
}
// The value of an ASCII hex digit.
inline unsigned hex_digit_value(char32_t c) {
    return is_ascii_digit(c) ? c - U'0' : (c | 0x20) - U'a' + 10;
}
inline char32_t ascii_lowercase(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
}
inline bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}
inline bool is_ascii_tab_or_newline(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r';
}

bool is_ascii(std::string_view text);
std::string ascii_lowercase(std::string_view text);
bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The percent-encode sets, each a superset of the one before it except where noted.
enum class EncodeSet {
    C0Control,
    Fragment,     // C0Control and space " < > `
    Query,        // C0Control and space " # < >
    SpecialQuery, // Query and '
    Path,         // Query and ? ^ ` { }
    Userinfo,     // Path and / : ; = @ [ \ ] |
};

// UTF-8 percent-encodes one code point, or each code point of a string, using `set`.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);
std::string percent_encode(std::u32string_view code_points, EncodeSet set);

std::string percent_decode(std::string_view text);

// The schemes the URL standard calls special, and their default ports.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace framework::url
