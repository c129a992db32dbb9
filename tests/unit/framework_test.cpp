// The framework core on the mock runtime: bridge, access check, events, state, exit policy.
#include "app/app_core.hpp"
#include "app/window_size.hpp"
#include "mock_runtime.hpp"

#include "framework/support/utf8.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace framework;
using framework::mock::MockRuntime;

namespace {

// Builds a mock app whose own command handler records each command name and answers echo_args and
// needs_index. setup creates window "main". After ready, a run handler records each run event and
// prevents exits when prevent_exits is set.
struct Harness {
    std::optional<mock::MockApp> app;
    // Every command name the handler saw, including those it declined. An empty list means no call
    // got past the bridge checks.
    std::vector<std::string> own_commands;
    // The kind and exit code of each run event, in the order they arrived.
    std::vector<std::pair<RunEvent::Kind, std::optional<int>>> run_events;
    bool prevent_exits = false;

    // When the context has no identifier, the authority is local_only.
    explicit Harness(Context context = {}) {
        if (context.identifier.empty())
            context.authority = Authority::local_only();
        Builder builder;
        // The lambdas capture this, so a Harness must stay where it was built.
        builder.invoke_handler([this](const AppHandle&, Invoke& invoke) {
            own_commands.push_back(invoke.command);
            if (invoke.command == "echo_args") {
                invoke.responder.resolve(invoke.args);
                return true;
            }
            if (invoke.command == "needs_index") {
                // When u64_arg fails, its error text becomes the rejection. The Bridge test checks
                // those texts exactly.
                auto index = invoke.u64_arg("newIndex");
                if (!index)
                    invoke.responder.reject(index.error());
                else
                    invoke.responder.resolve(*index);
                return true;
            }
            // Returning false leaves the command unclaimed, and the bridge then answers "not
            // found".
            return false;
        });
        builder.setup([](const AppHandle& app) -> Result<void> {
            WindowBuilder window;
            window.label = "main";
            window.title = "t";
            auto created = app.create_window(window);
            if (!created)
                return fail(created.error());
            return {};
        });
        auto built = mock::build_mock_app(builder, std::move(context));
        EXPECT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        runtime()->fire_ready();
        framework::AppCore::of(app->handle())
            ->set_run_handler([this](const AppHandle&, const RunEvent& e) {
                run_events.emplace_back(e.kind, e.exit_code);
                if (prevent_exits) // no effect on anything but an exit request
                    e.prevent_exit();
            });
    }
    MockRuntime* runtime() { return app->runtime; }
    AppHandle handle() { return app->handle(); }

    // The secret is what the bridge script carries for this view.
    std::string secret(const std::string& label) {
        auto view = runtime()->webview(label);
        const auto& script = view->init_scripts.front();
        // 14 is the length of `var SECRET = "`. The 32 characters after it are the view's secret.
        auto at = script.find("var SECRET = \"") + 14;
        return script.substr(at, 32);
    }

    // A call as the bridge script of a web view sends it.
    Json call(const std::string& label, const std::string& url, const Json& body_without_secret,
              bool with_secret = true) {
        // No secret is added when with_secret is false or the view does not exist. The Bridge
        // tests rely on this to post unauthenticated calls.
        Json body = body_without_secret;
        if (with_secret && runtime()->webview(label))
            body["secret"] = secret(label);
        return call_text(label, url, body.dump());
    }

    // A message text exactly as a page posts it.
    Json call_text(const std::string& label, const std::string& url, const std::string& body) {
        // The answer is seen only if the responder is called during fire_ipc.
        std::optional<std::string> answer;
        runtime()->fire_ipc(label, url, body, [&](std::string envelope) { answer = envelope; });
        EXPECT_TRUE(answer.has_value());
        return Json::parse(answer.value_or("{}"));
    }
};

// Command names are matched exactly, so "Echo_args" is not found. An unknown name with a framework
// prefix gets the same text. needs_index accepts 3.0 as 3, but rejects a missing key, a negative
// number, a fraction and a string, each with its own text.
TEST(Bridge, KeepsTheRejectionCasesApart) {
    Harness h;
    const std::string chrome = "app://localhost/index.html";
    struct Case {
        const char* name;
        Json body;
        bool ok;
        Json value;
    } cases[] = {
        {"own command answers",
         {{"cmd", "echo_args"}, {"args", {{"b", 1}, {"a", 2}}}},
         true,
         Json{{"b", 1}, {"a", 2}}},
        {"unknown own command",
         {{"cmd", "Echo_args"}, {"args", Json::object()}},
         false,
         "Command Echo_args not found"},
        {"unknown framework command",
         {{"cmd", "window:fly"}, {"args", Json::object()}},
         false,
         "Command window:fly not found"},
        {"missing argument",
         {{"cmd", "needs_index"}, {"args", Json::object()}},
         false,
         "invalid args `newIndex` for command `needs_index`: command needs_index missing required "
         "key newIndex"},
        {"negative argument",
         {{"cmd", "needs_index"}, {"args", {{"newIndex", -1}}}},
         false,
         "invalid args `newIndex` for command `needs_index`: invalid value: expected a "
         "non-negative integer"},
        {"fractional argument",
         {{"cmd", "needs_index"}, {"args", {{"newIndex", 1.5}}}},
         false,
         "invalid args `newIndex` for command `needs_index`: invalid value: expected a "
         "non-negative integer"},
        {"string argument",
         {{"cmd", "needs_index"}, {"args", {{"newIndex", "2"}}}},
         false,
         "invalid args `newIndex` for command `needs_index`: invalid type: expected an unsigned "
         "integer"},
        {"whole float argument", {{"cmd", "needs_index"}, {"args", {{"newIndex", 3.0}}}}, true, 3},
    };
    for (const auto& c : cases) {
        auto answer = h.call("main", chrome, c.body);
        EXPECT_EQ(answer["ok"], c.ok) << c.name;
        EXPECT_EQ(answer["value"], c.value) << c.name;
    }
}

// A missing secret and a remote origin are both refused by the access check. An unknown view fails
// as well. own_commands staying empty shows that none of these calls reached the handler.
TEST(Bridge, RefusesCallsWithoutTheViewSecretOrFromRemotePages) {
    Harness h;
    auto no_secret = h.call("main", "app://localhost/index.html", {{"cmd", "echo_args"}}, false);
    EXPECT_EQ(no_secret["value"], "Command echo_args not allowed by ACL");
    auto remote = h.call("main", "https://www.example.com/", {{"cmd", "echo_args"}});
    EXPECT_EQ(remote["value"], "Command echo_args not allowed by ACL");
    auto unknown_view = h.call("ghost", "app://localhost/", {{"cmd", "echo_args"}}, false);
    EXPECT_FALSE(unknown_view["ok"]);
    EXPECT_TRUE(h.own_commands.empty());
}

// The size and depth limits are applied to the raw text before parsing, and a refused message
// leaves the bridge still answering.
TEST(Bridge, RefusesMessagesTooDeepOrTooLargeBeforeParsing) {
    Harness h;
    const std::string chrome = "app://localhost/index.html";
    const std::string head = R"({"secret":")" + h.secret("main") + R"(","cmd":"echo_args",)";
    // nested(3) gives "[[[]]]", three levels of empty arrays.
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string refusal;
    } cases[] = {
        // The envelope and "args" are two levels of their own.
        {"at the limit", head + R"("args":{"a":)" + nested(MAX_IPC_NESTING - 2) + "}}", true, ""},
        {"one level deeper", head + R"("args":{"a":)" + nested(MAX_IPC_NESTING - 1) + "}}", false,
         "IPC message nested too deeply"},
        {"a million levels", head + R"("args":{"a":)" + nested(1'000'000) + "}}", false,
         "IPC message nested too deeply"},
        {"brackets inside strings",
         head + R"("args":{"a":")" + std::string(100'000, '[') + R"(\"{"}})", true, ""},
        {"larger than the limit",
         head + R"("args":{"a":")" + std::string(MAX_IPC_MESSAGE_BYTES, 'x') + R"("}})", false,
         "IPC message too large"},
    };
    for (const auto& c : cases) {
        auto answer = h.call_text("main", chrome, c.body);
        EXPECT_EQ(answer["ok"], c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(answer["value"], c.refusal) << c.name;
        }
    }
    // Still answering after the refusals.
    auto after = h.call("main", chrome, {{"cmd", "echo_args"}, {"args", {{"x", 1}}}});
    EXPECT_EQ(after["value"], Json({{"x", 1}}));
}

// The name is 1,000,004 bytes long. The refusal keeps only its first 256 bytes, "tab_" plus 252
// a's, followed by "…" and the suffix, which stays under 300 bytes. Each of the three refusal
// paths does the same.
TEST(Bridge, ARefusalEchoesOnlyTheStartOfAHugeCommandName) {
    Harness h;
    const std::string name = "tab_" + std::string(1'000'000, 'a');
    struct Case {
        const char* name;
        std::string url;
        bool with_secret;
        std::string suffix;
    } cases[] = {
        {"access check", "https://www.example.com/", true, " not allowed by ACL"},
        {"missing secret", "app://localhost/", false, " not allowed by ACL"},
        {"not found", "app://localhost/", true, " not found"},
    };
    for (const auto& c : cases) {
        auto answer = h.call("main", c.url, {{"cmd", name}}, c.with_secret);
        auto text = answer["value"].get<std::string>();
        EXPECT_LT(text.size(), 300u) << c.name;
        EXPECT_EQ(text, "Command " + name.substr(0, 256) + "…" + c.suffix) << c.name;
    }
    // A name cut inside a multi-byte character keeps the character whole or leaves it out.
    auto accented = std::string(255, 'a') + "ção";
    auto answer = h.call("main", "https://www.example.com/", {{"cmd", accented}});
    EXPECT_EQ(answer["value"], "Command " + std::string(255, 'a') + "…" + " not allowed by ACL");
}

// The page listens with handler 7 and a native listener is added as well. tab:created should give
// one dispatch script in main, carrying the listener id and the payload, and one native call.
// After unlisten, a further emit adds no script.
TEST(Events, ReachPageListenersAndNativeListenersInOrder) {
    Harness h;
    auto listen =
        h.call("main", "app://localhost/",
               {{"cmd", "event:listen"}, {"args", {{"event", "tab:created"}, {"handler", 7}}}});
    ASSERT_TRUE(listen["ok"]);
    std::vector<Json> native;
    h.handle().listen("tab:created", [&](const Json& p) { native.push_back(p); });

    ASSERT_TRUE(h.handle().emit("tab:created", Json{{"id", "x"}, {"active", true}}));
    ASSERT_TRUE(h.handle().emit("tab:closed", "x")); // nobody listens in the page
    auto evaluated = h.runtime()->webview("main")->evaluated;
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0],
              "window.__ipc__ && window.__ipc__.dispatch(7, {\"event\":\"tab:created\",\"id\":" +
                  listen["value"].dump() + ",\"payload\":{\"id\":\"x\",\"active\":true}})");
    EXPECT_EQ(native.size(), 1u);

    auto unlisten = h.call("main", "app://localhost/",
                           {{"cmd", "event:unlisten"},
                            {"args", {{"event", "tab:created"}, {"eventId", listen["value"]}}}});
    ASSERT_TRUE(unlisten["ok"]);
    ASSERT_TRUE(h.handle().emit("tab:created", Json::object()));
    EXPECT_EQ(h.runtime()->webview("main")->evaluated.size(), 1u);
}

// An emit from another thread runs no script straight away. drain should process exactly one
// queued task, and that task runs the dispatch.
TEST(Events, FromAnotherThreadArePostedToTheUiThread) {
    Harness h;
    h.call("main", "app://localhost/",
           {{"cmd", "event:listen"}, {"args", {{"event", "e"}, {"handler", 1}}}});
    std::thread([&] { (void)h.handle().emit("e", 1); }).join();
    EXPECT_TRUE(h.runtime()->webview("main")->evaluated.empty());
    EXPECT_EQ(h.runtime()->drain(), 1);
    EXPECT_EQ(h.runtime()->webview("main")->evaluated.size(), 1u);
}

// try_state is null until a Counter is managed. A second manage of the same type returns false and
// the first value is kept.
TEST(ManagedState, FailsBeforeRegistrationAndRegistersOnce) {
    Harness h;
    struct Counter {
        int value;
    };
    EXPECT_EQ(h.handle().try_state<Counter>(), nullptr);
    EXPECT_TRUE(h.handle().manage(Counter{1}));
    EXPECT_FALSE(h.handle().manage(Counter{2}));
    EXPECT_EQ(h.handle().try_state<Counter>()->value, 1);
}

// With exits prevented, neither code 0 nor the largest int quits. request_restart quits with 0
// anyway. Three run events should be recorded, and the first should carry code 0.
TEST(ExitRequests, ArePreventableButRestartsAreNot) {
    Harness h;
    h.prevent_exits = true;
    h.handle().exit(0);
    EXPECT_FALSE(h.runtime()->quit_code());
    // The largest exit code is an exit code like any other.
    h.handle().exit(0x7fffffff);
    EXPECT_FALSE(h.runtime()->quit_code());
    EXPECT_FALSE(framework::AppCore::of(h.handle())->restart_requested());
    framework::AppCore::of(h.handle())->request_restart();
    EXPECT_EQ(h.runtime()->quit_code(), 0);
    EXPECT_TRUE(framework::AppCore::of(h.handle())->restart_requested());
    ASSERT_EQ(h.run_events.size(), 3u);
    EXPECT_EQ(h.run_events[0].second, 0);
}

// A close request that is not prevented returns false. The window and its web view are then gone,
// a single ExitRequested is recorded, and the app quits with code 0.
TEST(ExitRequests, TheLastWindowClosingAsksToExit) {
    Harness h;
    EXPECT_FALSE(h.runtime()->fire_close_requested("main"));
    EXPECT_FALSE(h.handle().get_window("main"));
    EXPECT_FALSE(h.handle().get_webview("main"));
    ASSERT_EQ(h.run_events.size(), 1u);
    EXPECT_EQ(h.run_events[0].first, RunEvent::Kind::ExitRequested);
    EXPECT_EQ(h.runtime()->quit_code(), 0);
}

// A window handler that calls prevent_close on CloseRequested makes the request return true, and
// the window is kept.
TEST(Windows, ClosePreventedByAHandlerKeepsTheWindow) {
    Harness h;
    h.handle().get_window("main")->on_window_event([](const Window&, const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::CloseRequested)
            e.prevent_close();
    });
    EXPECT_TRUE(h.runtime()->fire_close_requested("main"));
    EXPECT_TRUE(h.handle().get_window("main"));
}

// Requests made on another thread are queued. Nothing is recorded until drain, which runs them in
// the order they were made.
TEST(Windows, RequestsFromOtherThreadsArePostedInOrder) {
    Harness h;
    h.runtime()->clear_calls();
    std::thread([&] {
        auto window = h.handle().get_window("main");
        EXPECT_TRUE(window->show());
        EXPECT_TRUE(window->unminimize());
        EXPECT_TRUE(window->set_focus());
    }).join();
    EXPECT_TRUE(h.runtime()->calls().empty());
    h.runtime()->drain();
    EXPECT_EQ(h.runtime()->calls(), (std::vector<std::string>{"window_request main Show",
                                                              "window_request main Unminimize",
                                                              "window_request main Focus"}));
}

// A second "tab-1" is refused, and so is "main", because that label is already taken by the main
// web view. Each view gets its own secret, so the two bridge scripts differ. After close, the
// label no longer resolves.
TEST(Webviews, ChildLabelsAreUniqueAndCarryThePageScripts) {
    Harness h;
    auto window = h.handle().get_window("main");
    WebviewBuilder child{"tab-1", "https://example.com/", true, {}};
    ASSERT_TRUE(window->add_child(child, {0, 87}, {100, 100}));
    EXPECT_FALSE(window->add_child(child, {0, 87}, {100, 100}));
    EXPECT_FALSE(window->add_child(WebviewBuilder{"main", "https://example.com/", true, {}}, {0, 0},
                                   {1, 1}));
    auto view = h.runtime()->webview("tab-1");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->init_scripts.size(), 2u); // bridge and drag region; no extensions here
    EXPECT_NE(view->init_scripts[0], h.runtime()->webview("main")->init_scripts[0])
        << "each view has its own secret";
    ASSERT_TRUE(h.handle().get_webview("tab-1")->close());
    EXPECT_FALSE(h.handle().get_webview("tab-1"));
}

// Sizes are rounded to whole pixels, halves up (1024.5 gives 1025, 700.4 gives 700), and capped by
// the screen. NaN and anything below 1 become 1, and infinities go to the cap or to 1. With no
// screen, or a screen dimension of 0 or NaN, that dimension is capped at MAX_WINDOW_EXTENT
// instead.
TEST(Windows, InnerSizesAreWholePixelsAScreenCanShow) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Inf = std::numeric_limits<double>::infinity();
    const std::optional<LogicalSize> screen = LogicalSize{1920, 1200};
    struct Case {
        LogicalSize requested;
        std::optional<LogicalSize> screen;
        int width;
        int height;
    } cases[] = {
        {{1280, 800}, screen, 1280, 800},
        {{1024.5, 700.4}, screen, 1025, 700},
        {{1e10, 5000}, screen, 1920, 1200},
        {{Inf, -Inf}, screen, 1920, 1},
        {{NaN, 0}, screen, 1, 1},
        {{-5, 0.4}, screen, 1, 1},
        {{1e10, 1e300}, std::nullopt, MAX_WINDOW_EXTENT, MAX_WINDOW_EXTENT},
        {{1e10, 640}, LogicalSize{0, NaN}, MAX_WINDOW_EXTENT, 640},
    };
    for (const Case& c : cases) {
        WholeSize size = whole_inner_size(c.requested, c.screen);
        EXPECT_EQ(size.width, c.width) << c.requested.width;
        EXPECT_EQ(size.height, c.height) << c.requested.height;
    }
}

// Leading space and U+3000 are trimmed, and so are the trailing U+2029 and tab, while the inner
// space stays. \xC2\x85 is U+0085, which counts as white space.
TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(framework::trim_white_space(" \u3000a b\u2029\t"), "a b");
    EXPECT_EQ(framework::trim_white_space("\xC2"), "\xC2"); // truncated sequence stays
    EXPECT_EQ(framework::trim_white_space("\x85"), "\x85"); // a lone continuation byte
    EXPECT_EQ(framework::trim_white_space(" \xC2\x85 "), "");
    EXPECT_EQ(framework::trim_white_space("\xC0\xA0."), "\xC0\xA0."); // overlong space is text
}

// Well-formed input gives the first code point and its byte length, and anything else gives
// nullopt.
TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        std::string_view bytes;
        std::optional<char32_t> code_point;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9x", 0xE9, 2},
        {"\xE2\x80\xA8", 0x2028, 3},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\x80", std::nullopt, 0},         // overlong
        {"\xED\xA0\x80", std::nullopt, 0},     // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 0}, // above U+10FFFF
        {"\xE2\x80", std::nullopt, 0},         // truncated
        {"\x80", std::nullopt, 0},             // stray continuation
        {"\xC3(", std::nullopt, 0},            // missing continuation
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto sequence = framework::decode_utf8_sequence(c.bytes);
        ASSERT_EQ(sequence.has_value(), c.code_point.has_value())
            << testing::PrintToString(c.bytes);
        if (sequence) {
            EXPECT_EQ(sequence->code_point, *c.code_point);
            EXPECT_EQ(sequence->length, c.length);
        }
        // The empty string decodes to nothing, yet it counts as valid UTF-8.
        EXPECT_EQ(framework::is_valid_utf8(c.bytes), c.code_point.has_value() || c.bytes.empty());
    }
}

// Patterns must match the whole label and are case-sensitive. A * may match nothing, and several
// stars may appear in one pattern.
TEST(Glob, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"main", "main", true},    {"main", "main2", false},
                 {"tab-*", "tab-", true},   {"tab-*", "tab-123", true},
                 {"tab-*", "Tab-1", false}, {"tab-*", "xtab-1", false},
                 {"*", "", true},           {"a*b*c", "aXbYc", true},
                 {"a*b*c", "aXbY", false}};
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

} // namespace
