// Tokenizer, pattern parser and generators of the URL pattern syntax, step by step as the
// URL Pattern standard gives them.

#include "url/pattern/syntax.hpp"

#include "framework/support/utf8.hpp"
#include "url/pattern/regex.hpp"
#include "url/text.hpp"

#include <optional>

namespace framework::url_pattern {

namespace {

// Used by the regexp-group scan, which rejects any code point above 0x7F inside "( … )".
bool is_ascii(char32_t c) {
    return c <= 0x7F;
}

// Decodes at most the first four bytes, the longest UTF-8 sequence, so only the leading code point
// is decoded. Returns 0 for empty text, which is_valid_name_code_point rejects.
char32_t first_code_point(std::string_view utf8) {
    const std::u32string decoded = decode_utf8(utf8.substr(0, 4));
    return decoded.empty() ? 0 : decoded.front();
}

// Splits a decoded pattern into tokens. index_ is where the current token starts and next_index_
// is just past the last code point read. Each add_token records a token at index_ and then moves
// index_ to the position the next scan resumes from.
class Tokenizer {
  public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    // Each branch adds a token, returns an error, or moves index_ through tokenizing_error, so the
    // loop always advances. A leading "\\", ":" or "(" sets the token's index, but its value
    // leaves that marker out.
    Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            seek_and_get_next_code_point(index_);
            // "*" gets its own type because the parser reads it either as a full wildcard or as a
            // modifier, depending on what precedes it.
            if (code_point_ == U'*') {
                add_token(TokenType::Asterisk);
            } else if (code_point_ == U'+' || code_point_ == U'?') {
                add_token(TokenType::OtherModifier);
            } else if (code_point_ == U'\\') {
                // A backslash as the last code point has nothing to escape. Under the lenient
                // policy it becomes an InvalidChar token holding just the backslash.
                if (index_ == input_.size() - 1) {
                    if (!tokenizing_error(next_index_, index_)) {
                        return fail("a pattern must not end with a backslash");
                    }
                    continue;
                }
                // The token's value is only the escaped code point, while index_ jumps past both
                // code points. For example, "\\:" yields EscapedChar ":" and tokenizing continues
                // after it.
                const std::size_t escaped_index = next_index_;
                get_next_code_point();
                add_token(TokenType::EscapedChar, next_index_, escaped_index);
            } else if (code_point_ == U'{') {
                add_token(TokenType::Open);
            } else if (code_point_ == U'}') {
                add_token(TokenType::Close);
            } else if (code_point_ == U':') {
                if (Result<void> named = name(); !named) {
                    return std::unexpected(named.error());
                }
            } else if (code_point_ == U'(') {
                if (Result<void> group = regexp(); !group) {
                    return std::unexpected(group.error());
                }
            } else {
                add_token(TokenType::Char);
            }
        }
        // The End token has an empty value and sits at input size. The parser relies on it as a
        // sentinel, so tokens_[index_] stays readable until End is consumed.
        add_token(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

  private:
    // Scans from just after ":" while code points are valid name code points; only the first is
    // checked with first = true. name_position stops on the first invalid code point, so ":id/"
    // yields Name "id" and tokenizing resumes at "/".
    Result<void> name() {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
            seek_and_get_next_code_point(name_position);
            if (!is_valid_name_code_point(code_point_, name_position == name_start)) {
                break;
            }
            name_position = next_index_;
        }
        // An empty name (":" followed by an invalid code point or by the end) is an error.
        // Leniently, only the ":" becomes InvalidChar, and scanning resumes right after it.
        if (name_position <= name_start) {
            if (!tokenizing_error(name_start, index_)) {
                return fail("a \":\" must be followed by a group name");
            }
            return {};
        }
        add_token(TokenType::Name, name_position, name_start);
        return {};
    }

    // Scans a "( … )" group from just after "(". depth counts nesting, and an escape skips its
    // next code point so "\\)" never closes. Nested "(" must be followed by "?", so only
    // non-capturing groups are allowed. Tracing "(a)": start = 1, ")" is read at 2, position
    // becomes 3, and the value length is 3 - 1 - 1 = 1, giving "a".
    Result<void> regexp() {
        int depth = 1;
        std::size_t position = next_index_;
        const std::size_t start = position;
        std::optional<std::string> error;
        while (position < input_.size()) {
            seek_and_get_next_code_point(position);
            if (!is_ascii(code_point_)) {
                error = "a regular expression group must be ASCII";
                break;
            }
            if (position == start && code_point_ == U'?') {
                error = "a regular expression group must not start with \"?\"";
                break;
            }
            if (code_point_ == U'\\') {
                // A backslash in the last position would make the escape read past the input.
                if (position == input_.size() - 1) {
                    error = "a regular expression group must not end with a backslash";
                    break;
                }
                get_next_code_point();
                if (!is_ascii(code_point_)) {
                    error = "a regular expression group must be ASCII";
                    break;
                }
                position = next_index_;
                continue;
            }
            if (code_point_ == U')') {
                if (--depth == 0) {
                    position = next_index_;
                    break;
                }
            } else if (code_point_ == U'(') {
                ++depth;
                // A "(" in the last position cannot be followed by "?", so the group is reported
                // as unbalanced.
                if (position == input_.size() - 1) {
                    error = "unbalanced parentheses in a regular expression group";
                    break;
                }
                // Peeks at the code point after "(" and then restores next_index_, so the "?" is
                // scanned again as an ordinary code point on the next pass.
                const std::size_t temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != U'?') {
                    error = "a regular expression group must not hold a capturing group";
                    break;
                }
                next_index_ = temporary_position;
            }
            position = next_index_;
        }
        // Running out of input leaves depth above zero. This check comes first so that the length
        // subtraction below only runs after a ")" was consumed, when position is at least start +
        // 1.
        if (!error && depth != 0) {
            error = "unbalanced parentheses in a regular expression group";
        }
        // "()" gives position 2 and start 1, so the length is 0.
        if (!error && position - start - 1 == 0) {
            error = "a regular expression group must not be empty";
        }
        if (error) {
            // Leniently, only the "(" becomes InvalidChar and index_ moves to start, so the
            // group's contents are tokenized again as ordinary tokens.
            if (!tokenizing_error(start, index_)) {
                return fail(*error);
            }
            return {};
        }
        // The length leaves out the closing ")".
        add_token(TokenType::Regexp, position, start, position - start - 1);
        return {};
    }

    // The read is unchecked; each caller first makes sure next_index_ is inside input_.
    void get_next_code_point() {
        code_point_ = input_[next_index_];
        ++next_index_;
    }

    void seek_and_get_next_code_point(std::size_t index) {
        next_index_ = index;
        get_next_code_point();
    }

    // The token copies its value out of input_, so tokens outlive the view. next_position is where
    // the next run iteration begins.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        tokens_.push_back(
            {type, index_, std::u32string(input_.substr(value_position, value_length))});
        index_ = next_position;
    }

    // The value spans from value_position up to next_position.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    // Records the single code point just read, as a token of that one code point.
    void add_token(TokenType type) { add_token(type, next_index_, index_); }

    // False under the strict policy, where the error ends tokenizing.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        // Under the lenient policy, the span becomes an InvalidChar token and tokenizing
        // continues. The parser later rejects that token as unexpected.
        if (policy_ == TokenizePolicy::Strict) {
            return false;
        }
        add_token(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    // A view only; the decoded text must outlive the Tokenizer. parse_pattern_string keeps its
    // decoded temporary alive for the whole call.
    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
    char32_t code_point_ = 0;
};

// Works byte by byte. UTF-8 bytes of non-ASCII characters never equal these ASCII characters, so
// multibyte sequences pass through unchanged. For example, "a.b" becomes "a\\.b".
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// Matches one or more characters other than the delimiter, lazily. With delimiter "/" it gives
// "[^\\/]+?". add_part compares regexps against this exact string to classify them.
std::string segment_wildcard_regexp(const PatternOptions& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

constexpr std::string_view FULL_WILDCARD_REGEXP = ".*";

// Modifier::None maps to the empty string, so callers can append the result unconditionally.
std::string modifier_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

// Turns tokens into parts. Consecutive fixed text collects in pending_fixed_value_ and is flushed
// as one FixedText part before any group part, keeping parts in input order. Unnamed groups get
// names "0", "1", … in order.
class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const PatternOptions& options, EncodingCallback encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_wildcard_regexp_(segment_wildcard_regexp(options)) {}

    // The Char, Name and regexp/wildcard tokens are tried in that order on every pass. A Char that
    // is not followed by a group falls through to become fixed text, so it is not lost.
    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard_token) {
                // A single character before a group is that group's prefix only if it equals
                // options_.prefix. With prefix "/", "/:id" keeps "/" as the prefix, while "-:id"
                // moves "-" into the pending text.
                std::string prefix = char_token ? encode_utf8(char_token->value) : "";
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                // Flushing here places the text before the group part it precedes.
                if (Result<void> added = maybe_add_part_from_pending_fixed_value(); !added) {
                    return std::unexpected(added.error());
                }
                const Token* modifier_token = try_consume_modifier();
                if (Result<void> added =
                        add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
                    !added) {
                    return std::unexpected(added.error());
                }
                continue;
            }
            const Token* fixed_token =
                char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed_token) {
                pending_fixed_value_ += encode_utf8(fixed_token->value);
                continue;
            }
            // Parses "{prefix :name (regexp) suffix}modifier", where every piece is optional. For
            // example, "{/:id}?" gives prefix "/", name "id" and the modifier Optional.
            if (try_consume(TokenType::Open)) {
                const std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
                const std::string suffix = consume_text();
                if (!try_consume(TokenType::Close)) {
                    return fail("a \"{\" group is not closed where it should be");
                }
                const Token* modifier_token = try_consume_modifier();
                if (Result<void> added = add_part(prefix, name_token, regexp_or_wildcard_token,
                                                  suffix, modifier_token);
                    !added) {
                    return std::unexpected(added.error());
                }
                continue;
            }
            // Any other token (InvalidChar, a stray "}" or modifier) is an error unless it is End.
            // Text is flushed first so that trailing text is kept.
            if (Result<void> added = maybe_add_part_from_pending_fixed_value(); !added) {
                return std::unexpected(added.error());
            }
            if (!try_consume(TokenType::End)) {
                // index_ was not advanced, so this names the offending token.
                return fail("unexpected \"" + encode_utf8(tokens_[index_].value) + "\"");
            }
        }
        return std::move(parts_);
    }

  private:
    // Advances only on a match. The returned pointer stays valid because tokens_ is never changed
    // after construction.
    const Token* try_consume(TokenType type) {
        if (tokens_[index_].type != type) {
            return nullptr;
        }
        return &tokens_[index_++];
    }

    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::OtherModifier);
        return token ? token : try_consume(TokenType::Asterisk);
    }

    // "*" is a full wildcard only when no name precedes it. After a name it is left for
    // try_consume_modifier, so ":path*" is a segment wildcard repeated ZeroOrMore, while a bare
    // "*" is a full wildcard.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        if (!name_token && !token) {
            token = try_consume(TokenType::Asterisk);
        }
        return token;
    }

    // Concatenates Char and EscapedChar values as UTF-8 up to the first other token. Escaped
    // characters lose their backslash here.
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) {
                token = try_consume(TokenType::EscapedChar);
            }
            if (!token) {
                break;
            }
            result += encode_utf8(token->value);
        }
        return result;
    }

    // If encoding fails, the pending text is not cleared.
    Result<void> maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value_.empty()) {
            return {};
        }
        Result<std::string> encoded = encode_(pending_fixed_value_);
        if (!encoded) {
            return std::unexpected(encoded.error());
        }
        pending_fixed_value_.clear();
        parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
        return {};
    }

    // With neither a name nor a regexp, the suffix is always empty, because the first consume_text
    // already took all the text.
    Result<void> add_part(const std::string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard_token, const std::string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == U"?") {
                modifier = Modifier::Optional;
            } else if (modifier_token->value == U"*") {
                modifier = Modifier::ZeroOrMore;
            } else if (modifier_token->value == U"+") {
                modifier = Modifier::OneOrMore;
            }
        }
        if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
            // "{text}": plain text that joins the text around it.
            pending_fixed_value_ += prefix;
            return {};
        }
        if (Result<void> added = maybe_add_part_from_pending_fixed_value(); !added) {
            return added;
        }
        // Only the "{…}" path reaches here without a name or regexp. "{}?" adds no part at all.
        if (!name_token && !regexp_or_wildcard_token) {
            // "{text}?": text with a modifier stands alone.
            if (prefix.empty()) {
                return {};
            }
            Result<std::string> encoded = encode_(prefix);
            if (!encoded) {
                return std::unexpected(encoded.error());
            }
            parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
            return {};
        }

        // A name with no regexp is a segment wildcard, a bare "*" is ".*", and otherwise the
        // group's own regexp text is used.
        std::string regexp_value;
        if (!regexp_or_wildcard_token) {
            regexp_value = segment_wildcard_regexp_;
        } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
            regexp_value = FULL_WILDCARD_REGEXP;
        } else {
            regexp_value = encode_utf8(regexp_or_wildcard_token->value);
        }
        // A regexp spelled exactly like a wildcard is stored as that wildcard with an empty value.
        // With delimiter "/", "(.*)" becomes FullWildcard and "([^\\/]+?)" becomes
        // SegmentWildcard.
        PartType type = PartType::Regexp;
        if (regexp_value == segment_wildcard_regexp_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == FULL_WILDCARD_REGEXP) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }

        std::string name;
        if (name_token) {
            name = encode_utf8(name_token->value);
        } else {
            // The counter advances only for unnamed groups, so "(a):x(b)" names its groups "0",
            // "x" and "1".
            name = std::to_string(next_numeric_name_++);
        }
        // FixedText parts have empty names, and group names are never empty, so fixed text never
        // clashes.
        for (const Part& part : parts_) {
            if (part.name == name) {
                return fail("the group name \"" + name + "\" is used twice");
            }
        }
        // The prefix was compared with options_.prefix as raw text; only the stored copy is
        // encoded.
        Result<std::string> encoded_prefix = encode_(prefix);
        if (!encoded_prefix) {
            return std::unexpected(encoded_prefix.error());
        }
        Result<std::string> encoded_suffix = encode_(suffix);
        if (!encoded_suffix) {
            return std::unexpected(encoded_suffix.error());
        }
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    // A reference, so the options must outlive the parser.
    const PatternOptions& options_;
    EncodingCallback encode_;
    std::string segment_wildcard_regexp_;
    std::vector<Part> parts_;
    std::string pending_fixed_value_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

} // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

// Uses the strict policy, so any tokenizing error ends parsing with a message.
Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode) {
    Result<std::vector<Token>> tokens = tokenize(decode_utf8(input), TokenizePolicy::Strict);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    return PatternParser(std::move(*tokens), options, encode).run();
}

// Makes one capture group per non-fixed part, in order, so names[i] belongs to capture group i +
// 1, matching the group-1-first order of Regex::exec.
std::pair<std::string, std::vector<std::string>>
generate_regular_expression(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string result = "^";
    std::vector<std::string> names;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                // Fixed text with a modifier is wrapped in a non-capturing group so the modifier
                // covers all of it and adds no capture.
                result +=
                    "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
            }
            continue;
        }
        names.push_back(part.name);
        std::string value = part.value;
        // Wildcard parts store no value, so their regexp is rebuilt from the options here.
        if (part.type == PartType::SegmentWildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            value = FULL_WILDCARD_REGEXP;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        const bool repeats =
            part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        // A repeated group is wrapped so that one capture holds every repetition. With delimiter
        // "/", an unnamed segment wildcard with "*" gives "((?:[^\\/]+?)*)".
        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeats) {
                result += "(" + value + ")" + modifier_string(part.modifier);
            } else {
                result += "((?:" + value + ")" + modifier_string(part.modifier) + ")";
            }
            continue;
        }
        // With prefix "/" and the modifier "?", a segment wildcard gives "(?:\\/([^\\/]+?))?".
        if (!repeats) {
            result +=
                "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_string(part.modifier);
            continue;
        }
        // The first repetition without the prefix, the others each with suffix and prefix
        // between them, the last without the suffix.
        result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value +
                  "))*)" + suffix + ")";
        // With delimiter "/", "/:p+" gives "(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))". The "?"
        // added for ZeroOrMore makes the whole construct optional.
        if (part.modifier == Modifier::ZeroOrMore) {
            result += "?";
        }
    }
    result += "$";
    return {std::move(result), std::move(names)};
}

// Escapes the characters the tokenizer treats as syntax, so fixed text parses back as text.
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// Writes parts back as pattern text in a form that parse_pattern_string reads as the same parts.
// Braces are added only where bare text would be read differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
            } else {
                result +=
                    "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
            }
            continue;
        }
        // Numeric names come from the parser's counter; any name not starting with a digit was
        // written by the user.
        const bool custom_name = !url::is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        // A suffix needs braces, and so does a prefix other than options.prefix, because the
        // parser only takes a bare character as a prefix when it equals options.prefix.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // Without braces, following text that starts with a name code point would extend the name
        // (":id" then "x" reads back as ":idx"). Likewise, an unnamed group after it would attach
        // to this name as its regexp or modifier.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = url::is_ascii_digit(static_cast<unsigned char>(next->name[0]));
            }
        }
        // Fixed text ending in the prefix character would otherwise be taken as this part's prefix
        // when reparsed. Braces keep that character in the fixed text.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix.front()) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        // Numeric names are not written; reparsing assigns them again in the same order.
        if (custom_name) {
            result += ":" + part.name;
        }
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" after a group without a modifier would be read as that group's modifier,
            // so "(.*)" is written there instead.
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(FULL_WILDCARD_REGEXP) + ")";
            }
        }
        // A backslash before a suffix that starts with a name code point ends the name, since an
        // EscapedChar never joins a Name token. escape_pattern_string does not escape such
        // characters itself.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        // The modifier goes after the closing brace, so it applies to the whole group.
        result += modifier_string(part.modifier);
    }
    return result;
}

// The regexps are compiled once, on the first call. If compiling fails, every non-ASCII code point
// is treated as invalid.
bool is_valid_name_code_point(char32_t code_point, bool first) {
    // ECMAScript's IdentifierStart and IdentifierPart: ID_Start and ID_Continue by their general
    // categories and Other_ID_Start / Other_ID_Continue members, with "$", "_", ZWNJ and ZWJ.
    static const Result<Regex> identifier_start =
        Regex::compile("^[\\p{L}\\p{Nl}$_\\u1885\\u1886\\u2118\\u212E\\u309B"
                       "\\u309C]$",
                       false);
    static const Result<Regex> identifier_part =
        Regex::compile("^[\\p{L}\\p{Nl}\\p{Mn}\\p{Mc}\\p{Nd}\\p{Pc}$_\\u1885\\u1886"
                       "\\u2118\\u212E\\u309B\\u309C\\u00B7\\u0387\\u1369-"
                       "\\u1371\\u19DA\\u200C\\u200D\\u30FB\\uFF65]$",
                       false);
    // For ASCII, letters, "$" and "_" are allowed anywhere, and digits are allowed only after the
    // first position.
    if (code_point < 0x80) {
        const bool letter =
            url::is_ascii_alpha(code_point) || code_point == U'$' || code_point == U'_';
        return first ? letter : letter || url::is_ascii_digit(code_point);
    }
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are rejected before
    // encoding.
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return false;
    }
    std::string utf8;
    append_utf8(utf8, code_point);
    const Result<Regex>& identifier = first ? identifier_start : identifier_part;
    return identifier && identifier->test(utf8);
}

} // namespace framework::url_pattern
