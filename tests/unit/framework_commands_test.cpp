// The framework's page commands on the mock runtime, called through the bridge with the
// compiled access table: application, events, paths, windows, web views, the opener, and the
// groups this build does not support.
#include "app/app_core.hpp"
#include "mock_runtime.hpp"

#include "framework/extensions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace framework;
namespace fs = std::filesystem;

namespace {

// Page address the helpers use for the main view. The tests expect calls from this origin to reach
// the whole command set, while calls from the ERP address on tab-1 get only what is granted to
// that host.
const std::string CHROME = "app://localhost/index.html";
const std::string ERP = "https://www.nuvra-erp.example/app/dashboard";

// Builds a mock app with the url_opener plugin, a window "main" and a child web view "tab-1", then
// fires ready. The tests expect both views to exist once the constructor returns. Each helper
// below posts a message the way a page's bridge script does and returns the parsed answer
// envelope.
struct Harness {
    // Held in an optional so it can be filled inside the constructor, once the builder has
    // produced the app.
    std::optional<mock::MockApp> app;

    // native_events lists event names, patterns such as "tab:*" included, that only native code
    // may emit. The handler takes the app's own commands and is optional.
    explicit Harness(std::vector<std::string> native_events = {}, CommandHandler handler = {}) {
        Builder builder;
        builder.plugin(extensions::url_opener());
        builder.native_events(std::move(native_events));
        // Only a non-empty handler is registered; a default-constructed one is left out of the
        // builder.
        if (handler)
            builder.invoke_handler(std::move(handler));
        builder.setup([](const AppHandle& app) -> Result<void> {
            WindowBuilder window;
            window.label = "main";
            window.title = "Nuvra - ERP";
            if (auto created = app.create_window(window); !created)
                return fail(created.error());
            WebviewBuilder tab;
            tab.label = "tab-1";
            tab.url = "https://www.nuvra-erp.example/";
            // Position {0, 87} and size {800, 500} are the values WebviewCommands later reads back
            // through webview:position and webview:size.
            return AppCore::of(app)->add_child_webview("main", tab, {0, 87}, {800, 500});
        });
        // run::inner() supplies the context whose identifier the application and path tests
        // compare against.
        auto built = mock::build_mock_app(builder, run::inner());
        EXPECT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        runtime().fire_ready();
    }
    mock::MockRuntime& runtime() { return *app->runtime; }

    // Posts {cmd, args, secret} as the named view would, from the given page url. The answer must
    // arrive through the responder during fire_ipc. If none arrives, the EXPECT records the
    // failure and "{}" is parsed instead, so any field read from the envelope is null.
    Json call(const std::string& label, const std::string& url, const std::string& command,
              Json args = Json::object()) {
        auto view = runtime().webview(label);
        EXPECT_TRUE(view);
        const auto& script = view->init_scripts.front();
        // 14 is the length of the text `var SECRET = "`. The secret is the 32 characters that
        // follow it in the view's first init script.
        const auto at = script.find("var SECRET = \"") + 14;
        Json body = {{"cmd", command}, {"args", args}, {"secret", script.substr(at, 32)}};
        std::optional<std::string> answer;
        // The callback writes through a reference to the local answer, so only an answer given
        // during this call is seen.
        runtime().fire_ipc(label, url, body.dump(), [&](std::string e) { answer = e; });
        EXPECT_TRUE(answer) << command;
        auto envelope = Json::parse(answer.value_or("{}"));
        return envelope;
    }
    // Calls from the main view at the CHROME address, expects ok to be true and returns the value
    // field.
    Json value(const std::string& command, Json args = Json::object()) {
        auto answer = call("main", CHROME, command, std::move(args));
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
        return answer["value"];
    }
    // Expects ok to be false. It returns the value when that is a string, and otherwise the whole
    // envelope, so a failure of another shape still shows up in the assertion.
    std::string error(const std::string& command, Json args = Json::object(),
                      const std::string& label = "main", const std::string& url = CHROME) {
        auto answer = call(label, url, command, std::move(args));
        EXPECT_EQ(answer["ok"], false) << command << ": " << answer.dump();
        return answer["value"].is_string() ? answer["value"].get<std::string>() : answer.dump();
    }
};

// Points an environment variable elsewhere for the life of the object.
class ScopedEnv {
  public:
    // The old value is saved only if the variable was set. The third argument 1 makes setenv
    // overwrite an existing value.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Restores the saved value. A variable that was unset before the object was built is unset
    // again afterwards.
    ~ScopedEnv() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name passed in must outlive the object. The tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// The application commands should report the version, name and identifier of the run context, a
// null bundle type and support for several windows. A listener id returned by register_listener
// should then be accepted by remove_listener.
TEST(FrameworkCommands, ApplicationGroupTellsWhatTheContextHolds) {
    Harness h;
    const auto context = run::inner();
    EXPECT_EQ(h.value("app:version"), "0.1.2");
    EXPECT_EQ(h.value("app:name"), "Nuvra - ERP");
    EXPECT_EQ(h.value("app:identifier"), context.identifier);
    EXPECT_EQ(h.value("app:framework_version"), "0.1.2");
    EXPECT_EQ(h.value("app:bundle_type"), nullptr);
    EXPECT_EQ(h.value("app:supports_multiple_windows"), true);
    // The id must be an unsigned integer, because it is sent back unchanged as eventId.
    auto id = h.value("app:register_listener", {{"event", "app:exit"}, {"handler", 3}});
    ASSERT_TRUE(id.is_number_unsigned());
    EXPECT_EQ(h.value("app:remove_listener", {{"eventId", id}}), nullptr);
}

// Every command in the image, menu and tray groups should get the same "not supported" text.
TEST(FrameworkCommands, UnsupportedGroupsAndResourcesSaySo) {
    Harness h;
    for (const char* command : {"image:new", "menu:popup", "tray:new", "tray:set_tooltip"})
        EXPECT_EQ(h.error(command),
                  std::string("Command ") + command + " is not supported by this build");
    // The same answer reaches a tab page on the ERP host, to which these groups are granted.
    EXPECT_EQ(h.error("menu:new", Json::object(), "tab-1", ERP),
              "Command menu:new is not supported by this build");
    // This harness never creates a resource, so id 4 names nothing and close reports it as
    // invalid.
    EXPECT_EQ(h.error("resources:close", {{"rid", 4}}), "resource id 4 is invalid");
}

// Both views listen for "ping", but emit_to names only tab-1. Only tab-1 should run a script, and
// that script should carry the payload. An emit_to without a target should fail with an error that
// names `target`.
TEST(FrameworkCommands, EmitToReachesOnlyTheTarget) {
    Harness h;
    ASSERT_EQ(h.call("main", CHROME, "event:listen", {{"event", "ping"}, {"handler", 1}})["ok"],
              true);
    ASSERT_EQ(h.call("tab-1", ERP, "event:listen", {{"event", "ping"}, {"handler", 2}})["ok"],
              true);
    EXPECT_EQ(h.value("event:emit_to",
                      {{"target", {{"label", "tab-1"}}}, {"event", "ping"}, {"payload", 5}}),
              nullptr);
    // evaluated records the scripts run in a view. The main view's list must stay empty even
    // though main listens for the same event.
    EXPECT_TRUE(h.runtime().webview("main")->evaluated.empty());
    ASSERT_EQ(h.runtime().webview("tab-1")->evaluated.size(), 1u);
    EXPECT_NE(h.runtime().webview("tab-1")->evaluated[0].find("\"payload\":5"), std::string::npos);
    EXPECT_NE(h.error("event:emit_to", {{"event", "ping"}}).find("`target`"), std::string::npos);
}

// The application's own events come from native code: no page emits one, to anyone.
TEST(FrameworkCommands, PagesMayNotEmitTheApplicationsOwnEvents) {
    // The patterns reserve every event name under "tab:" and "update:" for native code.
    Harness h({"tab:*", "update:*"});
    ASSERT_EQ(
        h.call("main", CHROME, "event:listen", {{"event", "tab:updated"}, {"handler", 1}})["ok"],
        true);
    // For each reserved name, both emit and emit_to from the remote tab page should be refused
    // with the same text.
    for (const char* event : {"tab:updated", "tab:created", "update:available"}) {
        const auto refusal = std::string("Event ") + event +
                             " is sent by the application only: pages may not emit it";
        EXPECT_EQ(h.error("event:emit", {{"event", event}, {"payload", "falso"}}, "tab-1", ERP),
                  refusal);
        EXPECT_EQ(h.error("event:emit_to", {{"target", "main"}, {"event", event}}, "tab-1", ERP),
                  refusal);
    }
    // Main listens for tab:updated, yet nothing reached it. This shows the refusals happen before
    // any dispatch.
    EXPECT_TRUE(h.runtime().webview("main")->evaluated.empty());
    // A page's own names still go out, and native code still sends the application's.
    EXPECT_EQ(h.call("tab-1", ERP, "event:emit", {{"event", "erp:ping"}})["ok"], true);
    // The same event emitted through AppCore on the native side does reach main's listener, as
    // exactly one script.
    ASSERT_TRUE(AppCore::of(h.app->handle())->emit("tab:updated", Json("real")));
    EXPECT_EQ(h.runtime().webview("main")->evaluated.size(), 1u);
}

// Fills tab-1 up to MAX_LISTENERS_PER_VIEW. The next listen should be refused, while main can
// still add listeners of its own. Removing one of tab-1's listeners should free a slot again.
TEST(FrameworkCommands, AViewHoldsAtMostItsLimitOfListeners) {
    Harness h;
    Json last;
    for (std::size_t i = 0; i < MAX_LISTENERS_PER_VIEW; ++i) {
        last = h.call("tab-1", ERP, "event:listen", {{"event", "erp:many"}, {"handler", 1}});
        ASSERT_EQ(last["ok"], true) << i;
    }
    EXPECT_EQ(h.error("event:listen", {{"event", "erp:many"}, {"handler", 1}}, "tab-1", ERP),
              too_many_listeners_text());
    // Another view's listeners are its own.
    EXPECT_EQ(h.call("main", CHROME, "event:listen", {{"event", "x"}, {"handler", 1}})["ok"], true);
    // last holds the answer to the final successful listen, so its value is that listener's id.
    ASSERT_EQ(h.call("tab-1", ERP, "event:unlisten", {{"eventId", last["value"]}})["ok"], true);
    EXPECT_EQ(h.call("tab-1", ERP, "event:listen", {{"event", "erp:many"}, {"handler", 1}})["ok"],
              true);
}

// Calls the application has not answered yet count against their view; past the limit a call
// is answered at once, and an answer makes room again.
TEST(FrameworkCommands, AViewHoldsAtMostItsLimitOfCallsWaitingForAnAnswer) {
    // The handler claims only "wait" and keeps each responder without answering, so those calls
    // stay pending. The vector is shared so the test can resolve the responders later.
    auto waiting = std::make_shared<std::vector<Responder>>();
    Harness h({}, [waiting](const AppHandle&, Invoke& invoke) {
        if (invoke.command != "wait")
            return false;
        waiting->push_back(invoke.responder);
        return true;
    });
    auto view = h.runtime().webview("main");
    const auto& script = view->init_scripts.front();
    // The same extraction as Harness::call: the 32 characters after the 14-character `var SECRET =
    // "`.
    const auto secret = script.substr(script.find("var SECRET = \"") + 14, 32);
    const std::string body =
        Json{{"cmd", "wait"}, {"args", Json::object()}, {"secret", secret}}.dump();
    // One slot per call, one more than the limit. The vector is sized before the loop and never
    // grows, so the references captured by the callbacks stay valid.
    std::vector<std::optional<std::string>> answers(MAX_PENDING_CALLS_PER_VIEW + 1);
    for (auto& answer : answers)
        h.runtime().fire_ipc("main", CHROME, body, [&answer](std::string e) { answer = e; });
    // Exactly the limit reached the handler. The extra call never reached it and was answered at
    // once with the limit text.
    ASSERT_EQ(waiting->size(), MAX_PENDING_CALLS_PER_VIEW);
    ASSERT_TRUE(answers.back());
    EXPECT_EQ(Json::parse(*answers.back())["value"], too_many_pending_calls_text());
    // Another view is not held up by this one.
    EXPECT_EQ(h.call("tab-1", ERP, "event:listen", {{"event", "e"}, {"handler", 1}})["ok"], true);
    // Resolving the first held responder answers the first call and frees a slot for the main
    // view.
    waiting->front().resolve(1);
    EXPECT_TRUE(answers.front());
    std::optional<std::string> again;
    // With a slot free, this call reaches the handler and stays pending. waiting grows to limit +
    // 1 because the test never removes responders from the vector.
    h.runtime().fire_ipc("main", CHROME, body, [&again](std::string e) { again = e; });
    EXPECT_FALSE(again) << "waits for its answer like the others";
    EXPECT_EQ(waiting->size(), MAX_PENDING_CALLS_PER_VIEW + 1);
}

// mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. HOME and
// XDG_CONFIG_HOME point into the temporary root. The relative XDG_DATA_HOME should be ignored, so
// data falls back to HOME/.local/share.
TEST(FrameworkCommands, PathsFollowTheBaseAndUserDirectories) {
    char pattern[] = "/tmp/paths-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path root = pattern;
    ScopedEnv home("HOME", root.string());
    ScopedEnv config("XDG_CONFIG_HOME", (root / "cfg").string());
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/run/user/1000");
    fs::create_directories(root / "cfg");
    // $HOME in the download entry should expand to the temporary root, giving root/Baixados. The
    // absolute music path is used as written for "audio". Desktop and documents have no entry and
    // should resolve to root/Desktop and to root itself.
    std::ofstream(root / "cfg/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n"
           "XDG_MUSIC_DIR=\"/srv/musica\"\n";
    // The app_* directories are expected to be the base directory followed by this identifier.
    const auto app = run::inner().identifier;

    Harness h;
    // A null path asks for the directory alone. A string path is appended below the directory.
    struct Case {
        const char* directory;
        Json path;
        std::string expected;
    } cases[] = {
        {"home", nullptr, root.string()},
        {"config", nullptr, (root / "cfg").string()},
        {"data", nullptr, (root / ".local/share").string()},
        {"app_data", "db/x.sqlite", (root / ".local/share" / app / "db/x.sqlite").string()},
        {"app_config", nullptr, (root / "cfg" / app).string()},
        {"app_cache", nullptr, (root / ".cache" / app).string()},
        {"download", nullptr, (root / "Baixados").string()},
        {"audio", nullptr, "/srv/musica"},
        {"desktop", nullptr, (root / "Desktop").string()},
        {"document", nullptr, root.string()},
        {"runtime", nullptr, "/run/user/1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.value("path:resolve_directory", {{"directory", c.directory}, {"path", c.path}}),
                  c.expected)
            << c.directory;
    EXPECT_EQ(h.error("path:resolve_directory", {{"directory", "nowhere"}}),
              "unknown base directory `nowhere`");
    // A sub-path must be relative: an absolute one such as /etc is refused.
    EXPECT_NE(h.error("path:resolve_directory", {{"directory", "home"}, {"path", "/etc"}})
                  .find("must be relative"),
              std::string::npos);
    // The temporary tree is removed here. The ScopedEnv objects restore the environment only when
    // the test ends.
    fs::remove_all(root);

    // "../c" climbs out of b and the trailing slash is dropped: /a/b, then ../c, then d/ gives
    // /a/c/d.
    EXPECT_EQ(h.value("path:join", {{"paths", {"/a/b", "../c", "d/"}}}), "/a/c/d");
    // The last absolute segment "/a" restarts the path, and b/../c then reduces to c, giving /a/c.
    EXPECT_EQ(h.value("path:resolve", {{"paths", {"/x/y", "/a", "b/../c"}}}), "/a/c");
    // The doubled slash and "." are dropped and c/.. cancels out, leaving a/b. An empty path
    // normalizes to ".".
    EXPECT_EQ(h.value("path:normalize", {{"path", "a//b/./c/.."}}), "a/b");
    EXPECT_EQ(h.value("path:normalize", {{"path", ""}}), ".");
    EXPECT_EQ(h.value("path:dirname", {{"path", "/a/b/c.txt"}}), "/a/b");
    EXPECT_EQ(h.value("path:dirname", {{"path", "c.txt"}}), ".");
    // Only the last suffix is returned, without its dot: "gz". A name with no dot is an error.
    EXPECT_EQ(h.value("path:extname", {{"path", "/a/b/c.tar.gz"}}), "gz");
    EXPECT_EQ(h.error("path:extname", {{"path", "/a/b/README"}}),
              "path `/a/b/README` has no extension");
    // The ext argument is stripped from the base name only when it is given.
    EXPECT_EQ(h.value("path:basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}), "c");
    EXPECT_EQ(h.value("path:basename", {{"path", "/a/b/c.txt"}}), "c.txt");
    EXPECT_EQ(h.value("path:is_absolute", {{"path", "/a"}}), true);
    EXPECT_EQ(h.value("path:is_absolute", {{"path", "a"}}), false);
}

// The single mock monitor contains (10, 10) but not (-10, 10), which gives null. minimize should
// show up in is_minimized. activity_name and scene_identifier have no meaning on Linux and are
// refused.
TEST(FrameworkCommands, WindowQueriesAndControls) {
    Harness h;
    EXPECT_EQ(h.value("window:list"), Json::array({"main"}));
    EXPECT_EQ(h.value("window:title"), "Nuvra - ERP");
    EXPECT_EQ(h.value("window:is_visible"), true);
    EXPECT_EQ(h.value("window:is_decorated"), true);
    EXPECT_EQ(h.value("window:theme"), "light");
    EXPECT_EQ(h.value("window:available_monitors").size(), 1u);
    EXPECT_EQ(h.value("window:monitor_from_point", {{"x", 10}, {"y", 10}})["name"], "mock");
    EXPECT_EQ(h.value("window:monitor_from_point", {{"x", -10}, {"y", 10}}), nullptr);
    EXPECT_EQ(h.value("window:minimize"), nullptr);
    EXPECT_EQ(h.value("window:is_minimized"), true);
    EXPECT_EQ(h.error("window:activity_name"),
              "Command window:activity_name has no meaning on Linux: windows have no activity");
    EXPECT_EQ(h.error("window:scene_identifier"),
              "Command window:scene_identifier has no meaning on Linux: windows have no scene");
    // From the main page, a label that names no window fails.
    EXPECT_EQ(h.error("window:title", {{"label", "other"}}), "window not found");
    // A remote page reaches its own window whatever label it names.
    EXPECT_EQ(h.call("tab-1", ERP, "window:title", {{"label", "other"}})["value"], "Nuvra - ERP");
}

// webview:list should report both views under window main. From tab-1, position {0, 87} and size
// 800x500 match the placement given to tab-1 in the harness, even when the call names "main".
TEST(FrameworkCommands, WebviewCommands) {
    Harness h;
    EXPECT_EQ(h.value("webview:list"), Json::parse(R"([{"label":"main","windowLabel":"main"},
                              {"label":"tab-1","windowLabel":"main"}])"));
    EXPECT_EQ(h.call("tab-1", ERP, "webview:position")["value"], Json::parse(R"({"x":0,"y":87})"));
    EXPECT_EQ(h.call("tab-1", ERP, "webview:size", {{"label", "main"}})["value"],
              Json::parse(R"({"width":800,"height":500})"));
    // The call log is cleared so that only the devtools toggle, aimed at tab-1, is recorded.
    h.runtime().clear_calls();
    EXPECT_EQ(h.call("tab-1", ERP, "webview:internal_toggle_devtools")["ok"], true);
    EXPECT_EQ(h.runtime().calls(), std::vector<std::string>{"webview_toggle_devtools tab-1"});
}

// The https, http, mailto and tel addresses should open. The file, javascript and ftp addresses
// should be refused with the exact text. From the remote tab page the command should be refused by
// the access check instead. The recorded calls should be exactly the allowed opens and the reveal,
// in order.
TEST(FrameworkCommands, OpenerKeepsToTheAllowList) {
    Harness h;
    h.runtime().clear_calls();
    for (const char* url : {"https://www.example.com/a", "http://x.example/", "mailto:a@b.example",
                            "tel:+5511999999999"})
        EXPECT_EQ(h.value("opener:open_url", {{"url", url}}), nullptr) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.example/"})
        EXPECT_EQ(h.error("opener:open_url", {{"url", url}}),
                  std::string("Not allowed to open url ") + url);
    EXPECT_EQ(h.value("opener:reveal_item_in_dir", {{"path", "/tmp/report.pdf"}}), nullptr);
    EXPECT_EQ(h.error("opener:open_url", {{"url", "https://x.example/"}}, "tab-1", ERP),
              "Command opener:open_url not allowed by ACL");
    std::vector<std::string> expected = {
        "open_url https://www.example.com/a", "open_url http://x.example/",
        "open_url mailto:a@b.example", "open_url tel:+5511999999999",
        "reveal_item /tmp/report.pdf"};
    EXPECT_EQ(h.runtime().calls(), expected);
}

} // namespace
