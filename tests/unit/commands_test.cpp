// The command table on the mock runtime: names, arguments, answers, main-window actions.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include "commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using framework::Json;
using shell_test::dispatch;
using shell_test::Shell;
using shell_test::ShellOptions;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Default home URL of the configuration. `create_tab` opens it when `url` is missing or null, and
// closing the last tab answers a fresh tab on it.
const std::string HOME = config::AppConfig::defaults().app.home_url;

// Thirteen commands that need the registered app state. Each must be refused, with no runtime call
// and no event, when the shell is built without state.
const std::vector<std::string> STATE_COMMANDS = {
    "go_home",        "go_back",       "go_forward",  "reload_tab",   "list_tabs",
    "get_active_tab", "create_tab",    "close_tab",   "activate_tab", "move_tab",
    "get_app_config", "set_app_theme", "window_close"};
// Five commands that answer ok even with no app state registered. Together with the thirteen above
// they make the eighteen checked in `ServesExactlyTheEighteenNames`.
const std::vector<std::string> STATELESS_COMMANDS = {"quit_app", "window_minimize",
                                                     "window_toggle_maximize", "show_main_window",
                                                     "hide_main_window"};

// Keeps only the mock runtime's calls addressed to window `main`, with the `window_request main `
// prefix cut off. Tests can then compare the bare actions, such as `Minimize` or `Show`, in the
// order they were made.
std::vector<std::string> window_requests(const Shell& shell) {
    std::vector<std::string> requests;
    for (const auto& call : shell.runtime().calls())
        if (call.starts_with("window_request main "))
            requests.push_back(call.substr(std::string("window_request main ").size()));
    return requests;
}

// The framework's own rejection for a bad argument of this call.
std::string invalid_argument(const std::string& command, const Json& args, const std::string& key,
                             bool unsigned_integer = false, bool optional = false) {
    // Builds the same call the dispatcher receives and asks the framework's argument reader for
    // its rejection. Expected messages then follow the framework's wording instead of a copied
    // string. Callers pass only arguments that reader refuses, since the error side is read.
    shell_test::Call call(command, args);
    // `unsigned_integer` is checked first and selects the u64 reader, used for `newIndex`.
    // `optional` selects the optional-string reader, used for `create_tab`'s `url`. Otherwise the
    // plain string reader applies.
    if (unsigned_integer)
        return call.invoke.u64_arg(key).error();
    if (optional)
        return call.invoke.optional_string_arg(key).error();
    return call.invoke.string_arg(key).error();
}

// --- the table ---

TEST(CommandTable, ServesExactlyTheEighteenNames) {
    // Pins the combined size of both lists. A list edited without the other checks below fails
    // here first.
    ASSERT_EQ(STATE_COMMANDS.size() + STATELESS_COMMANDS.size(), 18u);
    // Near misses of real names: changed case, a leading or trailing space, a dash, camel case,
    // the empty name, an event-style name and an unlisted name. Lookup must match exactly.
    for (const char* name : {"Create_tab", "LIST_TABS", "list_tabs ", " list_tabs", "list-tabs",
                             "listTabs", "", "event:listen", "open_url"}) {
        Shell shell;
        // `url` is passed as null so that any name falling through to tab creation would leave a
        // tab behind. The `list_tabs` check below catches that.
        auto result = dispatch(shell.app(), name, {{"url", nullptr}});
        // `handled` false means no table row matched, and `answered` false means no reply went
        // back to the page.
        EXPECT_FALSE(result.handled) << name;
        EXPECT_FALSE(result.answer.answered) << name;
        EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty()) << name;
    }
    std::vector<std::string> all = STATE_COMMANDS;
    all.insert(all.end(), STATELESS_COMMANDS.begin(), STATELESS_COMMANDS.end());
    // Each listed name, called with no arguments on a shell with state, must be handled and
    // answered. The answer may still be an error, as for `move_tab` without `tabId`.
    for (const auto& name : all) {
        Shell shell;
        auto result = dispatch(shell.app(), name);
        EXPECT_TRUE(result.handled) << name;
        EXPECT_TRUE(result.answer.answered) << name;
    }
}

// Every command the chrome page sends is a row of the table.
TEST(CommandTable, ServesEveryCommandTheChromePageSends) {
    // Reads the chrome page's TypeScript command module from the source tree whose root is given
    // by `NUVRA_SOURCE_DIR`.
    std::ifstream source(NUVRA_SOURCE_DIR "/ui/src/lib/commands.ts");
    ASSERT_TRUE(source) << "ui/src/lib/commands.ts";
    const std::string text{std::istreambuf_iterator<char>(source),
                           std::istreambuf_iterator<char>()};
    // Matches `invoke('name'` and `invoke<Type>('name'` and captures the single-quoted command
    // name. Names given in double quotes or built at run time are not captured.
    const std::regex call(R"(invoke(?:<[^>]*>)?\('([^']*)')");
    std::vector<std::string> sent;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
         it != std::sregex_iterator(); ++it)
        sent.push_back((*it)[1]);
    // A floor of thirteen matches keeps the loop from passing with nothing to check if the page's
    // calling style stops matching the pattern.
    EXPECT_GE(sent.size(), 13u) << "the page's calls were not found";
    for (const auto& name : sent) {
        Shell shell;
        EXPECT_TRUE(dispatch(shell.app(), name).handled) << name;
    }
}

TEST(CommandTable, StateCommandsAreRefusedBeforeStateIsRegistered) {
    ShellOptions options;
    options.register_state = false;
    for (const auto& name : STATE_COMMANDS) {
        Shell shell(options);
        // Clears calls made while the shell was built, so the empty check below sees only what the
        // refused command did.
        shell.runtime().clear_calls();
        // The arguments cover every state command's parameters, so a refusal cannot come from a
        // missing argument.
        auto result =
            dispatch(shell.app(), name, {{"tabId", "x"}, {"newIndex", 0}, {"theme", "dark"}});
        ASSERT_TRUE(result.handled) << name;
        EXPECT_FALSE(result.answer.ok) << name;
        // The refusal is the framework's state-not-managed message for type `state`, built for
        // that same command name.
        EXPECT_EQ(result.answer.value,
                  Json(shell_test::Call(name).invoke.state_not_managed("state")))
            << name;
        EXPECT_THAT(result.answer.value.get<std::string>(), HasSubstr("`" + name + "`"));
        // The refusal happens before any runtime call is made or any event is logged.
        EXPECT_THAT(shell.runtime().calls(), IsEmpty()) << name;
        EXPECT_THAT(shell.log->names(), IsEmpty()) << name;
    }
    // Stateless commands still answer ok without state. `quit_app` is among them and still exits,
    // as checked in `QuitWithoutStateStillExits`.
    for (const auto& name : STATELESS_COMMANDS) {
        Shell shell(options);
        auto result = dispatch(shell.app(), name);
        EXPECT_TRUE(result.answer.ok) << name;
    }
}

TEST(CommandTable, StateIsLookedUpBeforeArguments) {
    ShellOptions options;
    options.register_state = false;
    Shell shell(options);
    // `-1` would fail the u64 reader, yet the answer is the state error. The state lookup
    // therefore runs before any argument is parsed.
    auto result = dispatch(shell.app(), "move_tab", {{"newIndex", -1}});
    EXPECT_EQ(result.answer.value,
              Json(shell_test::Call("move_tab").invoke.state_not_managed("state")));
}

// --- arguments ---

TEST(CommandArguments, CreateTab) {
    struct Case {
        Json args;
        std::optional<std::string> url; // the new tab's URL, or nothing when refused
        std::string error;
    };
    // A missing or null `url` opens HOME, and extra keys are ignored. A number or array fails the
    // optional-string reader. The empty string and a host without a scheme are strings but fail
    // URL parsing with the message shown.
    const Case cases[] = {
        {Json::object(), HOME, ""},
        {{{"url", nullptr}}, HOME, ""},
        {{{"url", "https://x.example/a?b=1"}}, "https://x.example/a?b=1", ""},
        {{{"url", nullptr}, {"other", 5}}, HOME, ""},
        {{{"url", 5}},
         std::nullopt,
         invalid_argument("create_tab", {{"url", 5}}, "url", false, true)},
        {{{"url", Json::array()}},
         std::nullopt,
         invalid_argument("create_tab", {{"url", Json::array()}}, "url", false, true)},
        {{{"url", ""}}, std::nullopt, "URL inválida: relative URL without a base"},
        {{{"url", "erp.example"}}, std::nullopt, "URL inválida: relative URL without a base"},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto result = dispatch(shell.app(), "create_tab", c.args);
        // Every case gets an answer, refusals included.
        ASSERT_TRUE(result.answer.answered) << c.args.dump();
        auto tabs = shell.tabs->list_tabs();
        if (c.url) {
            ASSERT_TRUE(result.answer.ok) << c.args.dump() << result.answer.value.dump();
            ASSERT_EQ(tabs.size(), 1u);
            EXPECT_EQ(tabs[0].url, *c.url);
            // A successful answer is the new tab's own JSON, the same as `list_tabs` would give
            // for it.
            EXPECT_EQ(result.answer.value, tabs[0].to_json());
        } else {
            EXPECT_FALSE(result.answer.ok) << c.args.dump();
            EXPECT_EQ(result.answer.value, Json(c.error)) << c.args.dump();
            EXPECT_THAT(tabs, IsEmpty()) << c.args.dump();
            // A refused creation logs no event.
            EXPECT_THAT(shell.log->names(), IsEmpty());
        }
    }
}

TEST(CommandArguments, MoveTab) {
    Shell shell;
    // Three tabs are opened. `tabs[0]` is first in order, and it is the tab the cases try to move.
    auto tabs = shell.open_tabs(3);
    const std::string id = tabs[0].id;
    struct Case {
        Json args;
        std::string error_key; // "" when the move runs
    };
    // `-1`, `1.5`, `"1"`, null and a missing key all fail the u64 reader for `newIndex`. A missing
    // or numeric `tabId` is reported even when `newIndex` is also bad, so `tabId` is read first.
    const Case cases[] = {
        {{{"tabId", id}, {"newIndex", -1}}, "newIndex"},
        {{{"tabId", id}, {"newIndex", 1.5}}, "newIndex"},
        {{{"tabId", id}, {"newIndex", "1"}}, "newIndex"},
        {{{"tabId", id}, {"newIndex", nullptr}}, "newIndex"},
        {{{"tabId", id}}, "newIndex"},
        {{{"newIndex", "not read"}}, "tabId"},
        {{{"tabId", 3}, {"newIndex", 1}}, "tabId"},
    };
    for (const auto& c : cases) {
        // Clears the log per case, since opening the tabs already logged events.
        shell.log->clear();
        auto result = dispatch(shell.app(), "move_tab", c.args);
        EXPECT_FALSE(result.answer.ok) << c.args.dump();
        // The u64 reader is asked only when the expected failing key is `newIndex`.
        EXPECT_EQ(result.answer.value, Json(invalid_argument("move_tab", c.args, c.error_key,
                                                             c.error_key == "newIndex")))
            << c.args.dump();
        EXPECT_THAT(result.answer.value.get<std::string>(), HasSubstr("`" + c.error_key + "`"));
        EXPECT_THAT(shell.log->names(), IsEmpty());
        // After each refusal the tab is still first.
        EXPECT_EQ(shell.tabs->list_tabs()[0].id, id);
    }

    // `1000` is past the last index of three tabs. The move still succeeds and leaves the tab
    // last, at index 2, and the answer is the whole reordered list.
    auto moved = dispatch(shell.app(), "move_tab", {{"tabId", id}, {"newIndex", 1000}});
    ASSERT_TRUE(moved.answer.ok);
    EXPECT_EQ(moved.answer.value, Json(shell.tabs->list_tabs()));
    EXPECT_EQ(shell.tabs->list_tabs()[2].id, id);
    // Well-formed arguments with an unknown id get the not-found message instead of an argument
    // error.
    auto unknown = dispatch(shell.app(), "move_tab", {{"tabId", "nope"}, {"newIndex", 0}});
    EXPECT_EQ(unknown.answer.value, Json("aba não encontrada"));
}

TEST(CommandArguments, TabIdAndTheme) {
    struct Case {
        std::string command;
        Json args;
        std::string key;
    };
    // `close_tab` and `activate_tab` read `tabId` as a required string, so absent, null, numeric
    // or snake_case keys fail. `set_app_theme` likewise fails on an absent, null or boolean
    // `theme`.
    const Case cases[] = {
        {"close_tab", Json::object(), "tabId"},
        {"close_tab", {{"tabId", nullptr}}, "tabId"},
        {"activate_tab", {{"tabId", 1}}, "tabId"},
        {"activate_tab", {{"tab_id", "x"}}, "tabId"},
        {"set_app_theme", Json::object(), "theme"},
        {"set_app_theme", {{"theme", nullptr}}, "theme"},
        {"set_app_theme", {{"theme", true}}, "theme"},
    };
    for (const auto& c : cases) {
        Shell shell;
        // Two tabs are opened, so a close that wrongly ran would show as a changed count.
        auto tabs = shell.open_tabs(2);
        auto result = dispatch(shell.app(), c.command, c.args);
        EXPECT_FALSE(result.answer.ok) << c.command << c.args.dump();
        EXPECT_EQ(result.answer.value, Json(invalid_argument(c.command, c.args, c.key)));
        EXPECT_EQ(shell.tabs->list_tabs().size(), 2u);
        EXPECT_THAT(shell.log->names(), IsEmpty());
    }
}

// --- answers ---

TEST(CommandAnswers, TabCommandsAnswerWithTabInfo) {
    Shell shell;
    // With no tabs, `get_active_tab` answers null and `list_tabs` answers an empty array; neither
    // answer is an error.
    EXPECT_EQ(dispatch(shell.app(), "get_active_tab").answer.value, Json(nullptr));
    EXPECT_EQ(dispatch(shell.app(), "list_tabs").answer.value, Json::array());
    auto tabs = shell.open_tabs(3);

    auto listed = dispatch(shell.app(), "list_tabs").answer;
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, Json(shell.tabs->list_tabs()));
    // Pins `id` as the first key of a serialized tab.
    EXPECT_EQ(listed.value[0].dump().substr(0, 7), R"({"id":")");
    // The tab opened last is the active one.
    EXPECT_EQ(dispatch(shell.app(), "get_active_tab").answer.value, tabs[2].to_json());

    auto activated = dispatch(shell.app(), "activate_tab", {{"tabId", tabs[0].id}}).answer;
    EXPECT_TRUE(activated.ok);
    EXPECT_EQ(activated.value["id"], tabs[0].id);
    EXPECT_EQ(activated.value["active"], true);

    // Closing an inactive tab answers the tab active after the close, here `tabs[0]`, which was
    // just activated.
    auto closed = dispatch(shell.app(), "close_tab", {{"tabId", tabs[1].id}}).answer;
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.value["id"], tabs[0].id);

    // A closed tab's id is no longer found.
    auto missing = dispatch(shell.app(), "activate_tab", {{"tabId", tabs[1].id}}).answer;
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, Json("aba não encontrada"));
}

TEST(CommandAnswers, ClosingTheOnlyTabAnswersTheHomeTab) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    // Closing the only tab opens a replacement on HOME with a new id. The answer is that tab,
    // which is also the active one.
    auto closed = dispatch(shell.app(), "close_tab", {{"tabId", tabs[0].id}}).answer;
    ASSERT_TRUE(closed.ok);
    EXPECT_EQ(closed.value["url"], HOME);
    EXPECT_NE(closed.value["id"], tabs[0].id);
    EXPECT_EQ(closed.value, shell.tabs->get_active_tab()->to_json());
}

TEST(CommandAnswers, NavigationAnswersNullOrTheError) {
    // Each navigation command fails on a fresh shell with no tabs, then answers null once a tab is
    // active.
    for (const char* name : {"go_home", "go_back", "go_forward", "reload_tab"}) {
        Shell shell;
        auto empty = dispatch(shell.app(), name).answer;
        EXPECT_FALSE(empty.ok) << name;
        EXPECT_EQ(empty.value, Json("nenhuma aba ativa")) << name;
        shell.open_tabs(1);
        auto done = dispatch(shell.app(), name).answer;
        EXPECT_TRUE(done.ok) << name;
        EXPECT_EQ(done.value, Json(nullptr)) << name;
    }
}

TEST(CommandAnswers, AppConfigCarriesTheCurrentTheme) {
    ShellOptions options;
    // `"Dark"` with a capital is configured, yet the answer below reports `light`. In these cases,
    // theme text other than exactly `dark` ends as `light`.
    options.config.chrome.theme = "Dark";
    // The quote and backslash in the URL check that the answer is escaped as JSON.
    options.config.app.home_url = "https://erp.example/a\"b\\c";
    Shell shell(options);
    auto answer = dispatch(shell.app(), "get_app_config").answer;
    ASSERT_TRUE(answer.ok);
    // Pins the key order and the platform value `linux`.
    EXPECT_EQ(answer.value.dump(),
              R"({"name":"Nuvra - ERP","home_url":"https://erp.example/a\"b\\c",)"
              R"("theme":"light","platform":"linux"})");
    // After a theme change, `get_app_config` reports the current theme held in state, not the
    // configured one.
    ASSERT_TRUE(dispatch(shell.app(), "set_app_theme", {{"theme", "dark"}}).answer.ok);
    EXPECT_EQ(dispatch(shell.app(), "get_app_config").answer.value["theme"], "dark");
}

TEST(CommandAnswers, SetAppThemeAlwaysAnswersNull) {
    Shell shell;
    struct Step {
        const char* theme;
        std::vector<std::string> events;
    };
    // Setting `dark` twice emits only the first time. `DARK` switches back to light and emits.
    // `""` and `sepia` leave light unchanged, so they emit nothing.
    const Step steps[] = {
        {"dark", {"chrome:theme-changed"}},
        {"dark", {}},
        {"DARK", {"chrome:theme-changed"}},
        {"", {}},
        {"sepia", {}},
    };
    for (const auto& step : steps) {
        shell.log->clear();
        auto answer = dispatch(shell.app(), "set_app_theme", {{"theme", step.theme}}).answer;
        EXPECT_TRUE(answer.ok) << step.theme;
        EXPECT_EQ(answer.value, Json(nullptr)) << step.theme;
        EXPECT_EQ(shell.log->names(), step.events) << step.theme;
    }
    EXPECT_EQ(shell.state()->current_theme.get(), "light");
}

TEST(CommandAnswers, QuitSetsTheFlagBeforeAskingToExit) {
    Shell shell;
    std::optional<bool> quitting_at_request;
    // The run handler sees the exit request as it happens and records `quitting` at that moment. A
    // true value proves `quit_app` sets the flag before it asks to exit.
    framework::AppCore::of(shell.app())
        ->set_run_handler([&](const framework::AppHandle& app, const framework::RunEvent& event) {
            if (event.kind == framework::RunEvent::Kind::ExitRequested)
                quitting_at_request = app.try_state<app_state::AppState>()->quitting;
        });
    auto answer = dispatch(shell.app(), "quit_app").answer;
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    EXPECT_EQ(quitting_at_request, true);
    // The mock records the exit code, and 0 means a normal exit was requested.
    EXPECT_EQ(shell.runtime().quit_code(), 0);
}

// Without state there is no `quitting` flag to set, yet `quit_app` still requests exit with code
// 0.
TEST(CommandAnswers, QuitWithoutStateStillExits) {
    ShellOptions options;
    options.register_state = false;
    Shell shell(options);
    EXPECT_TRUE(dispatch(shell.app(), "quit_app").answer.ok);
    EXPECT_EQ(shell.runtime().quit_code(), 0);
}

// --- main window ---

TEST(MainWindowCommands, WithoutTheWindowEveryOneFails) {
    // Pins the constant's length in bytes, so multi-byte characters in it count more than once.
    EXPECT_EQ(app_state::MAIN_WINDOW_NOT_FOUND.size(), 32u);
    ShellOptions options;
    // Builds the shell with no main window.
    options.main_window = false;
    for (const char* name : {"window_close", "window_minimize", "window_toggle_maximize",
                             "show_main_window", "hide_main_window"}) {
        Shell shell(options);
        auto answer = dispatch(shell.app(), name).answer;
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.value, Json("janela principal não encontrada")) << name;
        // No exit is requested even for `window_close`, which can quit when the window exists.
        EXPECT_FALSE(shell.runtime().quit_code()) << name;
    }
}

TEST(MainWindowCommands, CloseHidesWhileCloseToTrayIsOn) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    auto answer = dispatch(shell.app(), "window_close").answer;
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    EXPECT_FALSE(shell.runtime().window("main")->visible);
    EXPECT_FALSE(shell.runtime().quit_code());
    EXPECT_FALSE(shell.state()->quitting);
    EXPECT_EQ(shell.tabs->list_tabs().size(), 2u);
    // Hiding the window keeps every tab's webview, here the second tab's.
    EXPECT_TRUE(shell.runtime().webview(shell.label_of(tabs[1])));

    ASSERT_TRUE(dispatch(shell.app(), "show_main_window").answer.ok);
    EXPECT_TRUE(shell.runtime().window("main")->visible);
    EXPECT_EQ(shell.tabs->list_tabs().size(), 2u);
}

TEST(MainWindowCommands, CloseQuitsWhileCloseToTrayIsOff) {
    ShellOptions options;
    // With close-to-tray off, `window_close` sets `quitting` and exits with code 0 without sending
    // any request to the window.
    options.config.behavior.close_to_tray = false;
    Shell shell(options);
    auto answer = dispatch(shell.app(), "window_close").answer;
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(shell.state()->quitting);
    EXPECT_EQ(shell.runtime().quit_code(), 0);
    EXPECT_THAT(window_requests(shell), IsEmpty());
}

TEST(MainWindowCommands, MinimizeHideAndToggleMaximize) {
    Shell shell;
    shell.runtime().clear_calls();
    ASSERT_TRUE(dispatch(shell.app(), "window_minimize").answer.ok);
    ASSERT_TRUE(dispatch(shell.app(), "hide_main_window").answer.ok);
    // The first toggle sends `Maximize`. The second finds the window maximized and sends
    // `Unmaximize`.
    ASSERT_TRUE(dispatch(shell.app(), "window_toggle_maximize").answer.ok);
    ASSERT_TRUE(dispatch(shell.app(), "window_toggle_maximize").answer.ok);
    // The maximized-state query fails for the third toggle. The command still sends `Maximize` and
    // answers ok.
    shell.runtime().fail_next("window_is_maximized", "unknown");
    ASSERT_TRUE(dispatch(shell.app(), "window_toggle_maximize").answer.ok);
    EXPECT_THAT(window_requests(shell),
                ElementsAre("Minimize", "Hide", "Maximize", "Unmaximize", "Maximize"));
    auto window = shell.runtime().window("main");
    // The mock window keeps the state from the requests: minimized, then hidden.
    EXPECT_TRUE(window->minimized);
    EXPECT_FALSE(window->visible);

    // A failed window request becomes the command's error answer, with the runtime's message
    // passed through unchanged.
    shell.runtime().fail_next("window_request main Minimize", "refused");
    EXPECT_EQ(dispatch(shell.app(), "window_minimize").answer.value, Json("refused"));
}

TEST(MainWindowCommands, ShowMakesThreeRequestsAndStopsAtAFailure) {
    struct Case {
        std::string failing; // "" for none
        std::vector<std::string> requests;
    };
    // Show sends `Show`, `Unminimize` and `Focus` in that order and stops at the first failure,
    // whose message becomes the answer. A failing `Focus` still lists all three requests.
    const Case cases[] = {
        {"", {"Show", "Unminimize", "Focus"}},
        {"Show", {"Show"}},
        {"Unminimize", {"Show", "Unminimize"}},
        {"Focus", {"Show", "Unminimize", "Focus"}},
    };
    for (const auto& c : cases) {
        Shell shell; // visible and not minimized: every request is still made
        shell.runtime().clear_calls();
        if (!c.failing.empty())
            shell.runtime().fail_next("window_request main " + c.failing, "no " + c.failing);
        auto answer = dispatch(shell.app(), "show_main_window").answer;
        EXPECT_EQ(answer.ok, c.failing.empty()) << c.failing;
        EXPECT_EQ(answer.value, c.failing.empty() ? Json(nullptr) : Json("no " + c.failing));
        EXPECT_EQ(window_requests(shell), c.requests) << c.failing;
    }
}

} // namespace
