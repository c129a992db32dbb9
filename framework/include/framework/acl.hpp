// The command access check: the permission catalogue, the access table compiled from the
// capabilities, and the decision for each call a page sends.
#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/url/url.hpp"
#include "framework/url/url_pattern.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Who is calling: the calling web view, its window and the page that sent the call.
struct CallSite {
    std::string webview_label;
    std::string window_label;
    std::string url;
    bool local = false; // the page lies on the app origin
};

// The app origin, from which the framework serves the embedded pages.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";
// Whether a page URL lies on the app origin: scheme "app" and host "localhost".
bool is_app_origin_url(std::string_view url);

// A glob over a whole label, case-sensitive; "*" stands for any run of characters.
class LabelPattern {
  public:
    // Fails on an empty pattern or a character no label may hold.
    static Result<LabelPattern> parse(std::string_view text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Glob match on a whole text, "*" standing for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// A remote page pattern as the capabilities write it, completed so that an absent or empty
// query or fragment, and an absent, empty or "/" path, match anything.
Result<UrlPattern> parse_remote_pattern(std::string_view text);

// One permission of a manifest: the commands it allows or denies, or a scope it adds.
struct Permission {
    std::string identifier; // "allow-close", without the manifest's name
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<Json> scope_allow; // values added to the manifest's global scope
};

// The generic permissions of the framework or one extension, with its default set.
struct PermissionManifest {
    std::string name; // "window", "opener", ...
    std::vector<Permission> permissions;
    std::vector<std::string> default_set; // local identifiers or "<manifest>:default"
};

// A grant as the build step writes it: local calls (no URL) or remote pages matching the URL
// pattern, from windows or web views whose labels match.
struct GrantSource {
    std::optional<std::string> remote_url;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct ScopeSource {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// The access table as the build step writes it; commands in ascending order of name.
struct AccessTableSource {
    std::vector<std::pair<std::string, std::vector<GrantSource>>> allowed;
    std::vector<std::pair<std::string, std::vector<GrantSource>>> denied;
    std::vector<std::pair<std::string, ScopeSource>> global_scopes; // by manifest name
    bool own_command_permissions = false;
};

// One grant entry with its patterns parsed.
struct GrantEntry {
    std::optional<UrlPattern> remote; // none: matches local calls only
    std::string remote_text;          // the pattern as written, for reading back
    std::size_t remote_index = 0;     // which of the table's distinct remote patterns it is
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;

    bool labels_match(const CallSite& site) const;
};

struct AccessTable {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
    std::map<std::string, ScopeSource, std::less<>> global_scopes;
    bool own_command_permissions = false;
    std::vector<UrlPattern> remote_patterns; // each distinct pattern once
};

// Decides which page may call which command.
class Authority {
  public:
    // Admits every call from the app origin and nothing else.
    static Authority local_only();
    // Parses every label and URL pattern once; any that does not parse fails the whole table.
    static Result<Authority> create(std::vector<PermissionManifest> catalogue,
                                    const AccessTableSource& source);

    Authority() = default;

    // Framework and extension commands carry a "group:" prefix; the application's do not.
    static bool is_framework_command(std::string_view command);

    // The decision for one call: framework commands by the table; the application's own
    // commands from every local page, and by the table (which never names them) otherwise.
    bool admits(std::string_view command, const CallSite& site) const;
    // Whether the table grants the command to this call.
    bool resolves(std::string_view command, const CallSite& site) const;

    const AccessTable& table() const { return table_; }
    const std::vector<PermissionManifest>& catalogue() const { return catalogue_; }
    // The allow list of a manifest's global scope; empty when it has none.
    const ScopeSource* global_scope(std::string_view manifest) const;

  private:
    // Whether a page URL matches one of the table's remote patterns. A page sends many calls,
    // so the last few page URLs are kept, each parsed once, with the answers found so far.
    class PageMatches {
      public:
        bool matches(const std::vector<UrlPattern>& patterns, std::size_t index,
                     const std::string& url);

      private:
        static constexpr std::size_t KEPT_PAGES = 16;
        struct Page {
            std::string url;
            std::optional<url::Url> parsed;   // nothing when the URL does not parse
            std::vector<std::int8_t> answers; // per pattern: -1 not yet tested, 0 no, 1 yes
        };
        std::mutex mutex_;
        std::vector<Page> pages_; // most recently used last
    };

    bool local_only_ = false;
    std::vector<PermissionManifest> catalogue_;
    AccessTable table_;
    std::shared_ptr<PageMatches> page_matches_ = std::make_shared<PageMatches>();
};

} // namespace framework
