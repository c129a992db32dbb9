// The basic URL parser: one member function per state of the standard's state machine, named as
// the standard names the state, with the steps in the standard's order.

#include "framework/url/url.hpp"

#include "url/host.hpp"
#include "url/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace framework::url {

namespace {

// Each parse is one pass through these states: state_ picks the member that run_state calls, and a
// state that wants the next state to see the same code point steps pointer_ back by one, because
// run() always advances it afterwards.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Exactly two code points, an ASCII letter then ":" or "|". So "C|" passes, while "C:/" fails on
// its size.
bool is_windows_drive_letter(std::u32string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

// Checks an already-stored UTF-8 segment, so only the ":" spelling counts. A non-ASCII lead byte
// fails the letter test once cast to unsigned char.
bool is_normalized_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           text[1] == ':';
}

// "C:" alone, "C:/x", "C|?q" and "C:#f" qualify, but "C:x" does not, because a third code point
// must be one of "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::u32string_view text) {
    return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
           (text.size() == 2 ||
            std::u32string_view(U"/\\?#").find(text[2]) != std::u32string_view::npos);
}

// Whether a path segment is one of `spellings`, ignoring ASCII case ("%2E" is "%2e").
bool segment_is_one_of(std::u32string_view segment,
                       std::initializer_list<std::string_view> spellings) {
    // Lowers ASCII letters code point by code point and re-encodes to UTF-8 for comparison with
    // the ASCII spellings. Any segment holding non-ASCII therefore matches none of them.
    std::string lowered;
    for (char32_t c : segment) {
        append_utf8(lowered, ascii_lowercase(c));
    }
    return std::ranges::find(spellings, lowered) != spellings.end();
}

bool is_single_dot_segment(std::u32string_view segment) {
    return segment_is_one_of(segment, {".", "%2e"});
}

bool is_double_dot_segment(std::u32string_view segment) {
    return segment_is_one_of(segment, {"..", ".%2e", "%2e.", "%2e%2e"});
}

// The input as the parser reads it: code points, without leading and trailing C0 controls and
// spaces, and without tabs and newlines anywhere.
std::u32string prepare_input(std::string_view text) {
    // Trims first and removes tabs and newlines second. For example, " \ta\tb\n " becomes "ab":
    // the outer tab and newline go as C0 controls and the inner tab is erased.
    std::u32string input = decode_utf8(text);
    std::size_t first = 0;
    std::size_t last = input.size();
    while (first < last && is_c0_control_or_space(input[first])) {
        ++first;
    }
    while (last > first && is_c0_control_or_space(input[last - 1])) {
        --last;
    }
    input = input.substr(first, last - first);
    std::erase_if(input, is_ascii_tab_or_newline);
    return input;
}

} // namespace

class UrlParser {
  public:
    UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    // After the state at pointer_ == size has seen END_OF_INPUT, the loop returns, unless that
    // state stepped back, which makes the next state see the end too. For empty input: SchemeStart
    // moves to -1, run() advances it to 0, and NoScheme then fails without a base.
    std::expected<Url, UrlError> run() {
        for (;; ++pointer_) {
            if (std::optional<UrlErrorKind> failure = run_state()) {
                return std::unexpected(UrlError(*failure));
            }
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
                return std::move(url_);
            }
        }
    }

  private:
    // A state's steps give a failure kind when they "return failure".
    using Outcome = std::optional<UrlErrorKind>;
    // A state returns this to keep parsing; any other value ends run() with that error.
    static constexpr Outcome CONTINUE = std::nullopt;

    // The return after the switch is reached only for a value outside the enumerators.
    Outcome run_state() {
        switch (state_) {
        case State::SchemeStart:
            return scheme_start_state();
        case State::Scheme:
            return scheme_state();
        case State::NoScheme:
            return no_scheme_state();
        case State::SpecialRelativeOrAuthority:
            return special_relative_or_authority_state();
        case State::PathOrAuthority:
            return path_or_authority_state();
        case State::Relative:
            return relative_state();
        case State::RelativeSlash:
            return relative_slash_state();
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes_state();
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes_state();
        case State::Authority:
            return authority_state();
        case State::Host:
            return host_state();
        case State::Port:
            return port_state();
        case State::File:
            return file_state();
        case State::FileSlash:
            return file_slash_state();
        case State::FileHost:
            return file_host_state();
        case State::PathStart:
            return path_start_state();
        case State::Path:
            return path_state();
        case State::OpaquePath:
            return opaque_path_state();
        case State::Query:
            return query_state();
        case State::Fragment:
            return fragment_state();
        }
        return CONTINUE;
    }

    // The code point at the pointer, "c" in the standard.
    char32_t c() const {
        // pointer_ can be -1 after a state steps back from position 0 or restarts, and is at the
        // end once input is used up. Both give END_OF_INPUT.
        return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(input_.size())
                   ? input_[static_cast<std::size_t>(pointer_)]
                   : END_OF_INPUT;
    }

    // The input from the pointer on.
    std::u32string_view rest() const {
        // The offset is clamped to the input size, so a pointer at or past the end gives an empty
        // view.
        return std::u32string_view(input_).substr(
            std::min(static_cast<std::size_t>(pointer_), input_.size()));
    }

    // Whether "remaining", the input after c, starts with `prefix`.
    bool remaining_starts_with(std::u32string_view prefix) const {
        // Always false at the end of input. substr(1) skips c itself.
        return c() != END_OF_INPUT && rest().substr(1).starts_with(prefix);
    }

    bool is_special() const { return is_special_scheme(url_.scheme_); }

    // c ends the authority or a part of it: EOF, "/", "?", "#", and "\" in special URLs.
    bool at_authority_end() const {
        return c() == END_OF_INPUT || c() == U'/' || c() == U'?' || c() == U'#' ||
               (is_special() && c() == U'\\');
    }

    bool is_slash() const { return c() == U'/' || (is_special() && c() == U'\\'); }

    // A file URL whose only segment is a normalised drive letter keeps it, so ".." cannot climb
    // above "C:". An empty path is left as it is.
    void shorten_path() {
        std::vector<std::string>& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path.front())) {
            return;
        }
        if (!path.empty()) {
            path.pop_back();
        }
    }

    // The query becomes an empty string rather than none, so "?" with nothing after still gives
    // the URL a query.
    void start_query() {
        url_.query_ = "";
        state_ = State::Query;
    }

    void start_fragment() {
        url_.fragment_ = "";
        state_ = State::Fragment;
    }

    // Parses the buffer as the URL's host.
    Outcome set_host_from_buffer() {
        // Non-special schemes get opaque hosts. The buffer is cleared only on success; on failure
        // the error ends the parse anyway.
        std::expected<std::string, UrlErrorKind> host =
            parse_host(encode_utf8(buffer_), !is_special());
        if (!host) {
            return host.error();
        }
        url_.host_ = std::move(*host);
        buffer_.clear();
        return CONTINUE;
    }

    // Anything but an ASCII letter means no scheme, and the step back lets NoScheme read the same
    // code point.
    Outcome scheme_start_state() {
        if (is_ascii_alpha(c())) {
            buffer_ += ascii_lowercase(c());
            state_ = State::Scheme;
        } else {
            state_ = State::NoScheme;
            --pointer_;
        }
        return CONTINUE;
    }

    // On ":", picks the next state: "file" always goes to File. A special scheme matching the
    // base's goes to SpecialRelativeOrAuthority. Another special scheme goes to
    // SpecialAuthoritySlashes. A non-special scheme followed by "/" skips that slash into
    // PathOrAuthority. Anything else starts an empty opaque path.
    Outcome scheme_state() {
        if (is_ascii_alphanumeric(c()) || c() == U'+' || c() == U'-' || c() == U'.') {
            buffer_ += ascii_lowercase(c());
        } else if (c() == U':') {
            url_.scheme_ = encode_utf8(buffer_);
            buffer_.clear();
            if (url_.scheme_ == "file") {
                state_ = State::File;
            } else if (is_special() && base_ && base_->scheme_ == url_.scheme_) {
                state_ = State::SpecialRelativeOrAuthority;
            } else if (is_special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with(U"/")) {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                url_.opaque_path_ = "";
                state_ = State::OpaquePath;
            }
        } else {
            // Not a scheme after all: start over without one.
            buffer_.clear();
            state_ = State::NoScheme;
            // Set to -1 so run()'s increment restarts at 0. For example, "a/b" stops at "/" and is
            // re-read from the start as a relative URL.
            pointer_ = -1;
        }
        return CONTINUE;
    }

    // Against a base with an opaque path only a fragment is allowed. "#x" against "mailto:a" keeps
    // the base's scheme, path and query and adds the fragment.
    Outcome no_scheme_state() {
        if (!base_) {
            return UrlErrorKind::RelativeUrlWithoutBase;
        }
        if (base_->has_opaque_path()) {
            if (c() != U'#') {
                return UrlErrorKind::RelativeUrlWithOpaqueBase;
            }
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = base_->opaque_path_;
            url_.query_ = base_->query_;
            start_fragment();
        } else if (base_->scheme_ != "file") {
            state_ = State::Relative;
            --pointer_;
        } else {
            state_ = State::File;
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome special_relative_or_authority_state() {
        // With "//" the pointer is moved onto the second slash, so the ignore-slashes state starts
        // after it.
        if (c() == U'/' && remaining_starts_with(U"/")) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::Relative;
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome path_or_authority_state() {
        if (c() == U'/') {
            state_ = State::Authority;
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome relative_state() {
        url_.scheme_ = base_->scheme_;
        if (is_slash()) {
            state_ = State::RelativeSlash;
            return CONTINUE;
        }
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c() == U'?') {
            start_query();
        } else if (c() == U'#') {
            start_fragment();
        } else if (c() != END_OF_INPUT) {
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
        }
        return CONTINUE;
    }

    // Here the first slash has been consumed. A second one leads to the authority, either special
    // with "\" allowed or non-special. Otherwise the base's authority is kept and the path is read
    // afresh from the current code point.
    Outcome relative_slash_state() {
        if (is_special() && is_slash()) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c() == U'/') {
            state_ = State::Authority;
        } else {
            url_.username_ = base_->username_;
            url_.password_ = base_->password_;
            url_.host_ = base_->host_;
            url_.port_ = base_->port_;
            state_ = State::Path;
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome special_authority_slashes_state() {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // The second slash is consumed when present. Otherwise c is read again, so a missing slash
        // is tolerated.
        if (c() == U'/' && remaining_starts_with(U"/")) {
            ++pointer_;
        } else {
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome special_authority_ignore_slashes_state() {
        if (c() != U'/' && c() != U'\\') {
            state_ = State::Authority;
            --pointer_;
        }
        return CONTINUE;
    }

    Outcome authority_state() {
        // The first ":" over all credentials splits username from password. For "a:b@c@h", the
        // first "@" gives username "a" and password "b", and the second gives the buffer "%40c",
        // appended to the password.
        if (c() == U'@') {
            // Everything so far was credentials; a later "@" makes this one part of them.
            if (at_sign_seen_) {
                buffer_.insert(0, U"%40");
            }
            at_sign_seen_ = true;
            for (char32_t code_point : buffer_) {
                if (code_point == U':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                       code_point, EncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (at_authority_end()) {
            if (at_sign_seen_ && buffer_.empty()) {
                return UrlErrorKind::EmptyHost;
            }
            // Read the host from where the credentials ended.
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_ += c();
        }
        return CONTINUE;
    }

    Outcome host_state() {
        // A ":" inside brackets belongs to an IPv6 address, not a port.
        if (c() == U':' && !inside_brackets_) {
            if (buffer_.empty()) {
                return UrlErrorKind::EmptyHost;
            }
            if (Outcome failure = set_host_from_buffer()) {
                return failure;
            }
            state_ = State::Port;
        } else if (at_authority_end()) {
            // Stepped back so PathStart sees the delimiter. Non-special URLs may keep an empty
            // host.
            --pointer_;
            if (is_special() && buffer_.empty()) {
                return UrlErrorKind::EmptyHost;
            }
            if (Outcome failure = set_host_from_buffer()) {
                return failure;
            }
            state_ = State::PathStart;
        } else {
            if (c() == U'[') {
                inside_brackets_ = true;
            }
            if (c() == U']') {
                inside_brackets_ = false;
            }
            buffer_ += c();
        }
        return CONTINUE;
    }

    // Digits accumulate in the buffer. Any other code point must be an authority end, so "h:8a"
    // fails as InvalidPort.
    Outcome port_state() {
        if (is_ascii_digit(c())) {
            buffer_ += c();
            return CONTINUE;
        }
        if (!at_authority_end()) {
            return UrlErrorKind::InvalidPort;
        }
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
                // Clamping at 0x10000 keeps long digit runs from overflowing while still failing
                // the range check: "000080" gives 80, while "99999999999" reaches 65536 and is
                // refused.
                port = std::min<std::uint32_t>(port * 10 + (digit - U'0'), 0x10000);
            }
            if (port > std::numeric_limits<std::uint16_t>::max()) {
                return UrlErrorKind::InvalidPort;
            }
            if (port == default_port(url_.scheme_)) {
                url_.port_.reset();
            } else {
                url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
        return CONTINUE;
    }

    // File URLs always start with an empty host string. With a file base, "?q" and "#f" keep the
    // base's path, and other input shortens it unless it starts with a drive letter.
    Outcome file_state() {
        url_.scheme_ = "file";
        url_.host_ = "";
        if (c() == U'/' || c() == U'\\') {
            state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c() == U'?') {
                start_query();
            } else if (c() == U'#') {
                start_fragment();
            } else if (c() != END_OF_INPUT) {
                url_.query_.reset();
                // A drive letter in the input replaces the base's path rather than joining it.
                if (!starts_with_windows_drive_letter(rest())) {
                    shorten_path();
                } else {
                    url_.path_.clear();
                }
                state_ = State::Path;
                --pointer_;
            }
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return CONTINUE;
    }

    // A second slash leads to the host. After a single slash, a file base lends its host, and its
    // drive letter unless the input brings its own.
    Outcome file_slash_state() {
        if (c() == U'/' || c() == U'\\') {
            state_ = State::FileHost;
            return CONTINUE;
        }
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            // "/path" against "file:///C:/x" stays on drive C.
            if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_.front())) {
                url_.path_.push_back(base_->path_.front());
            }
        }
        state_ = State::Path;
        --pointer_;
        return CONTINUE;
    }

    // Collects the host up to a delimiter, then steps back so the next state sees that delimiter.
    Outcome file_host_state() {
        if (c() != END_OF_INPUT && c() != U'/' && c() != U'\\' && c() != U'?' && c() != U'#') {
            buffer_ += c();
            return CONTINUE;
        }
        --pointer_;
        // The buffer is not cleared, so the path state keeps appending to "C:" or "C|" and stores
        // it as the first segment.
        if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" is a path on drive C, not a host; the path state takes the buffer.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            url_.host_ = "";
            state_ = State::PathStart;
        } else {
            if (Outcome failure = set_host_from_buffer()) {
                return failure;
            }
            if (url_.host_ == "localhost") {
                url_.host_ = "";
            }
            state_ = State::PathStart;
        }
        return CONTINUE;
    }

    // Special URLs always enter Path, consuming one leading "/" or "\". A non-special URL ending
    // here keeps an empty path, and "?" or "#" go straight to the query or fragment.
    Outcome path_start_state() {
        if (is_special()) {
            state_ = State::Path;
            if (c() != U'/' && c() != U'\\') {
                --pointer_;
            }
        } else if (c() == U'?') {
            start_query();
        } else if (c() == U'#') {
            start_fragment();
        } else if (c() != END_OF_INPUT) {
            state_ = State::Path;
            if (c() != U'/') {
                --pointer_;
            }
        }
        return CONTINUE;
    }

    Outcome path_state() {
        // Each code point is percent-encoded now and its ASCII result is stored in the UTF-32
        // buffer, so the dot checks below see encoded text.
        if (c() != END_OF_INPUT && !is_slash() && c() != U'?' && c() != U'#') {
            std::string encoded;
            append_percent_encoded(encoded, c(), EncodeSet::Path);
            buffer_.append(encoded.begin(), encoded.end());
            return CONTINUE;
        }
        // The buffer holds a whole segment.
        if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!is_slash()) {
                url_.path_.emplace_back();
            }
        } else if (is_single_dot_segment(buffer_)) {
            if (!is_slash()) {
                url_.path_.emplace_back();
            }
        } else {
            // Only the first segment of a file URL is normalised, so "C|" becomes "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                buffer_[1] = U':';
            }
            url_.path_.push_back(encode_utf8(buffer_));
        }
        buffer_.clear();
        if (c() == U'?') {
            start_query();
        }
        if (c() == U'#') {
            start_fragment();
        }
        return CONTINUE;
    }

    // opaque_path_ has already been set, either by scheme_state or from the base, before this
    // state runs.
    Outcome opaque_path_state() {
        std::string& path = *url_.opaque_path_;
        if (c() == U'?') {
            start_query();
        } else if (c() == U'#') {
            start_fragment();
        } else if (c() == U' ') {
            // A space right before the query or fragment would be lost as trailing space.
            path += remaining_starts_with(U"?") || remaining_starts_with(U"#") ? "%20" : " ";
        } else if (c() != END_OF_INPUT) {
            append_percent_encoded(path, c(), EncodeSet::C0Control);
        }
        return CONTINUE;
    }

    // The whole query is buffered and encoded once, at "#" or the end of input. Special schemes
    // use their own encode set.
    Outcome query_state() {
        if (c() == U'#' || c() == END_OF_INPUT) {
            *url_.query_ +=
                percent_encode(buffer_, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer_.clear();
            if (c() == U'#') {
                start_fragment();
            }
        } else {
            buffer_ += c();
        }
        return CONTINUE;
    }

    // Each code point is encoded and appended at once. The end of input adds nothing.
    Outcome fragment_state() {
        if (c() != END_OF_INPUT) {
            append_percent_encoded(*url_.fragment_, c(), EncodeSet::Fragment);
        }
        return CONTINUE;
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Holds the code points of the component being read: scheme, credentials, host, port digits or
    // an encoded path segment. Each state that finishes with it clears it.
    std::u32string buffer_;
    // Once set, a further "@" turns the credentials read so far into part of the password or
    // username.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    // Signed, because states step it to -1 before run() advances it.
    std::ptrdiff_t pointer_ = 0;
};

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    // Input longer than the uint32 range in bytes is refused before any decoding.
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(UrlError(UrlErrorKind::InputTooLong));
    }
    return UrlParser(prepare_input(input), base).run();
}

} // namespace framework::url
