// UTF-8 handling shared by the URL parser, the configuration store and the shell's texts.
#include "framework/support/utf8.hpp"

namespace framework {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

// Decodes only the first sequence and reports its length; nullopt covers empty input, a lead byte
// that is a continuation byte or 0xF8 and above, a truncated sequence, a bad continuation byte,
// and overlong, surrogate or out-of-range results.
std::optional<Utf8Sequence> decode_utf8_sequence(std::string_view bytes) {
    if (bytes.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        return Utf8Sequence{lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // A lead byte whose sequence runs past the input, such as a lone E2, fails.
    if (bytes.size() < length)
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto continuation = static_cast<unsigned char>(bytes[k]);
        if (!is_continuation(continuation))
            return std::nullopt;
        code_point = (code_point << 6) | (continuation & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    // smallest rejects overlong forms: C0 80 decodes to 0, below 0x80; ED A0 80 gives the
    // surrogate 0xD800; F4 90 80 80 gives 0x110000, above the limit.
    if (code_point < smallest || code_point > 0x10FFFF || surrogate)
        return std::nullopt;
    return Utf8Sequence{code_point, length};
}

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        auto sequence = decode_utf8_sequence(bytes);
        if (!sequence)
            return false;
        bytes.remove_prefix(sequence->length);
    }
    return true;
}

// Unlike decode_utf8_sequence this never fails: each invalid byte or broken sequence becomes one
// U+FFFD and decoding goes on.
std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count bounds the output.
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
                // The bounds narrow only the first continuation byte: after E0 it must be A0 to BF
                // (no overlongs), after ED 80 to 9F (no surrogates), after F0 90 to BF, after F4
                // 80 to 8F (nothing above 0x10FFFF).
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
                // C0, C1, F5 to FF and stray continuation bytes each give one U+FFFD.
                out.push_back(REPLACEMENT_CHARACTER);
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The sequence so far is replaced; this byte starts afresh.
            out.push_back(REPLACEMENT_CHARACTER);
            bytes_needed = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            // Reprocessing the byte keeps it from being swallowed, so E2 41 yields U+FFFD then
            // 'A'; i is at least 1 here, since a lead byte came before.
            --i;
            continue;
        }
        // Later continuation bytes take the full 80 to BF range.
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (--bytes_needed == 0) {
            out.push_back(code_point);
        }
    }
    // Input that ends mid-sequence, such as E2 82, gives a single U+FFFD.
    if (bytes_needed != 0) {
        out.push_back(REPLACEMENT_CHARACTER);
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    // The branch is chosen by magnitude alone; 0x20AC, below 0x10000, takes three bytes: E2 82 AC.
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
    // Reserves one byte per code point, the least the output can take.
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        append_utf8(out, c);
    }
    return out;
}

// These are the code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a view into text, so the caller's buffer must outlive it; an invalid sequence ends
// trimming on its side and stays in the result.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto sequence = decode_utf8_sequence(text.substr(begin));
        if (!sequence || !is_white_space(sequence->code_point))
            break;
        begin += sequence->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        // The scan stops at begin, so it never reaches into the part already skipped.
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto sequence = decode_utf8_sequence(text.substr(start, end - start));
        // The length check stops at extra continuation bytes: a text ending C2 A0 A0 steps back to
        // C2, which decodes as two bytes, one short of end, so trimming stops.
        if (!sequence || start + sequence->length != end || !is_white_space(sequence->code_point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace framework
