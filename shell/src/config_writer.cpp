// Writing config.toml in its exact form, from the key table.
#include "config_writer.hpp"

#include "config_keys.hpp"

#include "framework/support/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <variant>

namespace config {

namespace {

std::string unicode_escape(unsigned char byte) {
    constexpr std::string_view HEX = "0123456789ABCDEF";
    return std::string("\\u00") + HEX[byte >> 4] + HEX[byte & 0x0f];
}

// Writes text as a TOML basic string. The UTF-8 check runs first, so every byte from 0x80 up
// belongs to a well-formed sequence and is copied as is; only quote, backslash and control bytes
// need escapes. On failure none of the string has been appended yet.
framework::Result<void> append_string(std::string& out, std::string_view text) {
    if (!framework::is_valid_utf8(text))
        return framework::fail("a string is not valid UTF-8");
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7f)
                out += unicode_escape(byte);
            else
                out += c;
        }
    }
    out += '"';
    return {};
}

// The TOML reader takes numbers of up to 126 characters.
constexpr std::ptrdiff_t MAX_FIXED_DIGITS = 100;

// Writes a size so that it reads back as a TOML float of the same value. Whole values use fixed
// notation plus ".0": 1280.0 gives "1280.0" and -0.0 gives "-0.0". 1e300 is whole, but its fixed
// form has 301 characters, so it falls through to the shortest form "1e+300". 0.5 gives "0.5".
void append_size(std::string& out, double value) {
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Room for the longest fixed form of a whole double (309 digits and a sign).
    std::array<char, 400> buffer{};
    if (std::trunc(value) == value) {
        auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed)
                       .ptr;
        // Past this length the reader refuses a number, so huge values keep their exponent.
        if (end - buffer.data() <= MAX_FIXED_DIGITS) {
            // A fixed form of at most 100 characters plus ".0" stays within the reader's 126.
            out.append(buffer.data(), end);
            out += ".0";
            return;
        }
    }
    // Shortest form that reads back as the same value; it always has a '.' or an exponent.
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    out.append(buffer.data(), end);
}

void append_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// Default-file form of a size: a whole value below 2^53 in magnitude, where the cast to long long
// is exact, is written as an integer, so 1280.0 gives "1280". 1280.5 falls back to append_size and
// gives "1280.5".
void append_default_size(std::string& out, double value) {
    constexpr double EXACT_INTEGERS = 9007199254740992.0; // 2^53
    if (std::trunc(value) == value && std::fabs(value) < EXACT_INTEGERS) {
        std::array<char, 24> buffer{};
        auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                 static_cast<long long>(value))
                       .ptr;
        out.append(buffer.data(), end);
        return;
    }
    append_size(out, value);
}

} // namespace

// Takes the config by value because layout needs a mutable record to point into; those pointers
// live only for this call. One blank line separates the sections, with none before the first. A
// string that fails the check makes the whole call fail.
framework::Result<std::string> write_config(AppConfig config, Form form) {
    std::string out;
    out.reserve(512);
    for (const auto& section : layout(config)) {
        if (!out.empty())
            out += '\n';
        out += '[';
        out += section.name;
        out += "]\n";
        for (const auto& field : section.fields) {
            if (form == Form::DefaultFile && !field.default_file_comment.empty()) {
                out += field.default_file_comment;
                out += '\n';
            }
            out += field.key;
            out += " = ";
            if (auto* text = std::get_if<std::string*>(&field.target)) {
                if (auto appended = append_string(out, **text); !appended)
                    return std::unexpected(appended.error());
            } else if (auto* flag = std::get_if<bool*>(&field.target)) {
                append_bool(out, **flag);
            } else if (form == Form::DefaultFile) {
                append_default_size(out, *std::get<double*>(field.target));
            } else {
                append_size(out, *std::get<double*>(field.target));
            }
            out += '\n';
        }
    }
    return out;
}

} // namespace config
