// UTF-8: validation, decoding and encoding, and Unicode white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// One well-formed sequence: its code point and how many bytes it takes.
struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The well-formed sequence `bytes` starts with; nothing for an overlong form, a surrogate,
// a code point above U+10FFFF, a stray or missing continuation byte.
std::optional<Utf8Sequence> decode_utf8_sequence(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes replacing each invalid sequence with U+FFFD (the Encoding standard's way).
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Unicode White_Space.
bool is_white_space(char32_t code_point);
// The text without Unicode White_Space at either end; invalid UTF-8 counts as text.
std::string_view trim_white_space(std::string_view text);

} // namespace framework
