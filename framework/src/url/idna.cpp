// Domain-to-ASCII for URL hosts, through libidn2.
#include "url/idna.hpp"

#include "url/text.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace framework::url {

namespace {

struct Idn2Free {
    void operator()(char* text) const { idn2_free(text); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

// UTS #46 maps these three to U+002E, and no other code point maps to anything holding a dot, so
// splitting on all four before mapping gives the labels that mapping would.
constexpr std::array<std::string_view, 4> LABEL_SEPARATORS = {
    ".", "\xE3\x80\x82" /* U+3002 */, "\xEF\xBC\x8E" /* U+FF0E */, "\xEF\xBD\xA1" /* U+FF61 */};

std::vector<std::string_view> split_labels(std::string_view domain) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i < domain.size();) {
        auto separator = std::ranges::find_if(
            LABEL_SEPARATORS, [&](std::string_view s) { return domain.substr(i).starts_with(s); });
        if (separator == LABEL_SEPARATORS.end()) {
            ++i;
            continue;
        }
        labels.push_back(domain.substr(start, i - start));
        i += separator->size();
        start = i;
    }
    labels.push_back(domain.substr(start));
    return labels;
}

// libidn2's ToASCII of one label, or its error code.
std::expected<std::string, int> idn2_to_ascii(const std::string& label, int flags) {
    char* converted = nullptr;
    int status = idn2_to_ascii_8z(label.c_str(), &converted, flags);
    Idn2String owner(converted);
    if (status != IDN2_OK) {
        return std::unexpected(status);
    }
    return std::string(converted);
}

// The label's code points, an A-label decoded; empty when it does not decode.
std::u32string code_points_of(const std::string& label) {
    if (!is_ascii(label)) {
        return decode_utf8(label);
    }
    char* decoded = nullptr;
    int status = idn2_to_unicode_8z8z(label.c_str(), &decoded, 0);
    Idn2String owner(decoded);
    return status == IDN2_OK ? decode_utf8(decoded) : std::u32string();
}

// The code points that nontransitional and transitional processing treat differently: the
// deviations, and U+1E9E, which maps to one.
bool has_deviation(std::u32string_view label) {
    return label.find_first_of(U"\u00DF\u03C2\u200C\u200D\u1E9E") != std::u32string_view::npos;
}

// Approximates the right-to-left and Arabic-number bidi classes by their blocks.
bool has_right_to_left(std::u32string_view label) {
    return std::ranges::any_of(label, [](char32_t c) {
        return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
               (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
               (c >= 0x1E800 && c <= 0x1EFFF);
    });
}

// RFC 3492 decoding of an A-label's part after "xn--"; nothing when it is not Punycode.
std::optional<std::u32string> punycode_decode(std::string_view input) {
    constexpr std::uint32_t BASE = 36, T_MIN = 1, T_MAX = 26, SKEW = 38, DAMP = 700;
    auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / DAMP : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((BASE - T_MIN) * T_MAX) / 2) {
            delta /= BASE - T_MIN;
            k += BASE;
        }
        return k + (BASE - T_MIN + 1) * delta / (delta + SKEW);
    };
    std::u32string output;
    std::size_t next = 0;
    if (std::size_t delimiter = input.rfind('-'); delimiter != std::string_view::npos) {
        for (char c : input.substr(0, delimiter))
            output.push_back(static_cast<unsigned char>(c));
        next = delimiter + 1;
    }
    std::uint64_t n = 128, bias = 72, i = 0;
    while (next < input.size()) {
        std::uint64_t old_i = i, weight = 1;
        for (std::uint64_t k = BASE;; k += BASE) {
            if (next >= input.size())
                return std::nullopt;
            char c = input[next++];
            std::uint64_t digit = c >= '0' && c <= '9'   ? c - '0' + 26
                                  : c >= 'a' && c <= 'z' ? c - 'a'
                                  : c >= 'A' && c <= 'Z' ? c - 'A'
                                                         : BASE;
            if (digit >= BASE)
                return std::nullopt;
            i += digit * weight;
            std::uint64_t t = k <= bias ? T_MIN : k >= bias + T_MAX ? T_MAX : k - bias;
            if (i > 0xFFFFFFFF)
                return std::nullopt;
            if (digit < t)
                break;
            weight *= BASE - t;
        }
        std::uint64_t points = output.size() + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

bool is_letter_digit_or_hyphen(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::optional<std::string> label_to_ascii(std::string_view label);

// An A-label holding ASCII other than letters, digits and hyphens, as this parser writes for
// U-labels such as "ñ'": libidn2's decoder refuses it, so it is decoded here, and kept when its
// U-label is valid and gives the same A-label back.
std::optional<std::string> check_symbol_a_label(const std::string& lowered) {
    auto decoded = punycode_decode(std::string_view(lowered).substr(4));
    if (!decoded || decoded->empty())
        return std::nullopt;
    std::string u_label = encode_utf8(*decoded);
    if (is_ascii(u_label))
        return std::nullopt;
    auto again = label_to_ascii(u_label);
    return again && *again == lowered ? again : std::nullopt;
}

// Maps, normalises and checks one label and returns it as ASCII.
std::optional<std::string> label_to_ascii(std::string_view label) {
    // ASCII maps to its lower case and is always valid; only A-labels need checking.
    std::string lowered = ascii_lowercase(label);
    if (is_ascii(label) && !lowered.starts_with("xn--")) {
        return lowered;
    }
    const std::string input(label);
    // libidn2 would decode the A-label it makes from a U-label again, and its decoder refuses
    // ASCII other than letters, digits and hyphens ("ñ'" gives "xn--'-qga").
    const int flags = is_ascii(label) ? 0 : IDN2_NO_ALABEL_ROUNDTRIP;
    std::expected<std::string, int> result = idn2_to_ascii(input, flags | IDN2_NONTRANSITIONAL);
    // libidn2 also holds labels to IDNA2008, which refuses symbols such as U+2603 (snowman) that
    // UTS #46 allows. Its transitional mode leaves IDNA2008 out and maps as the nontransitional
    // mode does while there is no deviation. It leaves the Bidi rule out too, hence no
    // right-to-left text either.
    if (!result && (result.error() == IDN2_DISALLOWED || result.error() == IDN2_CONTEXTO_NO_RULE)) {
        std::u32string code_points = code_points_of(input);
        if (!has_deviation(code_points) && !has_right_to_left(code_points)) {
            result = idn2_to_ascii(input, flags | IDN2_TRANSITIONAL);
        }
    }
    if (!result && is_ascii(label) && !std::ranges::all_of(lowered, is_letter_digit_or_hyphen)) {
        return check_symbol_a_label(lowered);
    }
    if (!result) {
        return std::nullopt;
    }
    return std::move(*result);
}

} // namespace

std::optional<std::string> unicode_domain_to_ascii(std::string_view domain) {
    std::string result;
    bool first = true;
    for (std::string_view label : split_labels(domain)) {
        if (!first) {
            result += '.';
        }
        first = false;
        if (label.find('\0') != std::string_view::npos) {
            // U+0000 is valid in UTS #46 but libidn2 takes C strings; the URL's forbidden code
            // point check refuses the result anyway.
            result += label;
            continue;
        }
        std::optional<std::string> ascii_label = label_to_ascii(label);
        if (!ascii_label) {
            return std::nullopt;
        }
        result += *ascii_label;
    }
    return result;
}

} // namespace framework::url
