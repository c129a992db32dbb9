#pragma once

// The pattern syntax of one URL component: tokens, the part list they parse into, and the regular
// expression and normalised pattern string each part list generates.

#include "framework/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework::url_pattern {

enum class TokenType {
    Open,          // "{"
    Close,         // "}"
    Regexp,        // "(...)", the value without the parentheses
    Name,          // ":name", the value without the colon
    Char,          // any other code point
    EscapedChar,   // "\c", the value without the backslash
    OtherModifier, // "?" or "+"
    Asterisk,      // "*"
    End,
    InvalidChar, // only from the lenient policy
};

struct Token {
    TokenType type;
    std::size_t index; // in code points
    std::u32string value;
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value; // fixed text, or the regular expression of a Regexp part
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// How a component's patterns read: the separator a named group stops at, and the code point that
// an optional or repeated group takes with it.
struct PatternOptions {
    std::string delimiter;
    std::string prefix;
    bool ignore_case = false;
};

// Canonicalises a piece of fixed text of the component.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode);

// The anchored regular expression of a part list, and the name of each of its capture groups.
std::pair<std::string, std::vector<std::string>>
generate_regular_expression(const std::vector<Part>& parts, const PatternOptions& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// Escapes the pattern syntax characters of fixed text.
std::string escape_pattern_string(std::string_view input);

// Whether a code point may start (`first`) or continue an ECMAScript identifier.
bool is_valid_name_code_point(char32_t code_point, bool first);

} // namespace framework::url_pattern
