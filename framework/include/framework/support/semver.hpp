// Semantic versions: parsing, printing and precedence.
#pragma once

#include "framework/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace framework {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
};
// Precedence as semantic versioning defines it (the build part is ignored).
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
bool operator==(const SemVer& a, const SemVer& b);

} // namespace framework
