/*
 * Checks in one forward pass that bytes are well-formed UTF-8. Each lead byte fixes a sequence of
 * one to four bytes, and its continuation bytes are folded into a code point. That code point must
 * use the shortest form for its length, be at most 0x10FFFF and lie outside the surrogate range.
 */
#include "framework/utf8.hpp"

namespace framework {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t code_point = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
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
            return false;
        }
        // A sequence cut off by the end of the input fails here, before any byte past the end is
        // read.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(bytes[i + k]);
            if ((continuation & 0xC0) != 0x80) {
                return false;
            }
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
        // Example: C0 80 decodes to 0, below the smallest value 0x80 that a two-byte form may
        // carry, so this overlong zero fails.
        if (code_point < smallest || code_point > 0x10FFFF || surrogate) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace framework
