/*
 * Supplies the text work of the URL code: ASCII checks and case folding, conversion between UTF-8
 * bytes and code point strings, percent-encoding and -decoding with the encode sets, and the
 * special scheme table. decode_utf8 turns bytes into code points, putting U+FFFD where a sequence
 * is bad, and encode_utf8 builds on append_utf8 to go back; is_valid_utf8 depends on that round
 * trip. append_percent_encoded uses append_utf8 to get the bytes it escapes, and percent_encode
 * calls it for each code point. No function here keeps state between calls.
 */
#include "url_text.hpp"

#include <algorithm>

namespace framework::url {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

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

// Each lead byte C0, C1 or F5 to FF, and each stray continuation byte, yields one U+FFFD. The
// boundaries narrow only the byte after the lead, so after E0 it must be A0 to BF, after ED 80 to
// 9F, after F0 90 to BF and after F4 80 to 8F, which rules out overlong forms, surrogates and
// values above U+10FFFF.
std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int bytes_needed = 0;
    unsigned char lower_boundary = 0x80;
    unsigned char upper_boundary = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower_boundary = byte == 0xE0 ? 0xA0 : 0x80;
                upper_boundary = byte == 0xED ? 0x9F : 0xBF;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower_boundary = byte == 0xF0 ? 0x90 : 0x80;
                upper_boundary = byte == 0xF4 ? 0x8F : 0xBF;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                out.push_back(REPLACEMENT_CHARACTER);
            }
            continue;
        }
        // A byte out of range ends the sequence with one U+FFFD and, through --i, is read again as
        // a lead byte, so E2 41 gives U+FFFD then 'A'; i is at least 1 here, so it cannot wrap.
        if (byte < lower_boundary || byte > upper_boundary) {
            // The sequence so far is replaced; this byte starts afresh.
            out.push_back(REPLACEMENT_CHARACTER);
            bytes_needed = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            --i;
            continue;
        }
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        // Six bits per continuation byte: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        code_point = (code_point << 6) | (byte & 0x3F);
        if (--bytes_needed == 0) {
            out.push_back(code_point);
        }
    }
    // A sequence cut off by the end of input yields one U+FFFD.
    if (bytes_needed != 0) {
        out.push_back(REPLACEMENT_CHARACTER);
    }
    return out;
}

// Bytes that decoding replaced come back as EF BF BD rather than as themselves, so the comparison
// fails for them.
bool is_valid_utf8(std::string_view bytes) {
    return encode_utf8(decode_utf8(bytes)) == bytes;
}

// Picks the shortest form by range; U+20AC gives E2, then 0x82 and 0xAC from its middle and low
// six bits.
void append_utf8(std::string& out, char32_t code_point) {
    auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        append_utf8(out, c);
    }
    return out;
}

// Shares its encode sets with in_encode_set above, so anything it leaves unencoded is a single
// ASCII byte.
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

// Only '%' followed by two hex digits decodes; i += 2 then skips those digits.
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

// Returns nullopt for "file" as well as for any scheme outside the list.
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
