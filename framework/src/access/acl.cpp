// The command access check: label globs, remote page patterns, the compiled table and the
// decision for each page call.
#include "framework/acl.hpp"

#include "framework/url/url.hpp"

#include <algorithm>
#include <memory>

namespace framework {

// A URL counts as the application's own only when it parses with scheme "app" and host
// "localhost"; port, path, query and fragment are not looked at, and text that does not parse is
// never app-origin.
bool is_app_origin_url(std::string_view url) {
    auto parsed = url::parse(url);
    return parsed && parsed->scheme() == "app" && parsed->hostname() == "localhost";
}

// --- label patterns ---

namespace {

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

} // namespace

// Only the label characters and '*' are accepted, so "main-*" parses while "main window" fails on
// its space; the text is kept as written and matched later by glob_match.
Result<LabelPattern> LabelPattern::parse(std::string_view text) {
    if (text.empty())
        return fail("a label pattern is empty");
    for (char c : text)
        if (c != '*' && !is_label_char(c))
            return fail("label pattern \"" + std::string(text) +
                        "\" holds a character no label may hold");
    LabelPattern pattern;
    pattern.text_ = std::string(text);
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
    return glob_match(text_, label);
}

// On a mismatch only the most recent star is retried, one text character further each time, which
// is enough because a star matches any run. For example, "a*c" against "abbc": the star first
// takes nothing, 'c' fails on 'b' twice while the mark moves to index 3, then 'c' matches and the
// whole pattern is used.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with backtracking to the last star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty rest, so an empty text matches only a pattern
    // made entirely of stars.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// --- remote page patterns ---

Result<UrlPattern> parse_remote_pattern(std::string_view text) {
    auto written = UrlPattern::parse(text);
    if (!written)
        return fail("URL pattern \"" + std::string(text) + "\" does not parse: " + written.error());
    UrlPatternInit init;
    init.protocol = written->protocol();
    init.username = written->username();
    init.password = written->password();
    init.hostname = written->hostname();
    init.port = written->port();
    init.pathname = written->pathname();
    init.search = written->search();
    init.hash = written->hash();
    if (init.search->empty())
        init.search = "*";
    if (init.hash->empty())
        init.hash = "*";
    if (init.pathname->empty() || *init.pathname == "/")
        init.pathname = "*";
    auto completed = UrlPattern::parse(init);
    if (!completed)
        return fail("URL pattern \"" + std::string(text) +
                    "\" does not parse: " + completed.error());
    return completed;
}

// --- grant entries ---

bool GrantEntry::labels_match(const CallSite& site) const {
    // Either list is enough, and an entry with no label patterns at all admits no call site.
    for (const auto& pattern : webviews)
        if (pattern.matches(site.webview_label))
            return true;
    for (const auto& pattern : windows)
        if (pattern.matches(site.window_label))
            return true;
    return false;
}

namespace {

// Parses each distinct URL pattern once; entries that share a text share the parsed pattern.
class EntryCompiler {
  public:
    // Entries keep the order of their sources, and the first bad URL pattern or label pattern
    // fails the whole list.
    Result<std::vector<GrantEntry>> compile(const std::vector<GrantSource>& sources) {
        std::vector<GrantEntry> entries;
        entries.reserve(sources.size());
        for (const auto& source : sources) {
            GrantEntry entry;
            if (source.remote_url) {
                auto index = remote_pattern(*source.remote_url);
                if (!index)
                    return fail(index.error());
                entry.remote = patterns_[*index];
                entry.remote_index = *index;
                entry.remote_text = *source.remote_url;
            }
            // Window and web view label texts are parsed by the same loop, each into its own list
            // on the entry.
            for (const auto& [texts, target] : {std::pair{&source.windows, &entry.windows},
                                                std::pair{&source.webviews, &entry.webviews}}) {
                for (const auto& text : *texts) {
                    auto label = LabelPattern::parse(text);
                    if (!label)
                        return fail(label.error());
                    target->push_back(std::move(*label));
                }
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::vector<UrlPattern> take_patterns() { return std::move(patterns_); }

  private:
    // Identical texts share one parsed pattern, and the returned index points into patterns_.
    Result<std::size_t> remote_pattern(const std::string& text) {
        if (auto it = indices_.find(text); it != indices_.end())
            return it->second;
        auto pattern = parse_remote_pattern(text);
        if (!pattern)
            return fail(pattern.error());
        patterns_.push_back(std::move(*pattern));
        indices_.emplace(text, patterns_.size() - 1);
        return patterns_.size() - 1;
    }

    std::map<std::string, std::size_t, std::less<>> indices_;
    std::vector<UrlPattern> patterns_;
};

// A failure names its command. A command listed twice keeps only its later entries.
Result<std::map<std::string, std::vector<GrantEntry>, std::less<>>>
compile_commands(EntryCompiler& compiler,
                 const std::vector<std::pair<std::string, std::vector<GrantSource>>>& commands) {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> compiled;
    for (const auto& [command, sources] : commands) {
        auto entries = compiler.compile(sources);
        if (!entries)
            return fail("command " + command + ": " + entries.error());
        compiled[command] = std::move(*entries);
    }
    return compiled;
}

} // namespace

// --- the authority ---

Authority Authority::local_only() {
    Authority authority;
    authority.local_only_ = true;
    return authority;
}

// One compiler serves both the allowed and the denied list, so every entry's remote_index points
// into the single remote_patterns vector. That vector is taken only after both lists are compiled.
Result<Authority> Authority::create(std::vector<PermissionManifest> catalogue,
                                    const AccessTableSource& source) {
    EntryCompiler compiler;
    auto allowed = compile_commands(compiler, source.allowed);
    if (!allowed)
        return fail(allowed.error());
    auto denied = compile_commands(compiler, source.denied);
    if (!denied)
        return fail(denied.error());

    Authority authority;
    authority.catalogue_ = std::move(catalogue);
    authority.table_.allowed = std::move(*allowed);
    authority.table_.denied = std::move(*denied);
    // A manifest named twice keeps its last scope.
    for (const auto& [manifest, scope] : source.global_scopes)
        authority.table_.global_scopes[manifest] = scope;
    authority.table_.own_command_permissions = source.own_command_permissions;
    authority.table_.remote_patterns = compiler.take_patterns();
    return authority;
}

// Any command name that holds a ':' is treated as a framework command, and every other name as one
// of the application's own.
bool Authority::is_framework_command(std::string_view command) {
    return command.find(':') != std::string_view::npos;
}

bool Authority::admits(std::string_view command, const CallSite& site) const {
    // In local-only mode every command is open to local pages and closed to remote ones, and the
    // table is never consulted.
    if (local_only_)
        return site.local;
    // The application declares no permissions for its own commands, so a local page may call
    // them all; a remote page is judged by the table, which never names them.
    if (!is_framework_command(command) && site.local && !table_.own_command_permissions)
        return true;
    return resolves(command, site);
}

// A denied command is refused whatever its allowed entries say, and a command missing from the
// allowed map is refused too.
bool Authority::resolves(std::string_view command, const CallSite& site) const {
    if (table_.denied.contains(command))
        return false;
    auto it = table_.allowed.find(command);
    if (it == table_.allowed.end())
        return false;
    for (const auto& entry : it->second) {
        // An entry with a remote pattern serves only remote sites, and one without serves only
        // local sites. For example, a local site with a remote entry gives true == true, so the
        // entry is skipped.
        if (site.local == entry.remote.has_value() || !entry.labels_match(site))
            continue;
        // A local entry needs only matching labels, while a remote entry also needs the page URL
        // to match its pattern.
        if (!entry.remote ||
            page_matches_->matches(table_.remote_patterns, entry.remote_index, site.url))
            return true;
    }
    return false;
}

// The mutex guards a small cache of recent page URLs that is kept most recently used last. Each
// cached page holds one answer per remote pattern: -1 for not yet tested, 0 for no match and 1 for
// a match.
bool Authority::PageMatches::matches(const std::vector<UrlPattern>& patterns, std::size_t index,
                                     const std::string& url) {
    std::lock_guard lock(mutex_);
    auto page = std::ranges::find(pages_, url, &Page::url);
    if (page == pages_.end()) {
        // When the cache is full, the least recently used page, the one at the front, is dropped.
        if (pages_.size() == KEPT_PAGES)
            pages_.erase(pages_.begin());
        auto parsed = url::parse(url);
        pages_.push_back({url, parsed ? std::optional(std::move(*parsed)) : std::nullopt,
                          std::vector<std::int8_t>(patterns.size(), -1)});
        page = pages_.end() - 1;
    } else if (page != pages_.end() - 1) {
        // A page found again is rotated to the back so that it is evicted last.
        std::rotate(page, page + 1, pages_.end());
        page = pages_.end() - 1;
    }
    auto& answer = page->answers[index];
    if (answer < 0)
        answer = page->parsed && patterns[index].test(*page->parsed) ? 1 : 0;
    return answer == 1;
}

// The pointer refers into the table, so it is null when the manifest has no global scope and lives
// only as long as this Authority.
const ScopeSource* Authority::global_scope(std::string_view manifest) const {
    auto it = table_.global_scopes.find(manifest);
    return it == table_.global_scopes.end() ? nullptr : &it->second;
}

} // namespace framework
