#include "framework/acl.hpp"

namespace framework {

Authority Authority::local_only() {
    Authority authority;
    authority.local_only_ = true;
    return authority;
}

bool Authority::is_framework_command(std::string_view command) {
    return command.find(':') != std::string_view::npos;
}

// Until the capabilities are compiled into a table, only the local app origin is trusted.
bool Authority::admits(std::string_view /*command*/, const CallSite& site) const {
    return local_only_ && site.local;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace framework
