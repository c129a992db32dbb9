// ECMAScript regular-expression syntax checked and rewritten for PCRE2.

#include "url/pattern/ecmascript.hpp"

#include <vector>

namespace framework::url_pattern {

namespace {

// Escapes ECMAScript knows, in "u"/"v" mode; PCRE2 knows more ("\\H", "\\K", ...).
constexpr std::string_view ECMASCRIPT_ESCAPES = "dDwWsSbBfnrtvcxupPk0123456789^$\\.*+?()[]{}|/";
// Inside a character class "v" mode also lets set-syntax punctuation be escaped.
constexpr std::string_view ECMASCRIPT_CLASS_ESCAPES = "-&!#%,:;<=>@`~q";

// Only ASCII letters, digits, "_" and "$" are accepted. A name starting with a byte of 0x80 or
// above, as in "(?<é>", is not seen as a named group and is refused.
bool is_group_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// Refuses the syntax that PCRE2 accepts and ECMAScript does not: unknown escapes and group kinds
// other than "(?:", lookarounds, named groups and flag modifiers.
Result<void> check_ecmascript_syntax(std::string_view pattern) {
    // Counts "[" so that class-only escapes are accepted inside classes and a "(" inside a class
    // is not taken for a group. Nesting is counted because "v" mode allows nested classes.
    int class_depth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) {
                return fail("a regular expression must not end with a backslash");
            }
            const char escaped = pattern[++i];
            const bool known = ECMASCRIPT_ESCAPES.find(escaped) != std::string_view::npos ||
                               (class_depth > 0 &&
                                ECMASCRIPT_CLASS_ESCAPES.find(escaped) != std::string_view::npos) ||
                               static_cast<unsigned char>(escaped) >= 0x80;
            if (!known) {
                return fail(std::string("unknown escape \"\\") + escaped +
                            "\" in a regular expression");
            }
        } else if (c == '[') {
            ++class_depth;
        } else if (c == ']' && class_depth > 0) {
            --class_depth;
        } else if (c == '(' && class_depth == 0 && i + 1 < pattern.size() &&
                   pattern[i + 1] == '?') {
            // `rest` follows "(?". "(?i:" and "(?-m:" pass as modifiers, because at least one flag
            // character must be followed by ":". "(?i)", "(?R)" and a bare "(?" at the end are
            // refused.
            const std::string_view rest = pattern.substr(i + 2);
            const bool lookaround_or_plain = rest.starts_with(':') || rest.starts_with('=') ||
                                             rest.starts_with('!') || rest.starts_with("<=") ||
                                             rest.starts_with("<!");
            const bool named =
                rest.starts_with('<') && rest.size() > 1 && is_group_name_char(rest[1]);
            const std::size_t flags_end = rest.find_first_not_of("ims-");
            const bool modifiers =
                flags_end != 0 && flags_end != std::string_view::npos && rest[flags_end] == ':';
            if (!lookaround_or_plain && !named && !modifiers) {
                return fail("unknown group kind in a regular expression");
            }
        }
    }
    return {};
}

// Rewrites each "v" flag class that PCRE2 would misread: one with a nested class, a "\q{...}"
// string, or the "--" / "&&" operators. A class of code points becomes an expression matching one
// code point: a union an alternative, a subtraction a negative lookahead, an intersection a
// positive one.
class ClassSetRewriter {
  public:
    explicit ClassSetRewriter(std::string_view pattern) : pattern_(pattern) {}

    // Text outside classes is copied unchanged. Each escape is copied as two bytes, so "\[" never
    // opens a class. That relies on `check_ecmascript_syntax` having refused a trailing backslash.
    Result<std::string> run() {
        std::string out;
        while (index_ < pattern_.size()) {
            const char c = pattern_[index_];
            if (c == '\\') {
                out += pattern_.substr(index_, 2);
                index_ += 2;
            } else if (c == '[') {
                // Classes without nesting, operators or "\q", such as "[a-z]" or "[^\]x]", are
                // copied verbatim. Only the others are parsed and rewritten.
                if (std::size_t end = plain_class_end(index_); end != std::string_view::npos) {
                    out += pattern_.substr(index_, end + 1 - index_);
                    index_ = end + 1;
                    continue;
                }
                ++index_;
                Result<std::string> rewritten = parse_class();
                if (!rewritten) {
                    return rewritten;
                }
                out += *rewritten;
            } else {
                out += c;
                ++index_;
            }
        }
        return out;
    }

  private:
    bool starts_with(std::string_view text) const {
        return pattern_.substr(index_).starts_with(text);
    }

    // The position of the "]" of a class that PCRE2 reads as ECMAScript does; npos otherwise.
    std::size_t plain_class_end(std::size_t start) const {
        std::size_t i = start + 1;
        if (i < pattern_.size() && pattern_[i] == '^') {
            ++i;
        }
        for (; i < pattern_.size(); ++i) {
            const std::string_view rest = pattern_.substr(i);
            if (rest[0] == ']') {
                return i;
            }
            if (rest[0] == '[' || rest.starts_with("--") || rest.starts_with("&&") ||
                rest.starts_with("\\q")) {
                return std::string_view::npos;
            }
            if (rest[0] == '\\') {
                ++i;
            }
        }
        return std::string_view::npos;
    }

    // After the "[": the class up to and with its "]".
    Result<std::string> parse_class() {
        // Entered just past the "[". An operator is allowed after exactly one operand, or to
        // repeat the operation already chosen: "[a--b--c]" is accepted, while "[ab--c]",
        // "[a--b&&c]" and "[--a]" fail.
        const bool negated = index_ < pattern_.size() && pattern_[index_] == '^';
        if (negated) {
            ++index_;
        }
        std::vector<std::string> operands;
        char operation = 0; // 0: union, '-': subtraction, '&': intersection
        while (true) {
            if (index_ >= pattern_.size()) {
                return fail("unterminated character class");
            }
            if (pattern_[index_] == ']') {
                ++index_;
                break;
            }
            if (starts_with("--") || starts_with("&&")) {
                const char this_operation = pattern_[index_];
                if (operands.size() != 1 && operation != this_operation) {
                    return fail("class set operators must stand between single operands");
                }
                operation = this_operation;
                index_ += 2;
                continue;
            }
            Result<std::string> operand = parse_operand(operation == 0);
            if (!operand) {
                return operand;
            }
            operands.push_back(std::move(*operand));
        }

        std::string body;
        if (operands.empty()) {
            // An empty class never matches; "(?!)" always fails. Negated, as "[^]", it becomes
            // "(?:(?!(?!))[\s\S])", which matches any one character.
            body = "(?!)";
        } else if (operation == 0) {
            body = operands.size() == 1 ? operands[0] : "(?:" + join(operands) + ")";
        } else {
            // The lookaheads test the same position before the first operand consumes it. For
            // example, "[\w--\d]" becomes "(?:(?![\d])[\w])", and "&&" uses "(?=" instead.
            body = "(?:";
            for (std::size_t i = 1; i < operands.size(); ++i) {
                body += (operation == '-' ? "(?!" : "(?=") + operands[i] + ")";
            }
            body += operands[0] + ")";
        }
        // "[\s\S]" consumes the single character that the lookahead has checked is not in the set.
        return negated ? "(?:(?!" + body + ")[\\s\\S])" : body;
    }

    // Ranges are taken only in unions. A "-" just before "]" is not a range: in "[a-]" the "-"
    // becomes its own operand "[\-]", giving "(?:[a]|[\-])".
    Result<std::string> parse_operand(bool ranges_allowed) {
        if (pattern_[index_] == '[') {
            ++index_;
            return parse_class();
        }
        if (starts_with("\\q{")) {
            return parse_string_disjunction();
        }
        Result<std::string> first = class_character();
        if (!first) {
            return first;
        }
        if (ranges_allowed && starts_with("-") && !starts_with("--") &&
            index_ + 1 < pattern_.size() && pattern_[index_ + 1] != ']') {
            ++index_;
            Result<std::string> last = class_character();
            if (!last) {
                return last;
            }
            return "[" + *first + "-" + *last + "]";
        }
        return "[" + *first + "]";
    }

    // "\q{abc|d}": strings as alternatives.
    Result<std::string> parse_string_disjunction() {
        // Skips "\q{". The "|" separators pass through as alternation, so "\q{abc|d}" becomes
        // "(?:abc|d)". Escapes are copied as pairs, so "\}" does not close the string.
        index_ += 3;
        std::string alternatives;
        while (index_ < pattern_.size() && pattern_[index_] != '}') {
            if (pattern_[index_] == '\\') {
                alternatives += pattern_.substr(index_, 2);
                index_ += 2;
                continue;
            }
            alternatives += pattern_[index_++];
        }
        if (index_ >= pattern_.size()) {
            return fail("unterminated \\q{...} in a character class");
        }
        ++index_;
        return "(?:" + alternatives + ")";
    }

    // One code point or escape of a class, written so that it means the same inside "[...]".
    Result<std::string> class_character() {
        const std::size_t start = index_;
        if (pattern_[index_] == '\\') {
            if (index_ + 1 >= pattern_.size()) {
                return fail("a regular expression must not end with a backslash");
            }
            const char kind = pattern_[index_ + 1];
            std::size_t length = 2;
            if ((kind == 'p' || kind == 'P' || kind == 'u') && index_ + 2 < pattern_.size() &&
                pattern_[index_ + 2] == '{') {
                const std::size_t close = pattern_.find('}', index_);
                if (close == std::string_view::npos) {
                    return fail("unterminated escape in a character class");
                }
                length = close + 1 - index_;
            } else if (kind == 'u') {
                length = 6;
            } else if (kind == 'x') {
                length = 4;
            } else if (kind == 'c') {
                length = 3;
            }
            index_ = std::min(index_ + length, pattern_.size());
            return std::string(pattern_.substr(start, index_ - start));
        }
        // A whole UTF-8 sequence; the characters special inside a PCRE2 class are escaped.
        std::size_t length = 1;
        // Continuation bytes of the form 10xxxxxx are gathered so that a multi-byte code point
        // stays one operand.
        while (index_ + length < pattern_.size() &&
               (static_cast<unsigned char>(pattern_[index_ + length]) & 0xC0) == 0x80) {
            ++length;
        }
        index_ += length;
        const std::string text(pattern_.substr(start, length));
        // The result is wrapped in "[...]" by the caller, so "]", "^", "-" and "[" are escaped;
        // "^" becomes "[\^]".
        return std::string_view("]\\^-[").find(text[0]) != std::string_view::npos ? "\\" + text
                                                                                  : text;
    }

    static std::string join(const std::vector<std::string>& operands) {
        std::string out;
        for (const std::string& operand : operands) {
            out += (out.empty() ? "" : "|") + operand;
        }
        return out;
    }

    // A view: the pattern text must outlive the rewriter.
    std::string_view pattern_;
    std::size_t index_ = 0;
};

} // namespace

// The syntax check runs first, so the rewriter can rely on there being no trailing backslash.
Result<std::string> ecmascript_to_pcre2(std::string_view pattern) {
    if (Result<void> checked = check_ecmascript_syntax(pattern); !checked) {
        return std::unexpected(checked.error());
    }
    return ClassSetRewriter(pattern).run();
}

} // namespace framework::url_pattern
