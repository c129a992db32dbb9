// Semantic versions: parsing, printing and precedence.
#include "framework/support/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace framework {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Letters, digits and hyphen, ASCII only; is_digit above likewise accepts only the ASCII digits.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// An empty identifier is not numeric, so it is never compared as a number.
bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

// Always yields at least one part, and each dot adds one more, so "" gives one empty part and
// "a..b" gives three; the parts view the caller's text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

// Digits only, and zero is written as "0" alone, so "01" fails while "0" passes; from_chars
// reports a value beyond 2^64-1, such as 18446744073709551616, as an error, which becomes the "too
// large" failure.
Result<std::uint64_t> parse_core_number(std::string_view part, std::string_view what) {
    if (!is_numeric(part))
        return fail(std::string(what) + " is not a number");
    if (part.size() > 1 && part.front() == '0')
        return fail(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return fail(std::string(what) + " is too large");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers take no leading zero.
Result<void> check_identifiers(std::string_view text, bool numeric_without_leading_zero,
                               std::string_view what) {
    for (const auto identifier : split_dots(text)) {
        if (identifier.empty())
            return fail(std::string(what) + " has an empty identifier");
        if (!std::ranges::all_of(identifier, is_identifier_char))
            return fail(std::string(what) + " has an invalid character");
        // Build identifiers pass false here, so build metadata such as "001" is accepted.
        if (numeric_without_leading_zero && is_numeric(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return fail(std::string(what) + " has a numeric identifier with a leading zero");
    }
    return {};
}

// Numeric identifiers have no leading zeros, so length decides before the digits do.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Example: "9" against "10" has lengths 1 and 2, so "9" ranks lower, as the numbers do.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    // Equal lengths leave plain character order, which for digits matches numeric order.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    if (a == b)
        return std::strong_ordering::equal;
    // A version without a pre-release ranks above any of its pre-releases.
    if (a.empty())
        return std::strong_ordering::greater;
    if (b.empty())
        return std::strong_ordering::less;
    const auto left = split_dots(a);
    const auto right = split_dots(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const bool left_numeric = is_numeric(left[i]);
        const bool right_numeric = is_numeric(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        // Numeric identifiers rank below alphanumeric ones, so "1" < "alpha"; two alphanumeric
        // ones compare by character value, so "Z" < "a".
        if (left_numeric && right_numeric)
            order = compare_numeric(left[i], right[i]);
        else if (left_numeric != right_numeric)
            order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = left[i].compare(right[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // Equal up to the shorter list, the longer one ranks higher: "alpha" < "alpha.1".
    return left.size() <=> right.size();
}

} // namespace

// The build is cut off at the first '+' before the pre-release is looked for, so a '-' inside the
// build, as in "1.0.0+a-b", is not taken as a pre-release; the pre-release then starts at the
// first '-' of what is left and keeps later hyphens, so "1.0.0-rc-1" has the pre-release "rc-1".
Result<SemVer> SemVer::parse(std::string_view text) {
    const auto invalid = [text](const std::string& why) {
        return fail("invalid semantic version \"" + std::string(text) + "\": " + why);
    };

    std::string_view rest = text;
    SemVer version;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        // An empty build, as in "1.0.0+", splits into one empty identifier and fails; an empty
        // pre-release after '-' fails the same way.
        if (auto checked = check_identifiers(version.build, false, "build"); !checked)
            return invalid(checked.error());
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (auto checked = check_identifiers(version.pre_release, true, "pre-release"); !checked)
            return invalid(checked.error());
    }

    const auto core = split_dots(rest);
    if (core.size() != 3)
        return invalid("expected major.minor.patch");
    const std::string_view names[] = {"major", "minor", "patch"};
    // Pointers let one loop fill the three fields, each with its own name in the error.
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_core_number(core[i], names[i]);
        if (!number)
            return invalid(number.error());
        *fields[i] = *number;
    }
    return version;
}

// Empty parts are left out along with their separators, which matches parse, since it never yields
// an empty pre-release or build after a separator.
std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty())
        text += "-" + pre_release;
    if (!build.empty())
        text += "+" + build;
    return text;
}

// Build metadata takes no part in precedence.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    return compare_pre_release(a.pre_release, b.pre_release);
}

// Equality follows precedence, so versions that differ only in build, such as 1.0.0+a and 1.0.0+b,
// compare equal.
bool operator==(const SemVer& a, const SemVer& b) {
    return (a <=> b) == 0;
}

} // namespace framework
