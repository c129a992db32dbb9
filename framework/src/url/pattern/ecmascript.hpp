#pragma once

// ECMAScript regular expressions (the "v" flag's syntax) turned into PCRE2 syntax of the same
// meaning, or refused where ECMAScript would refuse them.

#include "framework/result.hpp"

#include <string>
#include <string_view>

namespace framework::url_pattern {

// Refuses escapes and group kinds that ECMAScript lacks ("\H", "(?R)", ...), and rewrites the
// "v" flag's nested classes and class set operations ("[[a-z]--a]", "[\d&&[0-1]]"), which PCRE2
// does not have, into lookaheads and alternatives. Everything else passes unchanged.
Result<std::string> ecmascript_to_pcre2(std::string_view pattern);

} // namespace framework::url_pattern
