// The access check: who calls (CallSite) and which commands each caller may run (Authority).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Who is calling: the calling web view, its window and the page.
struct CallSite {
    std::string webview_label;
    std::string window_label;
    std::string url;
    bool local = false; // served by the framework itself (the app origin)
};

// One grant of a command to a set of pages.
struct GrantEntry {
    bool local = true;                // matches local calls; otherwise remote ones
    std::string remote_url_pattern;   // remote only
    std::vector<std::string> windows; // glob patterns
    std::vector<std::string> webviews;
};

// Decides which page may call which command.
class Authority {
  public:
    // Admits every call from the local app origin and nothing else.
    static Authority local_only();

    Authority() = default;
    Authority(std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed,
              bool own_command_permissions)
        : allowed_(std::move(allowed)), own_command_permissions_(own_command_permissions) {}

    // Framework and extension commands carry a "group:" prefix; the application's do not.
    static bool is_framework_command(std::string_view command);

    bool admits(std::string_view command, const CallSite& site) const;

    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const {
        return allowed_;
    }

  private:
    bool local_only_ = false;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
    bool own_command_permissions_ = false;
};

// Glob match on a whole label, "*" standing for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace framework
