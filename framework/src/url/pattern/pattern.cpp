// URL Pattern: building a pattern from a constructor string or an init dictionary, compiling each
// component, and matching URLs against the compiled components.

#include "framework/url/url_pattern.hpp"

#include "framework/support/utf8.hpp"
#include "framework/url/url.hpp"
#include "url/pattern/canon.hpp"
#include "url/pattern/component.hpp"
#include "url/text.hpp"

#include <array>

namespace framework {

using namespace url_pattern;

// The field order is the component order that `components_of`, `ComponentValues` and the index
// switch in `test_url` all use.
struct UrlPattern::Compiled {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace url_pattern {

// The parts come from the pattern string with `encode` applied to its fixed text. They yield the
// regular expression, its group names, and the fast-path flags that `test_components` uses to
// avoid the regex.
Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const PatternOptions& options) {
    Result<std::vector<Part>> parts = parse_pattern_string(input, options, encode);
    if (!parts) {
        return std::unexpected("invalid pattern \"" + std::string(input) + "\": " + parts.error());
    }
    auto [regular_expression, names] = generate_regular_expression(*parts, options);
    Result<Regex> regex = Regex::compile(regular_expression, options.ignore_case);
    if (!regex) {
        return std::unexpected("invalid pattern \"" + std::string(input) + "\": " + regex.error());
    }
    bool has_regexp_groups = false;
    std::vector<bool> unmatched_when_empty;
    // Entries are collected one per part that is not fixed text, in part order; `exec_values`
    // reads entry i for capture group i. A lone "(x)?" gives true, while a pathname ":id?" with
    // its "/" prefix gives false.
    for (const Part& part : *parts) {
        has_regexp_groups = has_regexp_groups || part.type == PartType::Regexp;
        if (part.type != PartType::FixedText) {
            unmatched_when_empty.push_back(part.modifier == Modifier::Optional &&
                                           part.prefix.empty() && part.suffix.empty());
        }
    }
    const bool matches_everything = parts->size() == 1 &&
                                    parts->front().type == PartType::FullWildcard &&
                                    parts->front().modifier == Modifier::None &&
                                    parts->front().prefix.empty() && parts->front().suffix.empty();
    std::optional<std::string> exact_text;
    // With ignore_case the exact-text path stays unset and the regex is used. A pattern of fixed
    // parts, such as "/books/list", joins into one text, while "/books/:id" resets it. An empty
    // pattern has no parts, so its exact text is empty and matches only an empty value.
    if (!options.ignore_case) {
        exact_text.emplace();
        for (const Part& part : *parts) {
            if (part.type != PartType::FixedText || part.modifier != Modifier::None) {
                exact_text.reset();
                break;
            }
            *exact_text += part.value;
        }
    }
    return Component{generate_pattern_string(*parts, options),
                     std::move(*regex),
                     std::move(names),
                     std::move(unmatched_when_empty),
                     has_regexp_groups,
                     matches_everything,
                     std::move(exact_text)};
}

// Tested with the regex itself, so a protocol pattern "*" also counts as special.
bool matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.regex.test(scheme)) {
            return true;
        }
    }
    return false;
}

} // namespace url_pattern

namespace {

// Patterns keep their text as written; URLs given as components are canonicalised.
enum class InitType { Pattern, Url };

// The query or fragment without its "?" or "#".
std::string without_first(const std::string& text) {
    // Drops the first character unconditionally; empty input stays empty.
    return text.empty() ? text : text.substr(1);
}

std::string strip_prefix(const std::string& value, char prefix) {
    return !value.empty() && value.front() == prefix ? value.substr(1) : value;
}

// For patterns, "\/" (an escaped slash) and "{/" (a group opening with a slash) also count as
// absolute. For URL input only a leading "/" does.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::Url || input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// The length is checked in code points, but the bytes are indexed. Two code points imply at least
// two bytes, so `input[1]` exists. "[::1]", "\[" and "{[" all qualify.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
    if (decode_utf8(input).size() < 2) {
        return false;
    }
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Fills `result` from `init` (and its base URL), as the standard's "process a URLPatternInit".
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result) {
    const bool is_pattern = type == InitType::Pattern;
    // In pattern mode, values from the base URL are escaped so that their text matches literally.
    auto from_base = [is_pattern](const std::string& text) {
        return is_pattern ? escape_pattern_string(text) : text;
    };
    std::optional<url::Url> base;
    if (init.base_url) {
        std::expected<url::Url, url::UrlError> parsed = url::parse(*init.base_url);
        if (!parsed) {
            return fail("invalid base URL \"" + *init.base_url + "\"");
        }
        base = std::move(*parsed);
        // A component written in `init` stops every less specific one from coming from the base.
        const bool has_host = init.protocol || init.hostname;
        const bool has_port = has_host || init.port;
        const bool has_path = has_port || init.pathname;
        const bool has_search = has_path || init.search;
        if (!init.protocol) {
            result.protocol = from_base(base->scheme());
        }
        if (!is_pattern && !has_port && !init.username) {
            result.username = from_base(base->username());
        }
        if (!is_pattern && !has_port && !init.username && !init.password) {
            result.password = from_base(base->password());
        }
        if (!has_host) {
            result.hostname = from_base(base->hostname());
        }
        if (!has_port) {
            result.port = base->port();
        }
        if (!has_path) {
            result.pathname = from_base(base->pathname());
        }
        if (!has_search) {
            result.search = from_base(without_first(base->search()));
        }
        if (!has_search && !init.hash) {
            result.hash = from_base(without_first(base->hash()));
        }
    }

    // Pattern text passes through unchanged, since `compile_component` canonicalises its fixed
    // text later. URL values are canonicalised now.
    auto canonical = [is_pattern](const std::string& value,
                                  EncodingCallback canonicalize) -> Result<std::string> {
        return is_pattern ? Result<std::string>(value) : canonicalize(value);
    };
    auto assign = [](std::optional<std::string>& field, Result<std::string> value) -> Result<void> {
        if (!value) {
            return std::unexpected(value.error());
        }
        field = std::move(*value);
        return {};
    };
    // Every given component is attempted; afterwards the first failure in component order is
    // returned.
    std::array<Result<void>, 8> steps;
    if (init.protocol) {
        std::string stripped = *init.protocol;
        // "https:" becomes "https".
        if (!stripped.empty() && stripped.back() == ':') {
            stripped.pop_back();
        }
        steps[0] = assign(result.protocol, canonical(stripped, canonicalize_protocol));
    }
    if (init.username) {
        steps[1] = assign(result.username, canonical(*init.username, canonicalize_username));
    }
    if (init.password) {
        steps[2] = assign(result.password, canonical(*init.password, canonicalize_password));
    }
    if (init.hostname) {
        steps[3] = assign(result.hostname, canonical(*init.hostname, canonicalize_hostname));
    }
    // This comes from `init` or the base, or is "" when neither has one. It selects the default
    // port dropped by `canonicalize_port` and the kind of pathname canonicalisation.
    const std::string protocol = result.protocol.value_or("");
    if (init.port) {
        steps[4] = assign(result.port, is_pattern ? Result<std::string>(*init.port)
                                                  : canonicalize_port(*init.port, protocol));
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative path joins the base path after its last "/": base "/a/b/c" with "d" gives
        // "/a/b/d". A base path without a "/" leaves the pathname unchanged.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            // A relative path continues the base URL's path after its last "/".
            const std::string base_path = from_base(base->pathname());
            if (std::size_t slash = base_path.rfind('/'); slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        // Opaque canonicalisation applies only when a protocol is known and is not special, such
        // as "mailto".
        const bool hierarchical = protocol.empty() || url::is_special_scheme(protocol);
        steps[5] = assign(result.pathname,
                          canonical(pathname, hierarchical ? canonicalize_pathname
                                                           : canonicalize_opaque_pathname));
    }
    if (init.search) {
        steps[6] =
            assign(result.search, canonical(strip_prefix(*init.search, '?'), canonicalize_search));
    }
    if (init.hash) {
        steps[7] = assign(result.hash, canonical(strip_prefix(*init.hash, '#'), canonicalize_hash));
    }
    for (const Result<void>& step : steps) {
        if (!step) {
            return std::unexpected(step.error());
        }
    }
    return result;
}

// Default arguments are not part of a function's type, so `canonicalize_port` cannot be passed as
// a one-argument callback. This wrapper gives it no protocol, so no default port is dropped here;
// `create` drops it instead.
Result<std::string> canonicalize_pattern_port(std::string_view value) {
    return canonicalize_port(value);
}

// The standard's "create a URL pattern" once the input is an init dictionary.
Result<std::shared_ptr<const UrlPattern::Compiled>> create(const UrlPatternInit& init,
                                                           UrlPatternOptions options) {
    Result<UrlPatternInit> processed = process_init(init, InitType::Pattern, {});
    if (!processed) {
        return std::unexpected(processed.error());
    }
    // What the pattern does not name, it does not restrict.
    for (std::optional<std::string>* field :
         {&processed->protocol, &processed->username, &processed->password, &processed->hostname,
          &processed->port, &processed->pathname, &processed->search, &processed->hash}) {
        // "*" takes the `matches_everything` path, so components left out cost nothing when
        // testing.
        if (!*field) {
            *field = "*";
        }
    }
    // The check works only on the literal pattern text: "https" with port "443" gives "", while a
    // protocol pattern "http{s}?" leaves the port as written.
    if (url::is_special_scheme(*processed->protocol)) {
        if (std::optional<std::uint16_t> port = url::default_port(*processed->protocol);
            port && *processed->port == std::to_string(*port)) {
            processed->port = "";
        }
    }

    Result<Component> protocol =
        compile_component(*processed->protocol, canonicalize_protocol, DEFAULT_OPTIONS);
    if (!protocol) {
        return std::unexpected(protocol.error());
    }
    PatternOptions compile_options = DEFAULT_OPTIONS;
    compile_options.ignore_case = options.ignore_case;
    PatternOptions pathname_options = compile_options;
    EncodingCallback pathname_encoding = canonicalize_opaque_pathname;
    // Also taken for "*", which matches the special schemes.
    if (matches_special_scheme(*protocol)) {
        pathname_options = PATHNAME_OPTIONS;
        pathname_options.ignore_case = options.ignore_case;
        pathname_encoding = canonicalize_pathname;
    }
    const EncodingCallback hostname_encoding =
        hostname_pattern_is_ipv6_address(*processed->hostname) ? canonicalize_ipv6_hostname
                                                               : canonicalize_hostname;

    // Username, password, hostname and port are always compiled case-sensitively; ignore_case
    // reaches only the pathname, search and hash.
    std::array<Result<Component>, 7> rest = {
        compile_component(*processed->username, canonicalize_username, DEFAULT_OPTIONS),
        compile_component(*processed->password, canonicalize_password, DEFAULT_OPTIONS),
        compile_component(*processed->hostname, hostname_encoding, HOSTNAME_OPTIONS),
        compile_component(*processed->port, canonicalize_pattern_port, DEFAULT_OPTIONS),
        compile_component(*processed->pathname, pathname_encoding, pathname_options),
        compile_component(*processed->search, canonicalize_search, compile_options),
        compile_component(*processed->hash, canonicalize_hash, compile_options),
    };
    for (const Result<Component>& component : rest) {
        if (!component) {
            return std::unexpected(component.error());
        }
    }
    // The compiled components are held as shared_ptr to const, so holders can share them without
    // copying the regexes.
    return std::make_shared<const UrlPattern::Compiled>(UrlPattern::Compiled{
        std::move(*protocol), std::move(*rest[0]), std::move(*rest[1]), std::move(*rest[2]),
        std::move(*rest[3]), std::move(*rest[4]), std::move(*rest[5]), std::move(*rest[6])});
}

// The eight component values of a URL to match, in the order of UrlPattern::Compiled.
using ComponentValues = std::array<std::string, 8>;

// Reads all eight values at once for `exec`. `test_url` reads them lazily instead.
ComponentValues values_of(const url::Url& url) {
    return ComponentValues{url.scheme(),
                           url.username(),
                           url.password(),
                           url.hostname(),
                           url.port(),
                           url.pathname(),
                           without_first(url.search()),
                           without_first(url.hash())};
}

// Any parse failure, of the base or of the input, gives nullopt; `test` turns that into false and
// `exec` into nullopt, with no error kept.
std::optional<url::Url> parse_url(std::string_view input,
                                  std::optional<std::string_view> base_url) {
    std::optional<url::Url> base;
    if (base_url) {
        std::expected<url::Url, url::UrlError> parsed_base = url::parse(*base_url);
        if (!parsed_base) {
            return std::nullopt;
        }
        base = std::move(*parsed_base);
    }
    std::expected<url::Url, url::UrlError> parsed = url::parse(input, base ? &*base : nullptr);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Starts from all-empty values, so components neither given nor taken from the base are "" rather
// than absent. For example, an input of only pathname "/a" has protocol "", which a protocol
// pattern "https" rejects.
std::optional<ComponentValues> values_of_init(const UrlPatternInit& input) {
    UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    Result<UrlPatternInit> processed = process_init(input, InitType::Url, std::move(empty));
    if (!processed) {
        return std::nullopt;
    }
    return ComponentValues{*processed->protocol, *processed->username, *processed->password,
                           *processed->hostname, *processed->port,     *processed->pathname,
                           *processed->search,   *processed->hash};
}

std::array<const Component*, 8> components_of(const UrlPattern::Compiled& compiled) {
    return {&compiled.protocol, &compiled.username, &compiled.password, &compiled.hostname,
            &compiled.port,     &compiled.pathname, &compiled.search,   &compiled.hash};
}

// `value_of(i)` gives the input's value of component i; it is asked only for the components that
// restrict anything, so that a "*" costs nothing.
template <class ValueOf>
bool test_components(const UrlPattern::Compiled& compiled, ValueOf value_of) {
    const std::array<const Component*, 8> components = components_of(compiled);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Component& component = *components[i];
        if (component.matches_everything) {
            continue;
        }
        // The value is produced only after the "*" check above has passed.
        const std::string value = value_of(i);
        // Most other components are plain text, which needs no regular expression.
        const bool matches =
            component.exact_text ? *component.exact_text == value : component.regex.test(value);
        if (!matches) {
            return false;
        }
    }
    return true;
}

bool test_values(const UrlPattern::Compiled& compiled, const ComponentValues& values) {
    return test_components(compiled, [&values](std::size_t i) { return values[i]; });
}

bool test_url(const UrlPattern::Compiled& compiled, const url::Url& url) {
    return test_components(compiled, [&url](std::size_t i) {
        switch (i) {
        case 0:
            return url.scheme();
        case 1:
            return url.username();
        case 2:
            return url.password();
        case 3:
            return url.hostname();
        case 4:
            return url.port();
        case 5:
            return url.pathname();
        case 6:
            return without_first(url.search());
        default:
            return without_first(url.hash());
        }
    });
}

// Unlike `test_components`, this runs every regex, including those of "*" components, because
// their groups are reported. The first component that fails makes the whole result nullopt.
std::optional<UrlPatternResult> exec_values(const UrlPattern::Compiled& compiled,
                                            const ComponentValues& values,
                                            std::vector<std::string> inputs) {
    UrlPatternResult result;
    result.inputs = std::move(inputs);
    std::array<UrlPatternComponentResult*, 8> outputs = {
        &result.protocol, &result.username, &result.password, &result.hostname,
        &result.port,     &result.pathname, &result.search,   &result.hash};
    const std::array<const Component*, 8> components = components_of(compiled);
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::optional<Regex::Captures> captures = components[i]->regex.exec(values[i]);
        if (!captures) {
            return std::nullopt;
        }
        outputs[i]->input = values[i];
        const Component& component = *components[i];
        // The loop stops at the shorter of the captures and the group names.
        for (std::size_t group = 0;
             group < captures->size() && group < component.group_names.size(); ++group) {
            std::optional<std::string>& value = (*captures)[group];
            // For example, a hash pattern "(x)?" run on "" captures "", which is reported as an
            // absent group, as ECMAScript would.
            if (value && value->empty() && component.unmatched_when_empty[group]) {
                value.reset();
            }
            outputs[i]->groups.emplace_back(component.group_names[group], std::move(value));
        }
    }
    return result;
}

} // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern,
                                     std::optional<std::string_view> base_url,
                                     UrlPatternOptions options) {
    Result<UrlPatternInit> init = parse_constructor_string(pattern);
    if (!init) {
        return std::unexpected("invalid URL pattern \"" + std::string(pattern) +
                               "\": " + init.error());
    }
    if (!base_url && !init->protocol) {
        return fail("the URL pattern \"" + std::string(pattern) +
                    "\" has no protocol and no base URL");
    }
    if (base_url) {
        // Stored in the init so that `process_init` fills the unnamed components from the base.
        init->base_url = std::string(*base_url);
    }
    Result<std::shared_ptr<const Compiled>> compiled = create(*init, options);
    if (!compiled) {
        return std::unexpected("invalid URL pattern \"" + std::string(pattern) +
                               "\": " + compiled.error());
    }
    return UrlPattern(std::move(*compiled));
}

// No protocol or base is required; components left out become "*".
Result<UrlPattern> UrlPattern::parse(const UrlPatternInit& init, UrlPatternOptions options) {
    Result<std::shared_ptr<const Compiled>> compiled = create(init, options);
    if (!compiled) {
        return std::unexpected("invalid URL pattern: " + compiled.error());
    }
    return UrlPattern(std::move(*compiled));
}

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
    std::optional<url::Url> parsed = parse_url(url, base_url);
    return parsed && test_url(*compiled_, *parsed);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
    std::optional<ComponentValues> values = values_of_init(input);
    return values && test_values(*compiled_, *values);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url,
                                                 std::optional<std::string_view> base_url) const {
    std::optional<url::Url> parsed = parse_url(url, base_url);
    if (!parsed) {
        return std::nullopt;
    }
    // The inputs are the URL and base as given, not their parsed forms.
    std::vector<std::string> inputs{std::string(url)};
    if (base_url) {
        inputs.emplace_back(*base_url);
    }
    return exec_values(*compiled_, values_of(*parsed), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    std::optional<ComponentValues> values = values_of_init(input);
    if (!values) {
        return std::nullopt;
    }
    return exec_values(*compiled_, *values, {});
}

bool UrlPattern::test(const url::Url& url) const {
    return test_url(*compiled_, url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const url::Url& url) const {
    return exec_values(*compiled_, values_of(url), {url.href()});
}

// These getters return the text `generate_pattern_string` rebuilt from the parts, not the text as
// given.
const std::string& UrlPattern::protocol() const {
    return compiled_->protocol.pattern_string;
}
const std::string& UrlPattern::username() const {
    return compiled_->username.pattern_string;
}
const std::string& UrlPattern::password() const {
    return compiled_->password.pattern_string;
}
const std::string& UrlPattern::hostname() const {
    return compiled_->hostname.pattern_string;
}
const std::string& UrlPattern::port() const {
    return compiled_->port.pattern_string;
}
const std::string& UrlPattern::pathname() const {
    return compiled_->pathname.pattern_string;
}
const std::string& UrlPattern::search() const {
    return compiled_->search.pattern_string;
}
const std::string& UrlPattern::hash() const {
    return compiled_->hash.pattern_string;
}

// True if any component contains a regexp part.
bool UrlPattern::has_regexp_groups() const {
    for (const Component* component : components_of(*compiled_)) {
        if (component->has_regexp_groups) {
            return true;
        }
    }
    return false;
}

} // namespace framework
