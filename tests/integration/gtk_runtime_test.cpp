// The GTK runtime with a real web engine: app origin, bridge, child web views, hooks, events.
#include "app/app_core.hpp"
#include "framework/gtk_runtime.hpp"
#include "support/gtk_test_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

using namespace framework;
using namespace std::chrono_literals;

namespace {

using gtk_test::brotli;
using gtk_test::eval_json;
using gtk_test::wait_until;

// The srcdoc iframe posts straight to the __ipc__ message handler with an empty secret.
// parent.subframeResult reads 'pending' until that post settles, then holds the reply text or
// 'error'.
const char* INDEX_HTML = R"(<!doctype html><html><head><title>chrome</title>
<script type="module" crossorigin src="/assets/app.js"></script></head>
<body><iframe id="frame" srcdoc="<script>parent.subframeResult = 'pending';
window.webkit.messageHandlers.__ipc__.postMessage(JSON.stringify({secret:'', cmd:'echo', args:{}}))
.then(t => parent.subframeResult = t, e => parent.subframeResult = 'error');</script>"></iframe></body></html>)";
const char* APP_JS = "window.moduleRan = true;";
// The link is fixed over the whole viewport, so a click at any point lands on it. One click opens
// two windows, and returning false keeps the link's own href from being followed.
const char* CHILD_HTML = R"(<!doctype html><html><head><title>child page</title></head><body>
<a id="popup" href="#" style="position:fixed;inset:0" onclick="window.open('https://example.invalid/new');
window.open('https://example.invalid/second'); return false;">x</a></body></html>)";

// Kept in a function-local static because the EmbeddedAssets table built in test_context holds
// only spans into these vectors. They must stay alive as long as the app. Keys are the request
// paths the app origin serves.
std::map<std::string, std::vector<std::uint8_t>>& compressed() {
    static std::map<std::string, std::vector<std::uint8_t>> files = {
        {"/index.html", brotli(INDEX_HTML)},
        {"/assets/app.js", brotli(APP_JS)},
        {"/child.html", brotli(CHILD_HTML)},
    };
    return files;
}

// Tab views show web pages: the child page comes from a web server.
gtk_test::PageServer& web() {
    // Started on first use and shared by every case; url() gives the server's address for a path.
    static gtk_test::PageServer server({{"/child.html", CHILD_HTML}});
    return server;
}

// The window's own page may listen for events, and so may the child pages of the test server.
Authority test_authority() {
    AccessTableSource source;
    source.allowed = {{"event:listen",
                       {GrantSource{std::nullopt, {"main"}, {}},
                        GrantSource{"http://127.0.0.1:*/*", {}, {"tab-*"}}}}};
    auto authority = Authority::create({}, source);
    EXPECT_TRUE(authority) << authority.error();
    // On a failed create the failure is recorded, but the suite goes on with a local-only
    // authority, so an app can still be built.
    return authority ? std::move(*authority) : Authority::local_only();
}

Context test_context() {
    Context context;
    context.product_name = "test";
    context.identifier = "test.framework.gtk";
    EmbeddedAssets::Table table;
    for (auto& [key, bytes] : compressed())
        table.emplace(key, std::span<const std::uint8_t>(bytes));
    context.assets = EmbeddedAssets(std::move(table), {});
    context.authority = test_authority();
    return context;
}

// The web views of the test window: its own first, then its child views in the order added.
std::vector<GtkWidget*> window_views() {
    std::vector<GtkWidget*> views;
    GList* toplevels = gtk_window_list_toplevels();
    // Stops at the first toplevel whose child is a GtkOverlay. Other toplevels are skipped, such
    // as dialogs, whose child is not an overlay. Gives an empty list if there is no such toplevel.
    for (GList* l = toplevels; l && views.empty(); l = l->next) {
        auto* overlay = gtk_bin_get_child(GTK_BIN(l->data));
        if (!overlay || !GTK_IS_OVERLAY(overlay))
            continue;
        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
        for (GList* c = children; c; c = c->next)
            views.push_back(GTK_WIDGET(c->data));
        // Frees only the list: the widget pointers hold no reference and stay valid only while the
        // views remain in the overlay.
        g_list_free(children);
    }
    g_list_free(toplevels);
    return views;
}

// A press and release of the primary button in the window's first child web view, delivered
// as the windowing system would.
void click_child_view() {
    auto views = window_views();
    // Needs the main view plus at least one child. A failed ASSERT returns from this helper only,
    // and the calling case goes on.
    ASSERT_GE(views.size(), 2u);
    GtkWidget* view = views[1];
    auto* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window, so this reference balances it.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        event->button.time = GDK_CURRENT_TIME;
        // Coordinates in the child view's window. (100, 150) lies inside every child that
        // ChildWebviewsAreAtTheirPlaceWithHooks gives, and the child page's link covers it.
        event->button.x = 100;
        event->button.y = 150;
        event->button.button = 1;
        gdk_event_set_device(event, device);
        // Dispatched synchronously, as an event from the windowing system would be. The press and
        // release form a real user click, unlike a script's click().
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// One instance for the whole suite, reached through recorded(). Entries build up across cases and
// are never cleared, so a check such as "new_windows stays empty" holds only while no other case
// feeds the same hook.
struct Recorded {
    std::vector<std::string> loads;
    std::vector<std::string> titles;
    std::vector<std::string> new_windows;
    std::vector<std::string> commands;
};

class GtkRuntimeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gtk_test::use_private_data_folders("gtk-runtime-XXXXXX");
        Builder builder;
        // Records every command name. It answers only "echo", and returns false for anything else.
        // BridgeCallsKeepKeyOrderAndReachTheCommandHandler shows that false makes the page's call
        // reject with "Command <name> not found".
        builder.invoke_handler([](const AppHandle&, Invoke& invoke) {
            recorded().commands.push_back(invoke.command);
            if (invoke.command != "echo")
                return false;
            // Sends back the call's arguments, whether the caller's site is local, and its view
            // label, so the page can check all three.
            invoke.responder.resolve(Json{{"args", invoke.args},
                                          {"local", invoke.site.local},
                                          {"webview", invoke.site.webview_label}});
            return true;
        });
        builder.setup([](const AppHandle& app) -> Result<void> {
            // The main window is 900 by 600 logical pixels. Other cases derive their sizes from
            // this, such as 513 = 600 - 87 for a child placed under the 87-pixel band.
            WindowBuilder window;
            window.label = "main";
            window.title = "runtime test";
            window.inner_size = {900, 600};
            auto created = app.create_window(window);
            if (!created)
                return fail(created.error());
            return {};
        });
        auto runtime = gtk::make_runtime();
        ASSERT_TRUE(runtime) << runtime.error();
        // build takes ownership of the runtime. If an ASSERT fails here, SetUpTestSuite returns
        // early and app_ stays null for every case.
        auto built = builder.build(test_context(), std::move(*runtime));
        ASSERT_TRUE(built) << built.error();
        // Allocated once and never deleted here, so the app and its main window stay up across all
        // cases.
        app_ = new App(std::move(*built));
        framework::AppCore::of(app_->handle())->on_ready();
    }

    // A child view that a failed case left open would be counted by the next case.
    void TearDown() override {
        // Closes only the labels this case added. A view the case already closed gives no webview
        // and is skipped.
        for (const auto& label : children_)
            if (auto view = handle().get_webview(label))
                (void)view->close();
    }

    // Adds a child view to the test window; it is closed at the end of the case at the latest.
    Result<void> add_child(WebviewBuilder child, LogicalPosition position, LogicalSize size) {
        // The label is recorded before the add, so teardown also tries a label whose add failed;
        // get_webview finds nothing and skips it.
        children_.push_back(child.label);
        auto added = handle().get_window("main")->add_child(std::move(child), position, size);
        if (!added)
            return fail(added.error());
        return {};
    }

    // A child view on the test server's child page, below the 87-pixel band.
    Result<void> add_child_page(const std::string& label, LogicalSize size) {
        WebviewBuilder child;
        child.label = label;
        child.url = web().url("/child.html");
        return add_child(std::move(child), {0, 87}, size);
    }

    // A static, so the hooks' capture-less lambdas can reach it.
    static Recorded& recorded() {
        static Recorded r;
        return r;
    }
    static AppHandle handle() { return app_->handle(); }
    static App* app_;
    std::vector<std::string> children_;
};

App* GtkRuntimeTest::app_ = nullptr;

TEST_F(GtkRuntimeTest, ServesTheChromePageFromTheAppOriginAndRunsItsModuleScript) {
    auto app = handle();
    ASSERT_TRUE(
        wait_until([&] { return eval_json(app, "main", "window.moduleRan === true") == "true"; }));
    // The chrome page is served from the app's own origin, and that origin counts as a secure
    // context.
    EXPECT_EQ(eval_json(app, "main", "location.href"), "\"app://localhost/index.html\"");
    EXPECT_EQ(eval_json(app, "main", "window.isSecureContext"), "true");
}

TEST_F(GtkRuntimeTest, BridgeCallsKeepKeyOrderAndReachTheCommandHandler) {
    auto app = handle();
    // Calls wait for the page's bridge object to be injected.
    ASSERT_TRUE(wait_until(
        [&] { return eval_json(app, "main", "typeof window.__ipc__") == "\"object\""; }));
    (void)app.get_webview("main")->eval(
        "window.__ipc__.invoke('echo', {zeta: 1, alpha: 2, mid: {b: 1, a: 2}})"
        ".then(v => window.echoed = JSON.stringify(v))");
    ASSERT_TRUE(
        wait_until([&] { return eval_json(app, "main", "window.echoed || ''") != "\"\""; }));
    // Keys come back in the order the page wrote them (zeta, alpha, mid, then b before a inside
    // mid), so the JSON keeps insertion order both ways.
    EXPECT_EQ(
        eval_json(app, "main", "window.echoed"),
        R"("{\"args\":{\"zeta\":1,\"alpha\":2,\"mid\":{\"b\":1,\"a\":2}},\"local\":true,\"webview\":\"main\"}")");

    (void)app.get_webview("main")->eval(
        "window.__ipc__.invoke('no_such_command', {}).catch(e => window.rejected = e)");
    ASSERT_TRUE(
        wait_until([&] { return eval_json(app, "main", "window.rejected || ''") != "\"\""; }));
    EXPECT_EQ(eval_json(app, "main", "window.rejected"), "\"Command no_such_command not found\"");
}

TEST_F(GtkRuntimeTest, RefusesBridgeCallsFromSubframes) {
    auto app = handle();
    // Waits until the iframe's post has settled one way or the other, leaving neither the empty
    // start nor 'pending'.
    ASSERT_TRUE(wait_until([&] {
        auto r = eval_json(app, "main", "window.subframeResult || ''");
        return r != "\"\"" && r != "\"pending\"";
    }));
    auto answer = eval_json(app, "main", "window.subframeResult");
    EXPECT_NE(answer.find("not allowed"), std::string::npos) << answer;
    // The reply is JSON inside a JSON-encoded string from eval_json, so its quotes arrive
    // backslash-escaped once more.
    EXPECT_NE(answer.find("\\\"ok\\\":false"), std::string::npos) << answer;
}

TEST_F(GtkRuntimeTest, ChildWebviewsAreAtTheirPlaceWithHooks) {
    auto app = handle();
    WebviewBuilder child;
    child.label = "tab-1";
    child.url = web().url("/child.html");
    child.hooks.on_page_load = [](const std::string& url, PageLoadEvent e) {
        recorded().loads.push_back((e == PageLoadEvent::Started ? "started " : "finished ") + url);
    };
    child.hooks.on_title_changed = [](const std::string& t) { recorded().titles.push_back(t); };
    child.hooks.on_new_window = [](const std::string& url) {
        recorded().new_windows.push_back(url);
        return false;
    };
    // 513 = 600 - 87: the child fills the 900-pixel-wide window below the band.
    auto added = add_child(std::move(child), {0, 87}, {900, 513});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(wait_until([&] {
        return !recorded().loads.empty() && recorded().loads.back().starts_with("finished");
    }));
    EXPECT_EQ(recorded().loads.front(), "started " + web().url("/child.html"));
    EXPECT_EQ(recorded().loads.back(), "finished " + web().url("/child.html"));
    ASSERT_TRUE(wait_until(
        [&] { return !recorded().titles.empty() && recorded().titles.back() == "child page"; }));
    ASSERT_TRUE(wait_until([&] { return eval_json(app, "tab-1", "window.innerHeight") == "513"; }));
    EXPECT_EQ(eval_json(app, "tab-1", "window.innerWidth"), "900");

    // A script's click is no user's: the page gets no new window from it.
    (void)app.get_webview("tab-1")->eval("document.getElementById('popup').click()");
    // wait_until gives false when its 500 ms pass with the list still empty, so the expectation
    // holds only if the script's click produced no request.
    EXPECT_FALSE(wait_until([&] { return !recorded().new_windows.empty(); }, 500ms));
    // A real click asks twice; only the first request of the one press reaches the hook.
    click_child_view();
    // The handler's two window.open calls make two requests from one press; only the first URL may
    // reach the hook.
    ASSERT_TRUE(wait_until([&] { return !recorded().new_windows.empty(); }));
    EXPECT_FALSE(wait_until([&] { return recorded().new_windows.size() > 1; }, 500ms));
    EXPECT_EQ(recorded().new_windows, std::vector<std::string>{"https://example.invalid/new"});

    ASSERT_TRUE(app.get_webview("tab-1")->set_size({400, 300}));
    ASSERT_TRUE(wait_until([&] { return eval_json(app, "tab-1", "window.innerWidth") == "400"; }));
    ASSERT_TRUE(app.get_webview("tab-1")->close());
    // A closed view can no longer be looked up by its label.
    EXPECT_FALSE(app.get_webview("tab-1"));
}

// The window's own page lies under the child views over the whole window; it is painted
// without the compositor, whose surfaces for the whole window would cost its engine process
// more than the page itself. Child views keep the engine's default.
TEST_F(GtkRuntimeTest, TheWindowsOwnViewFillsTheWindowUnderItsChildrenAndPaintsWithoutCompositing) {
    auto app = handle();
    ASSERT_TRUE(add_child_page("tab-over", {900, 513}));
    ASSERT_TRUE(
        wait_until([&] { return eval_json(app, "tab-over", "window.innerHeight") == "513"; }));
    // The main view keeps the full 900 by 600 window, although a child lies over its lower 513
    // pixels.
    EXPECT_EQ(eval_json(app, "main", "window.innerHeight"), "600");
    EXPECT_EQ(eval_json(app, "main", "window.innerWidth"), "900");

    auto views = window_views();
    // Exactly main plus "tab-over"; a child left open by an earlier case would break this count,
    // which is why TearDown closes them.
    ASSERT_EQ(views.size(), 2u);
    auto policy = [](GtkWidget* view) {
        return webkit_settings_get_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    };
    EXPECT_EQ(policy(views[0]), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_NE(policy(views[1]), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    ASSERT_TRUE(app.get_webview("tab-over")->close());
}

// The window's own page has a context of its own, for the memory limit its process alone gets,
// over the tabs' website data: one network process and one cookie store for both.
TEST_F(GtkRuntimeTest, TheWindowsOwnViewHasAContextOfItsOwnOverTheTabsWebsiteData) {
    auto app = handle();
    ASSERT_TRUE(add_child_page("tab-context", {300, 200}));
    ASSERT_TRUE(wait_until(
        [&] { return eval_json(app, "tab-context", "document.title") == "\"child page\""; }));
    auto views = window_views();
    ASSERT_EQ(views.size(), 2u);
    auto* own = webkit_web_view_get_context(WEBKIT_WEB_VIEW(views[0]));
    auto* tabs = webkit_web_view_get_context(WEBKIT_WEB_VIEW(views[1]));
    // Two different contexts sharing one website data manager.
    EXPECT_NE(own, tabs);
    EXPECT_EQ(webkit_web_context_get_website_data_manager(own),
              webkit_web_context_get_website_data_manager(tabs));
    ASSERT_TRUE(app.get_webview("tab-context")->close());
}

TEST_F(GtkRuntimeTest, ViewsSharingAnEngineProcessStillReportThemselves) {
    auto app = handle();
    for (std::string label : {"tab-a", "tab-b"}) {
        ASSERT_TRUE(add_child_page(label, {300, 200}));
    }
    // Each page's listener is its own view's: an event sent to one view reaches that page.
    for (std::string label : {"tab-a", "tab-b"}) {
        ASSERT_TRUE(wait_until(
            [&] { return eval_json(app, label, "typeof window.__ipc__") == "\"object\""; }));
        (void)app.get_webview(label)->eval(
            "window.__ipc__.invoke('event:listen', {event: 'who', handler: "
            "window.__ipc__.transformCallback(m => window.heard = m.payload)})"
            ".then(() => window.listening = true)");
        ASSERT_TRUE(wait_until([&] {
            return eval_json(app, label, "window.listening === true") == "true";
        })) << label;
    }
    for (std::string label : {"tab-a", "tab-b"})
        ASSERT_TRUE(AppCore::of(app)->emit_to(label, "who", Json(label)));
    for (std::string label : {"tab-a", "tab-b"})
        ASSERT_TRUE(wait_until([&] {
            return eval_json(app, label, "window.heard || ''") == "\"" + label + "\"";
        })) << label;
    for (std::string label : {"tab-a", "tab-b"})
        ASSERT_TRUE(app.get_webview(label)->close());
}

// A closed tab's view goes, and every widget it held goes with it: the engine's own internal
// children included, which the view's destruction alone leaves parented to it for ever.
TEST_F(GtkRuntimeTest, AClosedChildViewIsFinalizedWithEverythingItHeld) {
    auto app = handle();
    ASSERT_TRUE(add_child_page("tab-closed", {300, 200}));
    ASSERT_TRUE(wait_until(
        [&] { return eval_json(app, "tab-closed", "document.readyState") == "\"complete\""; }));

    auto views = window_views();
    ASSERT_GE(views.size(), 2u);
    // The list starts with the view itself. gtk_container_forall, unlike foreach, also visits a
    // container's internal children, so the engine's widgets are added too.
    std::vector<GtkWidget*> held{views.back()};
    gtk_container_forall(
        GTK_CONTAINER(views.back()),
        +[](GtkWidget* widget, gpointer list) {
            static_cast<std::vector<GtkWidget*>*>(list)->push_back(widget);
        },
        &held);
    ASSERT_GE(held.size(), 2u) << "the engine's internal children";
    // Static: a widget that outlives a failed test still has somewhere to report to.
    static int alive;
    // Each weak reference below takes one off alive when its widget is finalized; all are gone
    // when it reaches 0.
    alive = static_cast<int>(held.size());
    for (auto* widget : held)
        g_object_weak_ref(
            G_OBJECT(widget), +[](gpointer count, GObject*) { --*static_cast<int*>(count); },
            &alive);

    ASSERT_TRUE(app.get_webview("tab-closed")->close());
    EXPECT_TRUE(wait_until([&] { return alive == 0; })) << alive << " of " << held.size();
}

TEST_F(GtkRuntimeTest, EventsReachListeningPages) {
    auto app = handle();
    (void)app.get_webview("main")->eval(
        "window.received = [];"
        "window.__ipc__.invoke('event:listen', {event: 'ping', handler: "
        "window.__ipc__.transformCallback(m => window.received.push(m.payload))})"
        ".then(id => window.listenId = id)");
    // listenId turns into a number only once the listener is registered, so emits before that
    // point could be missed.
    ASSERT_TRUE(wait_until(
        [&] { return eval_json(app, "main", "typeof window.listenId") == "\"number\""; }));
    ASSERT_TRUE(app.emit("ping", Json{{"b", 1}, {"a", "é"}}));
    // "other" has no listener, so window.received must stay at the single "ping" payload.
    ASSERT_TRUE(app.emit("other", Json(1)));
    ASSERT_TRUE(
        wait_until([&] { return eval_json(app, "main", "window.received.length") == "1"; }));
    // Key order b before a is kept, and é arrives as itself rather than as an escape.
    EXPECT_EQ(eval_json(app, "main", "JSON.stringify(window.received[0])"),
              "\"{\\\"b\\\":1,\\\"a\\\":\\\"é\\\"}\"");
}

TEST_F(GtkRuntimeTest, WindowRequestsAndQueries) {
    auto app = handle();
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    auto size = window->inner_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 900u);
    EXPECT_EQ(size->height, 600u);
    // value_or(0) makes a failed query fail the check instead of passing as 1.0.
    EXPECT_EQ(window->scale_factor().value_or(0), 1.0);
    ASSERT_TRUE(window->hide());
    EXPECT_FALSE(window->is_visible().value_or(true));
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(window->is_visible().value_or(false));
    // An unknown label gives no window.
    EXPECT_FALSE(app.get_window("nope"));
}

} // namespace

namespace {

TEST_F(GtkRuntimeTest, PageCommandQueriesReadTheRealWindowAndViews) {
    auto& runtime = AppCore::of(handle())->runtime();
    EXPECT_EQ(runtime.window_query("main", WindowQuery::Title).value_or(nullptr), "runtime test");
    EXPECT_EQ(runtime.window_query("main", WindowQuery::Decorated).value_or(nullptr), true);
    EXPECT_EQ(runtime.window_query("main", WindowQuery::Fullscreen).value_or(nullptr), false);
    auto theme = runtime.window_query("main", WindowQuery::Theme).value_or(nullptr);
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
    auto monitors = runtime.window_query("main", WindowQuery::AvailableMonitors);
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_GE(monitors->size(), 1u);
    EXPECT_GT((*monitors)[0]["size"]["width"].get<int>(), 0);
    // The point (10, 10) must fall on the first listed monitor.
    EXPECT_EQ(runtime.monitor_from_point(10, 10).value_or(nullptr), (*monitors)[0]);
    // The fallback Json(0) differs from null, so only a successful query that answers null,
    // meaning no monitor at that point, passes.
    EXPECT_EQ(runtime.monitor_from_point(-100000, 5).value_or(Json(0)), nullptr);
    auto cursor = runtime.window_query("main", WindowQuery::CursorPosition);
    ASSERT_TRUE(cursor) << cursor.error();
    EXPECT_TRUE(cursor->contains("x") && cursor->contains("y"));
    EXPECT_EQ(runtime.webview_query("main", WebviewQuery::Size).value_or(nullptr),
              Json::parse(R"({"width":900,"height":600})"));
    EXPECT_FALSE(runtime.window_query("nope", WindowQuery::Title));
}

TEST_F(GtkRuntimeTest, RevealShowsTheItemThroughTheFileManagerOnTheBus) {
    namespace fs = std::filesystem;
    // The process id in the name keeps concurrent runs apart.
    const fs::path folder = fs::temp_directory_path() / ("reveal-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The non-ASCII name checks percent-encoding: ó is the UTF-8 bytes C3 B3, so the URI must
    // carry "relat%C3%B3rio.pdf".
    const fs::path item = folder / "relatório.pdf";
    std::ofstream(item) << "x";
    const auto record = (folder / "shown.txt").string();

    pid_t pid = 0;
    // The helper's path comes from the FAKE_FILE_MANAGER macro.
    std::string helper = FAKE_FILE_MANAGER;
    char* argv[] = {helper.data(), const_cast<char*>(record.c_str()), nullptr};
    // Passing environ gives the helper the same session bus address as this process.
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
    // Waits for the helper to own the bus name before revealing anything.
    ASSERT_TRUE(wait_until([&] { return fs::exists(record + ".ready"); }));

    auto& runtime = AppCore::of(handle())->runtime();
    ASSERT_TRUE(runtime.reveal_item(item.string()));
    // The record file exists only after ShowItems has been handled.
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
    std::ifstream in(record);
    std::string shown;
    std::getline(in, shown);
    EXPECT_EQ(shown, "file://" + folder.string() + "/relat%C3%B3rio.pdf");
    // A path that does not exist is refused.
    EXPECT_FALSE(runtime.reveal_item((folder / "missing.pdf").string()));

    kill(pid, SIGTERM);
    // Reaps the helper so it does not linger as a zombie.
    waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
}

} // namespace
