// Host parsing and serialisation for URLs: domains, IPv4, IPv6, opaque hosts.
#include "url/host.hpp"

#include "url/idna.hpp"
#include "url/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace framework::url {

namespace {

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

// The literal's terminating NUL lies outside the u32string_view, so U+0000 needs its own test.
bool is_forbidden_host_code_point(char32_t c) {
    return std::u32string_view(U"\t\n\r #/:<>?@[\\]^|").find(c) != std::u32string_view::npos ||
           c == 0;
}

// Domains also forbid every C0 control, '%' and DEL.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// Always at least one part; a trailing dot adds an empty last part, so "a." gives "a" and "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos;
         start = dot + 1) {
        parts.push_back(text.substr(start, dot - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The IPv4 number parser. Values above 2^32 are clamped: they fail either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // A "0x" or "0X" prefix means hex and any other leading "0" of a longer part means octal: "0x"
    // alone leaves no digits and yields 0, and "09" fails since 9 is not an octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t CLAMP = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (char c : input) {
        auto code_point = static_cast<unsigned char>(c);
        if (!is_ascii_hex_digit(code_point) || hex_digit_value(code_point) >= radix) {
            return std::nullopt;
        }
        // Clamping at 2^33 keeps value * 16 far from overflowing, and any clamped value is at
        // least 2^32, which parse_ipv4 rejects in every position.
        value = std::min(value * radix + hex_digit_value(code_point), CLAMP);
    }
    return value;
}

// Decides whether a host must be read as IPv4: "example.com." drops its empty last label and tests
// "com", which fails as a decimal number; "" and "." give false.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // An all-digit label counts even when it is no valid number, such as "09", so such a host then
    // fails as IPv4 rather than passing as a domain.
    if (!last.empty() && std::ranges::all_of(last, [](char c) {
            return is_ascii_digit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Up to four parts, with one trailing dot allowed; an empty inner part, as in "1..2", fails as a
// number.
std::optional<Ipv4Address> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    std::uint64_t last = numbers.back();
    numbers.pop_back();
    if (std::ranges::any_of(numbers, [](std::uint64_t n) { return n > 255; })) {
        return std::nullopt;
    }
    if (last >= std::uint64_t{1} << (8 * (4 - numbers.size()))) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<Ipv4Address>(address);
}

std::string serialize_ipv4(Ipv4Address address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Fills eight 16-bit pieces; compress records where "::" stood, and the pieces read after it are
// moved to the end once the input is used up.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> char32_t {
        return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : END_OF_INPUT;
    };

    // A leading ':' must begin "::". Each "::" also steps piece_index, leaving one zero piece, so
    // "::" always stands for at least one piece: "::1" reads the 1 into piece 1.
    if (c() == U':') {
        if (input.substr(1, 1) != ":") {
            return std::nullopt;
        }
        pointer += 2;
        compress = ++piece_index;
    }
    while (c() != END_OF_INPUT) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // A ':' here begins a piece, so the colon before it was already consumed: this is the
        // second colon of "::", and a second "::" fails.
        if (c() == U':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits; a fifth stays as the next character and fails below.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + hex_digit_value(c());
            ++pointer;
            ++length;
        }
        if (c() == U'.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) {
                return std::nullopt;
            }
            // The digits read as hex are reread as decimal; the tail needs two free pieces, so it
            // cannot start past piece 6.
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (c() != END_OF_INPUT) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == U'.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c())) {
                    return std::nullopt;
                }
                while (is_ascii_digit(c())) {
                    unsigned number = hex_digit_value(c());
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            // The inner loop has consumed the input, and piece_index already counts both pieces.
            break;
        }
        // A ':' must be followed by more, so a trailing single colon, as in "1:", fails.
        if (c() == U':') {
            ++pointer;
            if (c() == END_OF_INPUT) {
                return std::nullopt;
            }
        } else if (c() != END_OF_INPUT) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Move the pieces after "::" to the end.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// The first of the longest runs of two or more zero pieces, which "::" replaces.
std::optional<std::size_t> compressed_piece_index(const Ipv6Address& address) {
    std::optional<std::size_t> longest_index;
    // Starting at 1 means a lone zero piece is never compressed, and the strict comparison keeps
    // the first of equal runs: [1,0,0,2,0,0,0,3] compresses at 4.
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
        } else {
            if (!found_index) {
                found_index = i;
            }
            ++found_size;
        }
    }
    // A run that reaches the last piece is only measured here.
    return found_size > longest_size ? found_index : longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    static constexpr char LOWER_HEX[] = "0123456789abcdef";
    std::optional<std::size_t> compress = compressed_piece_index(address);
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // The compressed run is maximal, so its zeros end at the first nonzero piece.
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            // Each earlier piece already wrote its trailing ':', so only a run at the start needs
            // both colons: [1,0,0,0,0,0,0,1] gives [1::1], a run to the end gives [1::], and all
            // zeros give [::].
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // Lowercase hex with no leading zeros; the empty check makes a zero piece print as "0".
        for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4) {
            piece.insert(piece.begin(), LOWER_HEX[value & 0xF]);
        }
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

// Invalid UTF-8 decodes to U+FFFD rather than failing, so only the listed forbidden code points
// are rejected here.
std::expected<std::string, UrlErrorKind> parse_opaque_host(std::string_view input) {
    std::u32string code_points = decode_utf8(input);
    if (std::ranges::any_of(code_points, is_forbidden_host_code_point)) {
        return std::unexpected(UrlErrorKind::InvalidDomainCharacter);
    }
    return percent_encode(code_points, EncodeSet::C0Control);
}

// Whether a label of an ASCII domain starts with the A-label prefix "xn--", in any case.
bool has_a_label(std::string_view domain) {
    // The test start <= size also visits the empty label after a trailing dot, and the one label
    // of an empty domain.
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t end = std::min(domain.find('.', start), domain.size());
        if (ascii_starts_with_ignoring_case(domain.substr(start, end - start), "xn--")) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The domain parser, not strict: ASCII domains without an A-label are only lower-cased; the rest
// go through ToASCII, which decodes and checks every A-label.
std::expected<std::string, UrlErrorKind> parse_domain(std::string_view domain) {
    std::string ascii_domain;
    if (is_ascii(domain) && !has_a_label(domain)) {
        ascii_domain = ascii_lowercase(domain);
    } else if (std::optional<std::string> converted = unicode_domain_to_ascii(domain)) {
        ascii_domain = std::move(*converted);
    } else {
        return std::unexpected(UrlErrorKind::InvalidDomainName);
    }
    // Whichever path produced it, an empty result fails.
    if (ascii_domain.empty()) {
        return std::unexpected(UrlErrorKind::InvalidDomainName);
    }
    // The forbidden check runs on the ASCII form, after lower-casing or conversion.
    if (std::ranges::any_of(ascii_domain, [](char c) {
            return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
        })) {
        return std::unexpected(UrlErrorKind::InvalidDomainCharacter);
    }
    return ascii_domain;
}

} // namespace

// Brackets are checked before is_opaque; an opaque host skips percent-decoding and the domain and
// IPv4 steps.
std::expected<std::string, UrlErrorKind> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        // A lone "[" fails here, so the substring below always has both brackets to drop; "[]"
        // leaves no pieces and fails in parse_ipv6.
        if (!input.ends_with(']')) {
            return std::unexpected(UrlErrorKind::InvalidIpv6Address);
        }
        std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(UrlErrorKind::InvalidIpv6Address);
        }
        return serialize_ipv6(*address);
    }
    if (is_opaque) {
        return parse_opaque_host(input);
    }
    // Percent-decoded bytes that are not UTF-8 would decode to U+FFFD, which no domain allows.
    std::string domain = percent_decode(input);
    if (!is_valid_utf8(domain)) {
        return std::unexpected(UrlErrorKind::InvalidDomainName);
    }
    std::expected<std::string, UrlErrorKind> ascii_domain = parse_domain(domain);
    // Parse errors pass through unchanged, as do domains whose last label is not a number.
    if (!ascii_domain || !ends_in_a_number(*ascii_domain)) {
        return ascii_domain;
    }
    std::optional<Ipv4Address> address = parse_ipv4(*ascii_domain);
    if (!address) {
        // A domain that ends in a number yet is not IPv4, such as "example.0x1", fails here rather
        // than standing as a domain.
        return std::unexpected(UrlErrorKind::InvalidIpv4Address);
    }
    return serialize_ipv4(*address);
}

} // namespace framework::url
