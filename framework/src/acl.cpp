// The access check every page command passes before it runs.
#include "framework/acl.hpp"

namespace framework {

Authority Authority::local_only() {
    Authority authority;
    authority.local_only_ = true;
    return authority;
}

// Any name containing a colon counts as a framework command; every other name is one of the
// application's own commands.
bool Authority::is_framework_command(std::string_view command) {
    return command.find(':') != std::string_view::npos;
}

// A local-only authority admits only local call sites. Otherwise an application command from a
// local page passes unless own_command_permissions_ is set. Every other call needs a local entry
// in allowed_ for the command, used from a local site, with a webview or window glob that matches
// the site's labels.
bool Authority::admits(std::string_view command, const CallSite& site) const {
    if (local_only_)
        return site.local;
    if (!is_framework_command(command) && site.local && !own_command_permissions_)
        return true;
    auto it = allowed_.find(command);
    if (it == allowed_.end())
        return false;
    for (const auto& entry : it->second) {
        if (entry.local != site.local)
            continue;
        if (!entry.local)
            continue; // remote URL patterns are matched once the pattern matcher exists
        bool label_matches = false;
        // A match in either list is enough. Once label_matches is true, the || skips any further
        // glob_match calls.
        for (const auto& pattern : entry.webviews)
            label_matches = label_matches || glob_match(pattern, site.webview_label);
        for (const auto& pattern : entry.windows)
            label_matches = label_matches || glob_match(pattern, site.window_label);
        if (label_matches)
            return true;
    }
    return false;
}

// Only '*' is special: it matches any run of characters, including none, and every other character
// must match itself. For example "main*" matches "main" and "main-2" but not "xmain".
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
    // Trailing stars match the empty rest, so "a**" matches "a". An empty pattern matches only
    // empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace framework
