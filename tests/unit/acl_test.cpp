// Command access: the compiled table's shape, the decision over commands and call sites, and
// the bridge refusing before any command runs.
#include "access/page_documents.hpp"
#include "app/app_core.hpp"
#include "commands.hpp"
#include "support/shell_harness.hpp"

#include "framework/acl.hpp"
#include "framework/context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using framework::Authority;
using framework::CallSite;
using framework::Json;

namespace {

// Builds the application's context from run::inner() once, on the first call, and keeps it in a
// function-local static. Every test below therefore shares one Authority, and the returned
// reference stays valid for the whole process.
const Authority& authority() {
    static const framework::Context context = run::inner();
    return context.authority;
}

// The group is the text before the first ':'; for example "window:close" gives "window". A name
// with no ':' makes find return npos, so substr returns the whole name.
std::string group_of(const std::string& command) {
    return command.substr(0, command.find(':'));
}

// The window controls, the opener, process and updater commands: the chrome window's alone.
const std::set<std::string> CHROME_ONLY = {"window:close",          "window:hide",
                                           "window:show",           "window:maximize",
                                           "window:minimize",       "window:unmaximize",
                                           "window:unminimize",     "window:toggle_maximize",
                                           "window:start_dragging", "window:set_focus",
                                           "opener:open_url",       "opener:reveal_item_in_dir",
                                           "process:exit",          "process:restart",
                                           "updater:check",         "updater:download",
                                           "updater:install",       "updater:download_and_install"};

// The 110 allowed commands split into the 18 in CHROME_ONLY and 92 shared ones. The 92 is the sum
// of the expected group counts: 8+4+5+22+8+1+12+4+28. No command is denied, and
// own_command_permissions is false.
TEST(AccessTable, HoldsTheGrantsOfBothCapabilities) {
    const auto& table = authority().table();
    ASSERT_EQ(table.allowed.size(), 110u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_FALSE(table.own_command_permissions);

    std::map<std::string, int> shared_by_group;
    int chrome_only = 0;
    for (const auto& [command, entries] : table.allowed) {
        SCOPED_TRACE(command);
        // Every key of the table must pass is_framework_command, so the application's own commands
        // never appear in this table.
        ASSERT_TRUE(Authority::is_framework_command(command));
        // A chrome-only command has exactly one entry. That entry has no remote pattern, names the
        // window "main" and no webview patterns.
        if (CHROME_ONLY.contains(command)) {
            ++chrome_only;
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_FALSE(entries[0].remote.has_value());
            ASSERT_EQ(entries[0].windows.size(), 1u);
            EXPECT_EQ(entries[0].windows[0].text(), "main");
            EXPECT_TRUE(entries[0].webviews.empty());
            continue;
        }
        // Shared commands are tallied by group so the totals can be compared with `expected` after
        // the loop.
        ++shared_by_group[group_of(command)];
        // The chrome window, the tabs at the local origin, then the six remote patterns in order.
        ASSERT_EQ(entries.size(), 8u);
        EXPECT_FALSE(entries[0].remote.has_value());
        EXPECT_EQ(entries[0].windows[0].text(), "main");
        EXPECT_FALSE(entries[1].remote.has_value());
        EXPECT_EQ(entries[1].webviews[0].text(), "tab-*");
        // The order matters: entry i+2 is compared with remote[i], so the six patterns must sit in
        // the table in exactly this order after the two local entries.
        const std::vector<std::string> remote = {
            "http://localhost:*/*",          "http://127.0.0.1:*/*",
            "https://*.cloudhost.example/*", "https://*.preview.cloudhost.example/*",
            "https://nuvra-erp.example/*",   "https://www.nuvra-erp.example/*"};
        for (std::size_t i = 0; i < remote.size(); ++i) {
            EXPECT_EQ(entries[i + 2].remote_text, remote[i]);
            EXPECT_TRUE(entries[i + 2].windows.empty());
            ASSERT_EQ(entries[i + 2].webviews.size(), 1u);
            EXPECT_EQ(entries[i + 2].webviews[0].text(), "tab-*");
        }
    }
    // 18 is also the size of CHROME_ONLY, so every name in that set is present in the table.
    EXPECT_EQ(chrome_only, 18);
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                 {"menu", 22}, {"path", 8},    {"resources", 1},
                                                 {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(shared_by_group, expected);
    // The internal toggle is shared with its 8 entries, while window:toggle_maximize is in
    // CHROME_ONLY with one.
    EXPECT_TRUE(table.allowed.contains("window:internal_toggle_maximize"));
    EXPECT_EQ(table.allowed.at("window:internal_toggle_maximize").size(), 8u);

    // The only global scope is the opener's, and its allow list is compared as JSON in the order
    // written.
    ASSERT_EQ(table.global_scopes.size(), 1u);
    const auto* opener = authority().global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(Json(opener->allow), Json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},
                                                  {"url":"http://*"},{"url":"https://*"}])"));
    EXPECT_TRUE(opener->deny.empty());
}

// The per-plugin permission counts add up to 345: 30+0+8+10+44+7+16+4+2+24+8+36+156. The 172 is
// the sum of every permission's allow list, so a command named by several permissions counts once
// for each.
TEST(AccessTable, CarriesTheWholeCatalogue) {
    const auto& catalogue = authority().catalogue();
    std::map<std::string, std::size_t> permissions;
    std::size_t total = 0;
    for (const auto& manifest : catalogue) {
        permissions[manifest.name] = manifest.permissions.size();
        total += manifest.permissions.size();
    }
    const std::map<std::string, std::size_t> expected = {
        {"app", 30},    {"core", 0},     {"event", 8},   {"image", 10},    {"menu", 44},
        {"opener", 7},  {"path", 16},    {"process", 4}, {"resources", 2}, {"tray", 24},
        {"updater", 8}, {"webview", 36}, {"window", 156}};
    EXPECT_EQ(permissions, expected);
    EXPECT_EQ(total, 345u);
    // Every command of the catalogue that no capability grants reaches no page.
    std::size_t commands = 0;
    for (const auto& manifest : catalogue)
        for (const auto& permission : manifest.permissions)
            commands += permission.allow.size();
    EXPECT_EQ(commands, 172u);
    // Each of these names appears in the catalogue but is not granted by the table, so it must be
    // absent from `allowed`.
    for (const char* ungranted :
         {"window:set_title", "window:create", "window:center", "webview:create",
          "webview:set_zoom", "app:set_theme", "app:default_window_icon", "opener:open_path"})
        EXPECT_FALSE(authority().table().allowed.contains(ungranted)) << ungranted;
}

// ---- the decision ----

struct Site {
    // The three flags give the expected decision at this site for each class of command tested in
    // FollowsTheTableForEveryCallSite.
    const char* name;
    CallSite site;
    bool core;        // the framework's core default set
    bool chrome_only; // window controls, opener, process, updater
    bool own;         // the application's own commands
};

CallSite remote_tab(const char* url) {
    return {"tab-2f1c", "main", url, false};
}

const Site SITES[] = {
    {"chrome page", {"main", "main", "app://localhost/index.html", true}, true, true, true},
    {"app origin in a tab", {"tab-2f1c", "main", "app://localhost/", true}, true, true, true},
    {"ERP host", remote_tab("https://www.nuvra-erp.example/app/dashboard"), true, false, false},
    {"ERP root with query and fragment", remote_tab("https://nuvra-erp.example/?a=1#top"), true,
     false, false},
    {"ERP host, port 443 written", remote_tab("https://www.nuvra-erp.example:443/x"), true, false,
     false},
    {"ERP host over http", remote_tab("http://www.nuvra-erp.example/"), false, false, false},
    {"ERP host on port 8443", remote_tab("https://www.nuvra-erp.example:8443/"), false, false,
     false},
    {"ERP subdomain outside the patterns", remote_tab("https://api.nuvra-erp.example/"), false,
     false, false},
    {"look-alike host", remote_tab("https://www.nuvra-erp.example.evil.example/"), false, false,
     false},
    {"loopback name, any port", remote_tab("http://localhost:5173/a/b?q=1#f"), true, false, false},
    {"loopback name, no port", remote_tab("http://localhost"), true, false, false},
    {"loopback address, any port", remote_tab("http://127.0.0.1:8080/x"), true, false, false},
    {"loopback address, no port", remote_tab("http://127.0.0.1/"), true, false, false},
    {"loopback over https", remote_tab("https://localhost/"), false, false, false},
    {"another loopback address", remote_tab("http://127.0.0.2:8080/"), false, false, false},
    {"hosting platform app", remote_tab("https://erp.cloudhost.example/"), true, false, false},
    {"hosting platform preview", remote_tab("https://pr-7.preview.cloudhost.example/x"), true,
     false, false},
    {"hosting platform bare domain", remote_tab("https://cloudhost.example/"), false, false, false},
    {"hosting platform over http", remote_tab("http://erp.cloudhost.example/"), false, false,
     false},
    {"a page that is not a URL", remote_tab("not a url"), false, false, false},
    {"remote page in the chrome view",
     {"main", "main", "https://www.nuvra-erp.example/", false},
     false,
     false,
     false},
    {"ERP host in a view not labelled tab-",
     {"Tab-1", "main", "https://www.nuvra-erp.example/", false},
     false,
     false,
     false},
};

// Each command in a class must get its site's flag for that class, and the ungranted commands are
// refused at every site.
TEST(AccessDecision, FollowsTheTableForEveryCallSite) {
    const char* core[] = {"event:listen",
                          "event:unlisten",
                          "window:internal_toggle_maximize",
                          "window:is_maximized",
                          "app:version",
                          "path:join",
                          "resources:close",
                          "webview:list",
                          "tray:new",
                          "menu:new",
                          "image:size"};
    const char* chrome_only[] = {"updater:check",         "process:restart",
                                 "window:start_dragging", "opener:open_url",
                                 "window:close",          "updater:download_and_install"};
    // "no_such_command" is expected to be admitted wherever own commands are, so the decision on
    // own commands does not depend on the name being known.
    const char* own[] = {"set_app_theme", "reload_tab",       "create_tab",
                         "quit_app",      "show_main_window", "no_such_command"};
    const char* ungranted[] = {"window:set_title", "webview:create", "opener:open_path",
                               "app:set_theme", "window:fly"};
    for (const auto& s : SITES) {
        SCOPED_TRACE(s.name);
        for (const char* command : core)
            EXPECT_EQ(authority().admits(command, s.site), s.core) << command;
        for (const char* command : chrome_only)
            EXPECT_EQ(authority().admits(command, s.site), s.chrome_only) << command;
        for (const char* command : own)
            EXPECT_EQ(authority().admits(command, s.site), s.own) << command;
        for (const char* command : ungranted)
            EXPECT_FALSE(authority().admits(command, s.site)) << command;
    }
}

// The app origin is exactly scheme "app" with host "localhost", in lower case. A longer host,
// another scheme, "app:" without "//", upper case and the empty string are all rejected. Path,
// query and fragment may be anything.
TEST(AccessDecision, LocalMeansTheAppOrigin) {
    for (const char* url : {
             "app://localhost/index.html",
             "app://localhost",
             "app://localhost/?x#y",
         })
        EXPECT_TRUE(framework::is_app_origin_url(url)) << url;
    for (const char* url :
         {"app://localhost.evil.example/", "app://other/", "https://localhost/",
          "http://127.0.0.1/", "about:blank", "", "app:localhost", "app://LOCALHOST/"})
        EXPECT_FALSE(framework::is_app_origin_url(url)) << url;
}

// A pattern must match the whole label. Each '*' stands for any run of characters, including none,
// so "tab-*" matches "tab-" and "*" matches "". Parsing refuses an empty pattern, a space, a
// newline and brackets.
TEST(LabelPatterns, AreWholeLabelCaseSensitiveGlobs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"main", "main", true},     {"main", "main2", false},  {"main", "Main", false},
        {"tab-*", "tab-", true},    {"tab-*", "tab-9a", true}, {"tab-*", "xtab-9a", false},
        {"tab-*", "TAB-9a", false}, {"*", "", true},           {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) {
        auto pattern = framework::LabelPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.match) << c.pattern << " / " << c.label;
    }
    for (const char* bad : {"", "tab *", "main\n", "tab-[0-9]"})
        EXPECT_FALSE(framework::LabelPattern::parse(bad)) << bad;
}

TEST(RemotePatterns, AreCompletedWhenRead) {
    // No query, fragment or a bare "/" path written: each matches anything.
    auto root = framework::parse_remote_pattern("https://erp.example/");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->pathname(), "*");
    EXPECT_EQ(root->search(), "*");
    EXPECT_EQ(root->hash(), "*");
    EXPECT_TRUE(root->test("https://erp.example/deep/page?x=1#y"));
    auto path = framework::parse_remote_pattern("https://erp.example/app/*");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->test("https://erp.example/app/x?y#z"));
    EXPECT_FALSE(path->test("https://erp.example/other"));
    EXPECT_FALSE(framework::parse_remote_pattern("https://erp.example/(unclosed"));
}

// Each case breaks one grant of "event:listen": an unparsable remote pattern, a label pattern with
// a space, or an empty label pattern. Create must then fail as a whole, with an error that names
// the command first and then the cause.
TEST(AccessTable, APatternThatDoesNotParseFailsTheWholeTable) {
    // The generated context turns this failure into a failing context: start-up ends with 101.
    const struct {
        framework::GrantSource source;
        const char* message;
    } cases[] = {
        {{"https://erp.example/(unclosed", {}, {"tab-*"}}, "does not parse"},
        {{std::nullopt, {"ma in"}, {}}, "label pattern \"ma in\""},
        {{std::nullopt, {}, {""}}, "a label pattern is empty"},
    };
    for (const auto& c : cases) {
        framework::AccessTableSource source;
        source.allowed = {{"event:listen", {c.source}}};
        auto created = Authority::create({}, source);
        ASSERT_FALSE(created) << c.message;
        EXPECT_NE(created.error().find(c.message), std::string::npos) << created.error();
        EXPECT_TRUE(created.error().starts_with("command event:listen: ")) << created.error();
    }
}

// Each commit returns a token, and url_of maps a token back to the URL it was committed with. An
// empty or unknown token gives nullopt.
TEST(PageDocuments, ACallIsJudgedByTheDocumentItCarriesTheTokenOf) {
    framework::PageDocuments documents;
    const auto remote = documents.commit("http://127.0.0.2:8080/evil");
    const auto local = documents.commit("app://localhost/index.html");
    EXPECT_NE(remote, local);
    // A late call of the page that left keeps its own URL; the new page's calls have theirs.
    EXPECT_EQ(documents.url_of(remote), "http://127.0.0.2:8080/evil");
    EXPECT_EQ(documents.url_of(local), "app://localhost/index.html");
    EXPECT_EQ(documents.url_of(""), std::nullopt);
    EXPECT_EQ(documents.url_of("not-a-token"), std::nullopt);
    // Only the last few documents are remembered.
    for (int i = 0; i < 4; ++i)
        (void)documents.commit("https://www.nuvra-erp.example/" + std::to_string(i));
    // After four more commits, six in all, the first token no longer resolves.
    EXPECT_EQ(documents.url_of(remote), std::nullopt);
}

// ---- the bridge, with the shell's command table behind it ----

shell_test::ShellOptions with_table_authority() {
    // The shell judges calls with the same compiled table that the decision tests above use.
    shell_test::ShellOptions options;
    options.authority = authority();
    return options;
}

// The handler records each command that reaches it before passing it on to
// commands::dispatch_command. `dispatched` therefore lists exactly the calls that got past the
// access check.
struct Bridge {
    shell_test::Shell shell{with_table_authority()};
    std::vector<std::string> dispatched;

    Bridge() {
        framework::AppCore::of(shell.app())
            ->set_command_handler([this](const framework::AppHandle& app, framework::Invoke& call) {
                dispatched.push_back(call.command);
                return commands::dispatch_command(app, call);
            });
    }

    // A call as the bridge script of the view sends it, from the page at `url`.
    Json call(const std::string& label, const std::string& url, const std::string& command,
              Json args = Json::object()) {
        auto view = shell.runtime().webview(label);
        EXPECT_TRUE(view);
        const auto& script = view->init_scripts.front();
        // The marker `var SECRET = "` is 14 characters long, so `at` is the first character of the
        // secret. The next 32 characters are taken as the secret.
        const auto at = script.find("var SECRET = \"") + 14;
        Json body = {{"cmd", command}, {"args", args}, {"secret", script.substr(at, 32)}};
        std::optional<std::string> answer;
        // The test expects the answer to arrive before fire_ipc returns. If it does not, the
        // EXPECT below fails and "{}" is parsed instead.
        shell.runtime().fire_ipc(label, url, body.dump(),
                                 [&](std::string envelope) { answer = envelope; });
        EXPECT_TRUE(answer);
        return Json::parse(answer.value_or("{}"));
    }
};

// Own and chrome-only commands from an ERP page in a tab must all get the same refusal envelope.
// None may reach the handler, change the theme or cause an open_url or webview_request call in the
// runtime.
TEST(AccessBridge, ARemoteTabPageNeverReachesTheCommandTable) {
    Bridge bridge;
    auto tabs = bridge.shell.open_tabs(1);
    const auto tab = bridge.shell.label_of(tabs[0]);
    const std::string erp = "https://www.nuvra-erp.example/app/dashboard";

    for (const char* command : {"set_app_theme", "reload_tab", "quit_app", "updater:check",
                                "process:restart", "window:start_dragging", "opener:open_url"}) {
        auto answer =
            bridge.call(tab, erp, command, {{"theme", "dark"}, {"url", "https://x.example/"}});
        EXPECT_EQ(answer,
                  (Json{{"ok", false},
                        {"value", std::string("Command ") + command + " not allowed by ACL"}}));
    }
    EXPECT_TRUE(bridge.dispatched.empty());
    // "light" is the theme the shell starts with, so the refused set_app_theme left it unchanged.
    EXPECT_EQ(bridge.shell.state()->current_theme.get(), "light");
    for (const auto& call : bridge.shell.runtime().calls())
        EXPECT_FALSE(call.starts_with("open_url") || call.starts_with("webview_request")) << call;

    // The same page may listen for the tab events; the chrome page may call the own commands.
    EXPECT_EQ(
        bridge.call(tab, erp, "event:listen", {{"event", "tab:created"}, {"handler", 7}})["ok"],
        true);
    EXPECT_EQ(bridge.call("main", "app://localhost/index.html", "set_app_theme",
                          {{"theme", "dark"}})["ok"],
              true);
    // event:listen was admitted yet is missing here: the framework handles its own commands before
    // the application's handler sees a call.
    EXPECT_EQ(bridge.dispatched, std::vector<std::string>{"set_app_theme"});
    EXPECT_EQ(bridge.shell.state()->current_theme.get(), "dark");
}

} // namespace
