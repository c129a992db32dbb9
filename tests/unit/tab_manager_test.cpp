// The tab manager on the mock runtime: creation, activation, closing, moving, page hooks.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include "tab_manager.hpp"
#include "theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <thread>

namespace {

using framework::Json;
using framework::PageLoadEvent;
using shell_test::Shell;
using shell_test::ShellOptions;
using tab_manager::TabInfo;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

// Shell uses the default configuration unless its options override it, so this is the URL a tab
// opens when no URL is given and the one go_home loads.
const std::string HOME = config::AppConfig::defaults().app.home_url;

// Keeps the list's order, so ElementsAre on the result checks the order of tabs in the strip and
// not only which tabs exist.
std::vector<std::string> ids_of(const std::vector<TabInfo>& tabs) {
    std::vector<std::string> ids;
    for (const auto& tab : tabs)
        ids.push_back(tab.id);
    return ids;
}

// Runtime calls are recorded as strings such as "webview_request <label> Hide". Matching on a
// prefix shows whether an operation was attempted at all, whatever its arguments.
bool has_call(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::ranges::any_of(calls, [&](const auto& c) { return c.starts_with(prefix); });
}

// --- records and reads ---

TEST(TabRegistry, EmptyBeforeTheFirstTab) {
    Shell shell;
    EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty());
    EXPECT_FALSE(shell.tabs->get_active_tab());
    // With no active tab, active_webview_label fails with this message rather than returning an
    // empty label; the navigation tests expect the same message.
    EXPECT_EQ(shell.tabs->active_webview_label().error(), "nenhuma aba ativa");
}

TEST(TabRegistry, TabInfoJsonHasTheSevenKeysInOrder) {
    // Fields in aggregate order: id, title, url, loading, can_go_back, can_go_forward, active. The
    // expected dump shows the same order, camelCase keys and the escaped quote inside the title.
    TabInfo info{"id-1", "Título \"x\"", "https://a.example/", true, true, true, false};
    EXPECT_EQ(info.to_json().dump(), R"({"id":"id-1","title":"Título \"x\"",)"
                                     R"("url":"https://a.example/","loading":true,)"
                                     R"("canGoBack":true,"canGoForward":true,"active":false})");
}

TEST(TabRegistry, ToTabInfoMarksActiveOnlyForTheSameId) {
    // The entry's own boolean is false, yet the tab info below reports both history flags as true,
    // so those two flags do not follow this field.
    tab_manager::TabEntry entry{"abc", "T", "u", "tab-abc", false};
    EXPECT_TRUE(tab_manager::TabManager::to_tab_info(entry, "abc").active);
    // Activity is an exact id comparison: "abcd" is not "abc", and with no active id no tab is
    // active.
    EXPECT_FALSE(tab_manager::TabManager::to_tab_info(entry, "abcd").active);
    EXPECT_FALSE(tab_manager::TabManager::to_tab_info(entry, std::nullopt).active);
    auto info = tab_manager::TabManager::to_tab_info(entry, std::nullopt);
    EXPECT_TRUE(info.can_go_back);
    EXPECT_TRUE(info.can_go_forward);
}

// --- creation ---

TEST(CreateTab, NewTabIsActiveVisibleAndAnnounced) {
    Shell shell;
    // A first tab exists so that the tab under test is not the only one; clearing the log
    // afterwards leaves only the second tab's event to check.
    auto first = shell.tabs->create_tab(std::nullopt);
    ASSERT_TRUE(first) << first.error();
    shell.log->clear();
    auto tab = shell.tabs->create_tab("https://erp.example/x");
    ASSERT_TRUE(tab) << tab.error();

    // Version nibble 4 and a variant nibble of 8, 9, a or b: a random UUID in lowercase hex, 36
    // characters long.
    static const std::regex UUID_V4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(tab->id, UUID_V4)) << tab->id;
    EXPECT_EQ(*tab,
              (TabInfo{tab->id, "Nova aba", "https://erp.example/x", true, true, true, true}));

    auto events = shell.log->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tab:created");
    EXPECT_EQ(events[0].payload, tab->to_json());

    std::string label = "tab-" + tab->id;
    // "tab-" (4 characters) plus a 36-character UUID gives the 40-character label.
    EXPECT_EQ(label.size(), 40u);
    auto view = shell.runtime().webview(label);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->window_label, "main");
    EXPECT_EQ(view->url, "https://erp.example/x");
    EXPECT_EQ(view->position.x, 0);
    // The tab area starts 87 logical pixels below the window's top. At scale 1 with an 800-pixel
    // window the height is 800 − 87 = 713, and the width is the full 1280.
    EXPECT_EQ(view->position.y, 87);
    EXPECT_EQ(view->size.width, 1280);
    EXPECT_EQ(view->size.height, 713);
    EXPECT_TRUE(view->accept_first_mouse);
    EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre(label));
    // Showing the new tab does not move focus to it; focus stays on the "main" web view.
    EXPECT_EQ(shell.runtime().focused_webview(), "main");
    // Creation runs the theme probe exactly once in the new page.
    EXPECT_THAT(view->evaluated, ElementsAre(std::string(theme::THEME_PROBE_SCRIPT)));

    // A new tab is appended at the right end of the strip and becomes the active one.
    EXPECT_THAT(ids_of(shell.tabs->list_tabs()), ElementsAre(first->id, tab->id));
    EXPECT_EQ(shell.tabs->active_webview_label().value(), label);
}

TEST(CreateTab, WithoutUrlOpensHomeAndSameUrlGivesDistinctTabs) {
    Shell shell;
    auto a = shell.tabs->create_tab(std::nullopt);
    auto b = shell.tabs->create_tab(std::nullopt);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->url, HOME);
    EXPECT_EQ(b->url, HOME);
    // Ids are generated, not derived from the URL, so two tabs on the same URL stay separate.
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(shell.runtime().webview("tab-" + a->id)->url, HOME);
}

TEST(CreateTab, KeepsTheUrlAsWrittenAndLoadsTheNormalisedForm) {
    Shell shell;
    auto tab = shell.tabs->create_tab("HTTPS://ERP.Example/Path");
    ASSERT_TRUE(tab) << tab.error();
    EXPECT_EQ(tab->url, "HTTPS://ERP.Example/Path");
    // The entry keeps the URL exactly as written, while the web view loads the parsed form: scheme
    // and host are lowercased and the path keeps its case.
    EXPECT_EQ(shell.runtime().webview("tab-" + tab->id)->url, "https://erp.example/Path");
}

TEST(CreateTab, RefusesUrlsThatDoNotParse) {
    struct Case {
        std::string url;
        std::string error;
    };
    // Each error is "URL inválida: " followed by the parser's reason. An empty string fails like
    // any relative URL.
    const Case cases[] = {
        {"", "URL inválida: relative URL without a base"},
        {"erp.example/app", "URL inválida: relative URL without a base"},
        {"/relative/path", "URL inválida: relative URL without a base"},
        {"https://", "URL inválida: empty host"},
        {"https://erp.example:99999/", "URL inválida: invalid port number"},
        {"http://[::1/", "URL inválida: invalid IPv6 address"},
        {"https://erp example/", "URL inválida: invalid domain character"},
        {"http://1.2.3.256/", "URL inválida: invalid IPv4 address"},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tab = shell.tabs->create_tab(c.url);
        ASSERT_FALSE(tab) << c.url;
        EXPECT_EQ(tab.error(), c.error) << c.url;
        EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty());
        EXPECT_THAT(shell.log->names(), IsEmpty());
        // Parsing happens before any runtime work: a bad URL leaves no entry, sends no event and
        // never asks for a web view.
        EXPECT_FALSE(has_call(shell.runtime().calls(), "create_child_webview"));
    }
}

TEST(CreateTab, FailuresBeforeTheEntryLeaveTheRegistryUnchanged) {
    struct Case {
        const char* name;
        bool main_window;
        std::string fail_prefix;
        std::string error;
    };
    const Case cases[] = {
        {"no window", false, "", "janela principal não encontrada"},
        {"size unreadable", true, "window_inner_size", "no size"},
        {"scale unreadable", true, "window_scale_factor", "no scale"},
        {"web view not made", true, "create_child_webview", "engine refused"},
    };
    for (const auto& c : cases) {
        ShellOptions options;
        options.main_window = c.main_window;
        Shell shell(options);
        if (!c.fail_prefix.empty())
            shell.runtime().fail_next(c.fail_prefix, c.error);
        auto tab = shell.tabs->create_tab("https://a.example/");
        ASSERT_FALSE(tab) << c.name;
        EXPECT_EQ(tab.error(), c.error) << c.name;
        EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty()) << c.name;
        EXPECT_THAT(shell.log->names(), IsEmpty()) << c.name;
        // A failure at any step leaves no "tab-" web view in the framework registry, including the
        // case where the window's size or scale could not be read.
        EXPECT_THAT(framework::AppCore::of(shell.app())->registry().webview_labels(),
                    testing::Each(testing::Not(testing::StartsWith("tab-"))));
    }
}

TEST(CreateTab, SizeFailureDoesNotAskForTheScale) {
    Shell shell;
    shell.runtime().fail_next("window_inner_size", "no size");
    (void)shell.tabs->create_tab("https://a.example/");
    // The window size is read before the scale, so a size failure returns before the scale is ever
    // asked for.
    EXPECT_FALSE(has_call(shell.runtime().calls(), "window_scale_factor"));
}

TEST(CreateTab, FromAnotherThreadWaitsForTheUiThread) {
    Shell shell;
    framework::Result<TabInfo> result = framework::fail("not run");
    std::atomic<bool> done{false};
    std::thread caller([&] {
        result = shell.tabs->create_tab("https://a.example/");
        done = true;
    });
    // create_tab on another thread blocks until the UI thread runs its tasks. The test thread
    // plays the UI thread by draining posted tasks, and it yields only when a drain ran nothing.
    while (!done)
        if (shell.runtime().drain() == 0)
            std::this_thread::yield();
    caller.join();
    // One more drain runs anything posted after the caller set its flag, before the visibility and
    // the event log are checked.
    shell.runtime().drain();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->active);
    EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre("tab-" + result->id));
    EXPECT_THAT(shell.log->names(), ElementsAre("tab:created"));
}

TEST(CreateTab, TaskDroppedUnrunReportsAClosedChannel) {
    Shell shell;
    framework::Result<TabInfo> result = framework::fail("not run");
    std::thread caller([&] { result = shell.tabs->create_tab("https://a.example/"); });
    auto next_post = [&] {
        // Spins until the caller thread has posted its next task; each step of create_tab posts
        // one task and waits for it.
        while (shell.runtime().pending_posts() == 0)
            std::this_thread::yield();
    };
    // The size and the scale are asked on the UI thread first; then comes the build task.
    next_post();
    shell.runtime().run_next_posted();
    next_post();
    shell.runtime().run_next_posted();
    next_post();
    // The third post is the build task. Dropping it unrun closes the channel the caller waits on,
    // so create_tab fails with that error and registers nothing.
    EXPECT_EQ(shell.runtime().discard_posted(), 1u);
    caller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "receiving on a closed channel");
    EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty());
}

// --- geometry ---

TEST(ContentGeometry, ContentSizeFollowsWindowAndScale) {
    struct Case {
        framework::PhysicalSize inner;
        double scale;
        double width;
        double height;
    };
    // The width is the inner width divided by the scale and the height is that quotient minus 87,
    // each with a floor of 100. For example, 2560×1600 at scale 2 gives 1280 and 800 − 87 = 713;
    // 1281×801 gives 640.5 and 313.5; 150 − 87 = 63 rises to 100; 60 rises to 100. A NaN from 0/0
    // also gives 100.
    const Case cases[] = {
        {{1280, 800}, 1.0, 1280, 713},    {{2560, 1600}, 2.0, 1280, 713},
        {{1280, 187}, 1.0, 1280, 100},    {{1280, 188}, 1.0, 1280, 101},
        {{1280, 150}, 1.0, 1280, 100},    {{60, 600}, 1.0, 100, 513},
        {{1281, 801}, 2.0, 640.5, 313.5}, {{0, 0}, 0.0, 100, 100}, // 0/0 is NaN
    };
    for (const auto& c : cases) {
        ShellOptions options;
        options.window_size = c.inner;
        options.scale = c.scale;
        Shell shell(options);
        auto size = tab_manager::TabManager::content_size(*shell.app().get_window("main"));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.width) << c.inner.width << "x" << c.inner.height;
        EXPECT_EQ(size->height, c.height) << c.inner.width << "x" << c.inner.height;
    }
}

TEST(ContentGeometry, ResizePlacesEveryTabHiddenOnesToo) {
    Shell shell;
    auto tabs = shell.open_tabs(3);
    // The new inner size at scale 2 gives 1000 by 600 − 87 = 513 logical pixels for every tab.
    shell.runtime().set_window_size("main", {2000, 1200}, 2.0);
    shell.runtime().fire_resize("main", {2000, 1200});
    for (const auto& tab : tabs) {
        auto view = shell.runtime().webview(shell.label_of(tab));
        EXPECT_EQ(view->position.x, 0);
        EXPECT_EQ(view->position.y, 87);
        EXPECT_EQ(view->size.width, 1000);
        EXPECT_EQ(view->size.height, 513);
    }
    // Resizing places hidden tabs as well, but it does not change which tab is shown.
    EXPECT_EQ(shell.visible_tab_webviews().size(), 1u);
}

TEST(ContentGeometry, FailedPlacementOfOneTabDoesNotStopTheOthers) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    // The position of the first tab is refused, yet its size is still set, and the second tab is
    // still placed: 500 − 87 = 413 at scale 1.
    shell.runtime().fail_next("webview_set_position " + shell.label_of(tabs[0]), "gone");
    shell.runtime().fire_resize("main", {1000, 500});
    EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[0]))->size.width, 1000);
    EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[1]))->size.height, 413);
}

TEST(ContentGeometry, ResizeErrorGoesToStandardError) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    shell.runtime().fail_next("window_scale_factor", "scale unknown");
    testing::internal::CaptureStderr();
    shell.runtime().fire_resize("main", {900, 500});
    // A resize that cannot read the scale reports the error on standard error, prefixed "resize
    // webviews: ", and leaves every tab at its old size.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "resize webviews: scale unknown\n");
    EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[0]))->size.width, 1280);
}

TEST(ContentGeometry, SetupWindowResizeNeedsTheMainWindow) {
    ShellOptions options;
    options.main_window = false;
    Shell shell(options);
    // Both the resize hook setup and a direct resize look up the window named "main" and fail
    // without it.
    EXPECT_EQ(tab_manager::TabManager::setup_window_resize(shell.tabs).error(),
              "janela principal não encontrada");
    EXPECT_EQ(shell.tabs->resize_content_webviews().error(), "janela principal não encontrada");
}

// --- activation and closing ---

TEST(ActivateTab, ShowsOnlyThatTabFocusesTheChromeAndProbes) {
    Shell shell;
    auto tabs = shell.open_tabs(3);
    // Activating the already active tab is not skipped: each call emits tab:activated and probes
    // again. That gives three evaluations in total: one at creation and one per activation.
    for (int round = 0; round < 2; ++round) { // again on the active tab: same again
        auto active = shell.tabs->activate_tab(tabs[0].id);
        ASSERT_TRUE(active);
        EXPECT_TRUE(active->active);
        EXPECT_EQ(active->id, tabs[0].id);
    }
    EXPECT_THAT(shell.log->names(), ElementsAre("tab:activated", "tab:activated"));
    EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre(shell.label_of(tabs[0])));
    EXPECT_EQ(shell.runtime().focused_webview(), "main");
    EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[0]))->evaluated.size(), 3u);
    EXPECT_EQ(shell.tabs->get_active_tab()->id, tabs[0].id);
}

TEST(CloseTab, ChoosesTheNextTabAndSendsEventsInOrder) {
    struct Case {
        const char* name;
        std::size_t active;
        std::size_t closed;
        // The next tab is indexed in the three-tab strip as it was before the close, so the closed
        // tab is still counted.
        std::size_t next; // index in the strip before the close
    };
    // Closing the active tab picks its right neighbour, or its left neighbour when it was
    // rightmost. Closing an inactive tab keeps the current active tab.
    const Case cases[] = {
        {"active middle tab: right neighbour", 1, 1, 2},
        {"active rightmost tab: new rightmost", 2, 2, 1},
        {"active leftmost tab: right neighbour", 0, 0, 1},
        {"inactive tab: active one again", 2, 0, 2},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tabs = shell.open_tabs(3);
        ASSERT_TRUE(shell.tabs->activate_tab(tabs[c.active].id));
        shell.log->clear();
        std::size_t probes_before =
            shell.runtime().webview(shell.label_of(tabs[c.next]))->evaluated.size();

        auto result = shell.tabs->close_tab(tabs[c.closed].id);
        ASSERT_TRUE(result) << c.name;
        ASSERT_TRUE(*result) << c.name;
        EXPECT_EQ((*result)->id, tabs[c.next].id) << c.name;

        auto events = shell.log->events();
        ASSERT_EQ(events.size(), 2u) << c.name;
        EXPECT_EQ(events[0].name, "tab:closed");
        EXPECT_EQ(events[0].payload, Json(tabs[c.closed].id));
        // The tab:closed payload is the bare id string, not a tab object.
        EXPECT_TRUE(events[0].payload.is_string());
        EXPECT_EQ(events[1].name, "tab:activated");
        EXPECT_EQ(events[1].payload, (*result)->to_json());

        EXPECT_FALSE(shell.runtime().webview(shell.label_of(tabs[c.closed]))) << c.name;
        EXPECT_FALSE(shell.app().get_webview(shell.label_of(tabs[c.closed]))) << c.name;
        EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre(shell.label_of(tabs[c.next])));
        // Even when the active tab does not change, it is activated again: it receives one more
        // probe and its own tab:activated event after tab:closed.
        EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[c.next]))->evaluated.size(),
                  probes_before + 1)
            << c.name;
        EXPECT_EQ(shell.tabs->list_tabs().size(), 2u);
    }
}

TEST(CloseTab, HidesThenClosesTheClosedWebView) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    (void)shell.tabs->close_tab(tabs[0].id);
    auto calls = shell.runtime().calls();
    std::string label = shell.label_of(tabs[0]);
    // open_tabs also clears the runtime's calls, so the closed view's Hide and then its Close are
    // the first two calls recorded.
    EXPECT_THAT(
        std::vector(calls.begin(), calls.begin() + 2),
        ElementsAre("webview_request " + label + " Hide", "webview_request " + label + " Close"));
}

TEST(CloseTab, OnlyTabIsReplacedByAHomeTab) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    auto result = shell.tabs->close_tab(tabs[0].id);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    // Closing the last tab opens a fresh home tab with a new id. Its event is tab:created rather
    // than tab:activated.
    EXPECT_NE((*result)->id, tabs[0].id);
    EXPECT_EQ((*result)->url, HOME);
    EXPECT_TRUE((*result)->active);

    auto events = shell.log->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tab:closed");
    EXPECT_EQ(events[0].payload, Json(tabs[0].id));
    EXPECT_EQ(events[1].name, "tab:created");
    EXPECT_EQ(events[1].payload, (*result)->to_json());
    EXPECT_THAT(ids_of(shell.tabs->list_tabs()), ElementsAre((*result)->id));
}

TEST(CloseTab, OnlyTabWithUnusableHomeLeavesNoTab) {
    ShellOptions options;
    options.config.app.home_url = "";
    Shell shell(options);
    auto tabs = shell.open_tabs(1);
    auto result = shell.tabs->close_tab(tabs[0].id);
    ASSERT_FALSE(result);
    // If the home URL does not parse, the close still takes effect and tab:closed is still sent.
    // Only the replacement fails, with the URL error, which leaves no tab and no active tab.
    EXPECT_EQ(result.error(), "URL inválida: relative URL without a base");
    EXPECT_THAT(shell.log->names(), ElementsAre("tab:closed"));
    EXPECT_THAT(shell.tabs->list_tabs(), IsEmpty());
    EXPECT_EQ(shell.tabs->active_webview_label().error(), "nenhuma aba ativa");
}

TEST(TabOperations, UnknownIdChangesNothing) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    auto before = shell.tabs->list_tabs();
    // Dropping the last character leaves a 35-character prefix. Lookup is by exact id, so this id
    // matches nothing.
    std::string unknown = tabs[0].id.substr(0, 35); // a prefix is not the id
    EXPECT_EQ(shell.tabs->activate_tab(unknown).error(), "aba não encontrada");
    EXPECT_EQ(shell.tabs->activate_tab_internal(unknown).error(), "aba não encontrada");
    EXPECT_EQ(shell.tabs->close_tab(unknown).error(), "aba não encontrada");
    EXPECT_EQ(shell.tabs->move_tab(unknown, 0).error(), "aba não encontrada");
    EXPECT_EQ(shell.tabs->list_tabs(), before);
    EXPECT_THAT(shell.log->names(), IsEmpty());
    // An unknown id fails before any state, event or runtime call is touched.
    EXPECT_THAT(shell.runtime().calls(), IsEmpty());
}

// --- moving ---

TEST(MoveTab, MovesWithinTheStripAndAnnouncesTheOrder) {
    struct Case {
        std::size_t from;
        std::uint64_t to;
        std::string order;
    };
    // Each letter is a tab's index before the move. The tab is removed and then inserted at the
    // target, clamped to the last index. For example, 0→2 on ABCD removes A, leaving BCD, and
    // inserts it at index 2, giving BCAD. 1000 and UINT64_MAX both clamp to index 3.
    const Case cases[] = {
        {0, 2, "BCAD"},          {3, 0, "DABC"},
        {1, 3, "ACDB"},          {1, 1000, "ACDB"}, // clamped to the last place
        {2, 2, "ABCD"},                             // in place: still announced
        {0, UINT64_MAX, "BCDA"},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tabs = shell.open_tabs(4);
        auto visible = shell.visible_tab_webviews();
        auto moved = shell.tabs->move_tab(tabs[c.from].id, c.to);
        ASSERT_TRUE(moved);
        auto original = ids_of(tabs);
        std::string order;
        for (const auto& tab : *moved) {
            auto at = std::ranges::find(original, tab.id) - original.begin();
            order += static_cast<char>('A' + at);
        }
        EXPECT_EQ(order, c.order) << c.from << "->" << c.to;
        EXPECT_EQ(*moved, shell.tabs->list_tabs());
        auto events = shell.log->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "tab:reordered");
        // The payload is the whole reordered list, which matches list_tabs afterwards; even an
        // in-place move is announced.
        EXPECT_EQ(events[0].payload, Json(*moved));
        EXPECT_EQ(shell.visible_tab_webviews(), visible);
        // Moving changes only the order in the registry. No web view call is made and visibility
        // is unchanged.
        EXPECT_THAT(shell.runtime().calls(), IsEmpty()); // no web view is touched
    }
}

TEST(MoveTab, SingleTabIsListedWithoutEvent) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    auto moved = shell.tabs->move_tab(tabs[0].id, 5);
    ASSERT_TRUE(moved);
    EXPECT_THAT(ids_of(*moved), ElementsAre(tabs[0].id));
    // With one tab, move_tab returns the list without sending tab:reordered, whatever the target.
    EXPECT_THAT(shell.log->names(), IsEmpty());
}

// --- navigation ---

TEST(Navigation, WithoutTabsEveryStepFails) {
    Shell shell;
    // Each navigation step needs an active tab and reports the same error as active_webview_label.
    EXPECT_EQ(shell.tabs->go_back().error(), "nenhuma aba ativa");
    EXPECT_EQ(shell.tabs->go_forward().error(), "nenhuma aba ativa");
    EXPECT_EQ(shell.tabs->reload().error(), "nenhuma aba ativa");
    EXPECT_EQ(shell.tabs->go_home().error(), "nenhuma aba ativa");
}

TEST(Navigation, ActsOnTheActiveTabsWebView) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    ASSERT_TRUE(shell.tabs->activate_tab(tabs[0].id));
    std::string label = shell.label_of(tabs[0]);
    auto before = shell.runtime().webview(label)->evaluated.size();
    ASSERT_TRUE(shell.tabs->go_back());
    ASSERT_TRUE(shell.tabs->go_forward());
    ASSERT_TRUE(shell.tabs->reload());
    ASSERT_TRUE(shell.tabs->go_home());
    auto view = shell.runtime().webview(label);
    // The engine's own history: nothing runs in the page, which could have replaced it.
    EXPECT_EQ(view->evaluated.size(), before);
    EXPECT_THAT(shell.runtime().calls(),
                IsSupersetOf({std::string("webview_request " + label + " GoBack"),
                              std::string("webview_request " + label + " GoForward")}));
    EXPECT_EQ(view->reloads, 1);
    // Reload goes to the active tab's view only, and go_home navigates that view to the home URL.
    EXPECT_EQ(view->url, HOME);
    EXPECT_EQ(shell.runtime().webview(shell.label_of(tabs[1]))->reloads, 0);
    // Navigation never edits the entries itself.
    EXPECT_EQ(shell.tabs->list_tabs()[0].url, tabs[0].url);
}

TEST(Navigation, UnusableHomeFailsOnlyHome) {
    ShellOptions options;
    options.config.app.home_url = "";
    Shell shell(options);
    shell.open_tabs(1);
    // The home URL is checked only when going home, and its error prefix "home_url inválida: "
    // differs from the one create_tab uses.
    EXPECT_EQ(shell.tabs->go_home().error(), "home_url inválida: relative URL without a base");
    EXPECT_TRUE(shell.tabs->go_back());
    EXPECT_TRUE(shell.tabs->go_forward());
    EXPECT_TRUE(shell.tabs->reload());
}

TEST(Navigation, MissingWebViewAndFrameworkErrors) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    std::string label = shell.label_of(tabs[0]);
    shell.runtime().fail_next("webview_request " + label + " Reload", "reload refused");
    // Errors from the runtime come back verbatim as the navigation error.
    EXPECT_EQ(shell.tabs->reload().error(), "reload refused");
    shell.runtime().fail_next("webview_request " + label + " GoBack", "back refused");
    EXPECT_EQ(shell.tabs->go_back().error(), "back refused");
    shell.runtime().fail_next("webview_navigate", "navigation refused");
    EXPECT_EQ(shell.tabs->go_home().error(), "navigation refused");
    ASSERT_TRUE(shell.app().get_webview(label)->close()); // behind the manager's back
    // The entry outlives its view when the view is closed directly, and navigation then fails on
    // the lookup of the view.
    EXPECT_EQ(shell.tabs->go_back().error(), "webview não encontrada");
}

// --- page hooks ---

TEST(PageHooks, TitleChangesAreAnnounced) {
    struct Case {
        std::string title;
        std::string expected; // "" for the tab's URL
    };
    // A title made only of Unicode White_Space, or an empty title, is replaced by the tab's URL.
    // Any other title is kept byte for byte, inner and outer spaces included. A zero-width space
    // is not White_Space, so it is kept.
    const Case cases[] = {
        {"Painel", "Painel"},
        {"  Painel  de vendas ", "  Painel  de vendas "},
        {" \t\r\n ", ""},
        {"", ""},
        {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", ""}, // no-break, em and ideographic spaces
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},         // zero width space is not White_Space
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tabs = shell.open_tabs(2);
        shell.runtime().fire_title(shell.label_of(tabs[0]), c.title);
        std::string expected = c.expected.empty() ? tabs[0].url : c.expected;
        auto events = shell.log->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "tab:updated");
        EXPECT_EQ(events[0].payload["title"], expected);
        // The first tab is a background tab, because the newest tab is the active one, and updates
        // still reach it.
        EXPECT_EQ(events[0].payload["active"], false);
        EXPECT_EQ(shell.tabs->list_tabs()[0].title, expected);
    }
}

TEST(PageHooks, PageLoadsUpdateLoadingAndUrl) {
    struct Step {
        std::string url;
        PageLoadEvent event;
        bool loading;
        std::string url_after;
    };
    // Started sets loading and Finished clears it. The URL is taken unless it is empty or exactly
    // "about:blank", so "about:blank#x" is taken. Every step sends tab:updated, even when the URL
    // stays the same.
    const Step steps[] = {
        {"https://a.example/next", PageLoadEvent::Started, true, "https://a.example/next"},
        {"https://a.example/next#x", PageLoadEvent::Finished, false, "https://a.example/next#x"},
        {"about:blank", PageLoadEvent::Started, true, "https://a.example/next#x"},
        {"", PageLoadEvent::Finished, false, "https://a.example/next#x"},
        {"about:blank#x", PageLoadEvent::Started, true, "about:blank#x"},
    };
    Shell shell;
    auto tabs = shell.open_tabs(1);
    for (const auto& step : steps) {
        shell.log->clear();
        shell.runtime().fire_page_load(shell.label_of(tabs[0]), step.url, step.event);
        auto events = shell.log->events();
        ASSERT_EQ(events.size(), 1u) << step.url;
        EXPECT_EQ(events[0].name, "tab:updated");
        EXPECT_EQ(events[0].payload["loading"], step.loading) << step.url;
        EXPECT_EQ(events[0].payload["url"], step.url_after) << step.url;
        EXPECT_EQ(events[0].payload["active"], true);
    }
}

TEST(PageHooks, FinishedLoadInjectsTheObserverThenProbes) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    std::string background = shell.label_of(tabs[0]);
    auto before = shell.runtime().webview(background)->evaluated.size();
    shell.runtime().fire_page_load(background, "https://a.example/", PageLoadEvent::Started);
    // A load that has only started runs nothing in the page.
    EXPECT_EQ(shell.runtime().webview(background)->evaluated.size(), before);
    shell.runtime().fire_page_load(background, "https://a.example/", PageLoadEvent::Finished);
    auto view = shell.runtime().webview(background);
    // A finished load, even in a background tab, runs the theme observer and then the probe, in
    // that order.
    EXPECT_THAT(std::vector(view->evaluated.begin() + before, view->evaluated.end()),
                ElementsAre(std::string(theme::THEME_OBSERVER_SCRIPT),
                            std::string(theme::THEME_PROBE_SCRIPT)));
}

TEST(PageHooks, HooksOfAClosedTabDoNothing) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    // A copy of the closed tab's hooks, kept so that the engine can call them after the close.
    auto hooks = shell.runtime().webview(shell.label_of(tabs[0]))->hooks;
    ASSERT_TRUE(shell.tabs->close_tab(tabs[0].id));
    auto before = shell.tabs->list_tabs();
    shell.log->clear();
    shell.runtime().clear_calls();

    hooks.on_title_changed("Late");
    hooks.on_page_load("https://late.example/", PageLoadEvent::Started);
    hooks.on_page_load("https://late.example/", PageLoadEvent::Finished);
    EXPECT_EQ(shell.tabs->list_tabs(), before);
    EXPECT_THAT(shell.log->names(), IsEmpty());
    // After the close, late hooks find no entry and do nothing: no state change, no event and no
    // runtime call.
    EXPECT_THAT(shell.runtime().calls(), IsEmpty());
}

TEST(PageHooks, NewWindowBecomesANewActiveTabAndIsRefused) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    ASSERT_TRUE(shell.tabs->activate_tab(tabs[0].id));
    shell.log->clear();
    bool allowed =
        shell.runtime().fire_new_window(shell.label_of(tabs[0]), "https://popup.example/");
    // The hook returns false so that the engine opens no window of its own. The URL opens as a new
    // tab at the right end, the tab is shown and active, and only tab:created is sent.
    EXPECT_FALSE(allowed);
    auto list = shell.tabs->list_tabs();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].url, "https://popup.example/");
    EXPECT_TRUE(list[2].active);
    EXPECT_THAT(shell.log->names(), ElementsAre("tab:created"));
    EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre("tab-" + list[2].id));
}

TEST(PageHooks, NewWindowOpensATabOnlyForHttpAndHttps) {
    struct Case {
        const char* url;
        // Only the http and https schemes open a tab, matched without regard to case. Every other
        // scheme, an empty string and an unparsable URL are refused.
        bool opens;
    } cases[] = {
        {"http://127.0.0.1:8080/a", true},
        {"HTTPS://popup.example/b", true},
        {"file:///etc/passwd", false},
        {"data:text/html,<h1>x</h1>", false},
        {"javascript:alert(1)", false},
        {"app://localhost/index.html", false},
        {"about:blank", false},
        {"blob:http://127.0.0.1/0b1e", false},
        {"ftp://files.example/", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tabs = shell.open_tabs(1);
        shell.log->clear();
        shell.runtime().clear_calls();
        // The hook answers false both when it opens a tab and when it refuses.
        EXPECT_FALSE(shell.runtime().fire_new_window(shell.label_of(tabs[0]), c.url)) << c.url;
        auto list = shell.tabs->list_tabs();
        EXPECT_EQ(list.size(), c.opens ? 2u : 1u) << c.url;
        if (c.opens)
            continue;
        // A refusal changes nothing at all.
        EXPECT_EQ(list, (std::vector<TabInfo>{tabs[0]})) << c.url;
        EXPECT_THAT(shell.log->names(), IsEmpty()) << c.url;
        EXPECT_THAT(shell.runtime().calls(), IsEmpty()) << c.url;
    }
}

// A page's window.close() closes its tab as the close button does, so the registry and the
// views never disagree.
TEST(PageHooks, PageClosingItselfClosesItsTab) {
    struct Case {
        const char* name;
        std::size_t tabs;
        std::size_t closing;
        const char* last_event;
    };
    const Case cases[] = {
        {"active tab of two", 2, 1, "tab:activated"},
        {"the only tab", 1, 0, "tab:created"},
    };
    for (const auto& c : cases) {
        Shell shell;
        auto tabs = shell.open_tabs(c.tabs);
        shell.log->clear();
        std::string label = shell.label_of(tabs[c.closing]);
        shell.runtime().fire_close_request(label);

        EXPECT_THAT(shell.log->names(), ElementsAre("tab:closed", c.last_event)) << c.name;
        EXPECT_FALSE(shell.runtime().webview(label)) << c.name;
        EXPECT_FALSE(shell.app().get_webview(label)) << c.name;
        auto list = shell.tabs->list_tabs();
        // Closing two tabs leaves one; closing the only tab leaves its replacement, so the list
        // always ends with an active tab that is not the closed one.
        ASSERT_EQ(list.size(), std::max<std::size_t>(c.tabs - 1, 1)) << c.name;
        EXPECT_NE(list.back().id, tabs[c.closing].id);
        EXPECT_TRUE(list.back().active) << c.name;
        // Reload succeeding shows that the active label now names a live web view.
        EXPECT_TRUE(shell.tabs->reload()) << c.name;
    }
}

TEST(PageHooks, WithoutAppStateHooksDoNothingAndNewWindowsAreRefused) {
    ShellOptions options;
    options.register_state = false;
    Shell shell(options);
    auto tabs = shell.open_tabs(1);
    std::string label = shell.label_of(tabs[0]);
    // Without a registered AppState, title and page-load hooks change nothing and send nothing.
    shell.runtime().fire_title(label, "Title");
    shell.runtime().fire_page_load(label, "https://x.example/", PageLoadEvent::Finished);
    // Without AppState, a new-window request is still refused, and no tab is opened for it.
    EXPECT_FALSE(shell.runtime().fire_new_window(label, "https://popup.example/"));
    EXPECT_EQ(shell.tabs->list_tabs(), (std::vector<TabInfo>{tabs[0]}));
    EXPECT_THAT(shell.log->names(), IsEmpty());
}

} // namespace
