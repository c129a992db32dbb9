#pragma once

// A compiled regular expression of ECMAScript flavour on PCRE2 (UTF, UCP, JIT). Immutable once
// compiled, so one may be shared by threads; each match gets its own match data.

#include "framework/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::url_pattern {

class Regex {
  public:
    // The captures of a match, group 1 first; none for a group that took no part in it.
    using Captures = std::vector<std::optional<std::string>>;

    static Result<Regex> compile(std::string_view pattern, bool ignore_case);

    // Whether the expression matches in `subject` (UTF-8), as ECMAScript's exec finds a match.
    bool test(std::string_view subject) const;
    std::optional<Captures> exec(std::string_view subject) const;

  private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}

    std::shared_ptr<const Code> code_;
};

} // namespace framework::url_pattern
