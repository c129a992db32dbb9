// The constructor-string parser: finds the component boundaries of a pattern written as one URL.

#include "framework/support/utf8.hpp"
#include "url/pattern/canon.hpp"
#include "url/pattern/component.hpp"
#include "url/text.hpp"

namespace framework::url_pattern {

namespace {

// The states follow the order in which a URL writes its components. Init means no ":" has been
// seen yet. Authority is provisional: the parser stays in it until an "@" or a path, search or
// hash start decides whether the text is user info or a host. Done ends the loop.
enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
};

// Walks the token list once. `component_start_` marks the first token of the current component;
// when a boundary token appears, `change_state` cuts the input from that token's index to the
// current token's index into the result field of the state being left. `rewind` sends
// `token_index_` back to `component_start_`, so a later state reads the same tokens again.
class ConstructorStringParser {
  public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
        : input_(std::move(input)), tokens_(std::move(tokens)) {}

    Result<UrlPatternInit> run() {
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::End) {
                // Reaching the end still in Init means no ":" outside a group, so the pattern is
                // relative. Only its first token decides the component: "#a" starts with the hash,
                // "?a" with the search, and "/a?b" with the pathname, which later hands over to
                // the search at "?".
                if (state_ == State::Init) {
                    // No protocol: a relative pattern, starting with whichever component it has.
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    // No "@": no user name or password.
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Stores the last open component, ending at the index of the end token.
                change_state(State::Done, 0);
                break;
            }
            // Only "{" and "}" tokens change the depth; tokens inside braces are skipped without a
            // step. A "}" that closes the depth still goes on to `step`, where it matches no
            // boundary, because boundaries must be Char, EscapedChar or InvalidChar tokens.
            if (is_group_open()) {
                // Component boundaries never lie within "{...}".
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            // Only the Protocol state can fail, when the protocol text does not compile.
            if (Result<void> stepped = step(); !stepped) {
                return std::unexpected(stepped.error());
            }
            token_index_ += token_increment_;
        }
        // Here the port becomes "" rather than absent; `create` turns absent components into "*",
        // which would allow any port.
        if (result_.hostname && !result_.port) {
            // A host without a port means the default port; ":*" allows any.
            result_.port = "";
        }
        return std::move(result_);
    }

  private:
    // Only a boundary token for the current state changes state. Any other token stays part of the
    // current component.
    Result<void> step() {
        switch (state_) {
        case State::Init:
            // The first ":" proves the text so far is a protocol. Rewinding to the start lets
            // Protocol meet the same ":" as its suffix.
            if (is_protocol_suffix()) {
                rewind_and_set_state(State::Protocol);
            }
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                // Whether the protocol can match a special scheme decides two things: whether
                // Authority follows without "//", and whether a missing pathname defaults to "/".
                // For example, "https:host" goes to Authority with skip 1, while "data:text" goes
                // to Pathname.
                if (Result<void> computed = compute_protocol_matches_special_scheme(); !computed) {
                    return computed;
                }
                State next_state = State::Pathname;
                std::size_t skip = 1;
                // A skip of 3 consumes the ":" and both slashes.
                if (next_is_authority_slashes()) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (protocol_matches_special_scheme_) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            // Both outcomes rewind, so the authority text is read again from its start in the
            // state it turned out to be.
            if (is_identity_terminator()) {
                rewind_and_set_state(State::Username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::Hostname);
            }
            break;
        case State::Username:
            if (is_password_prefix()) {
                change_state(State::Password, 1);
            } else if (is_identity_terminator()) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (is_identity_terminator()) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Hostname:
            // Brackets are counted so that the colons inside "[::1]" do not start the port. Only a
            // ":" at depth 0 does.
            if (is_non_special_pattern_char(token_index_, U"[")) {
                ++hostname_ipv6_bracket_depth_;
            } else if (is_non_special_pattern_char(token_index_, U"]")) {
                --hostname_ipv6_bracket_depth_;
            } else if (is_non_special_pattern_char(token_index_, U":") &&
                       hostname_ipv6_bracket_depth_ == 0) {
                change_state(State::Port, 1);
            } else if (is_pathname_start()) {
                // A skip of 0 keeps the "/" as the first character of the pathname.
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Port:
            if (is_pathname_start()) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Search:
            if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        return {};
    }

    // Init, Authority and Done have no field, so leaving them stores nothing.
    std::optional<std::string>* component(State state) {
        switch (state) {
        case State::Protocol:
            return &result_.protocol;
        case State::Username:
            return &result_.username;
        case State::Password:
            return &result_.password;
        case State::Hostname:
            return &result_.hostname;
        case State::Port:
            return &result_.port;
        case State::Pathname:
            return &result_.pathname;
        case State::Search:
            return &result_.search;
        case State::Hash:
            return &result_.hash;
        default:
            return nullptr;
        }
    }

    void change_state(State new_state, std::size_t skip) {
        if (std::optional<std::string>* current = component(state_)) {
            *current = make_component_string();
        }
        if (state_ != State::Init && new_state != State::Done) {
            // Components between the ones written are empty, those after them stay absent.
            const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                         state_ == State::Username || state_ == State::Password;
            const bool before_pathname =
                before_hostname || state_ == State::Hostname || state_ == State::Port;
            if (before_hostname &&
                (new_state == State::Port || new_state == State::Pathname ||
                 new_state == State::Search || new_state == State::Hash) &&
                !result_.hostname) {
                result_.hostname = "";
            }
            if (before_pathname && (new_state == State::Search || new_state == State::Hash) &&
                !result_.pathname) {
                result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
            }
            if ((before_pathname || state_ == State::Pathname) && new_state == State::Hash &&
                !result_.search) {
                result_.search = "";
            }
        }
        state_ = new_state;
        token_index_ += skip;
        // The next component begins after the skipped separator. Setting `token_increment_` to 0
        // makes `run` examine that first token in the new state.
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // Lookahead such as `next_is_authority_slashes` may run past the vector; those reads get the
    // last token instead. `tokens_` must not be empty.
    const Token& safe_token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }

    // Only literal characters count. A "/" or ":" inside a name, regexp or group token never
    // splits components.
    bool is_non_special_pattern_char(std::size_t index, std::u32string_view value) const {
        const Token& token = safe_token(index);
        return token.value == value &&
               (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                token.type == TokenType::InvalidChar);
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, U":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, U"/") &&
               is_non_special_pattern_char(token_index_ + 2, U"/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, U"@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, U":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, U"/"); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, U"#"); }
    bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }

    // A "?" that is not a plain character can still start the search, unless it follows a name,
    // regexp, "}" or "*". For example, in "/:id?" it follows the name "id", so it makes the name
    // optional and the text stays in the pathname.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, U"?")) {
            return true;
        }
        if (tokens_[token_index_].value != U"?") {
            return false;
        }
        // A "?" right after a group is that group's modifier.
        if (token_index_ == 0) {
            return true;
        }
        const TokenType previous = safe_token(token_index_ - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp &&
               previous != TokenType::Close && previous != TokenType::Asterisk;
    }

    // Token indices count code points of `input_`, so the slice is cut from the code points and
    // then encoded back to UTF-8. `component_start_` can lie past the last token after a skip,
    // hence `safe_token` for the start.
    std::string make_component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[token_index_].index;
        return encode_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    // The protocol text is compiled here only for this test. A pattern such as "*" or "http{s}?"
    // also counts as special.
    Result<void> compute_protocol_matches_special_scheme() {
        Result<Component> protocol =
            compile_component(make_component_string(), canonicalize_protocol, DEFAULT_OPTIONS);
        if (!protocol) {
            return std::unexpected(protocol.error());
        }
        protocol_matches_special_scheme_ = matches_special_scheme(*protocol);
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // The index of the first token of the component being read.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    // Either 1 or 0; see `run`.
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    // The depth is signed: a "]" before any "[" drives it below 0, and then no ":" starts the
    // port.
    std::ptrdiff_t hostname_ipv6_bracket_depth_ = 0;
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::Init;
};

} // namespace

// Decoding to code points first makes token indices match `input_` in `make_component_string`. The
// lenient policy turns characters the pattern syntax does not allow into InvalidChar tokens
// instead of failing here.
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    std::u32string code_points = decode_utf8(input);
    Result<std::vector<Token>> tokens = tokenize(code_points, TokenizePolicy::Lenient);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

} // namespace framework::url_pattern
