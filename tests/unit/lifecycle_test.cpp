// Start-up, setup and the lifecycle handlers on the mock runtime.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include "app/restart.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <thread>

namespace {

using framework::Json;
using shell_test::TempConfigHome;
using testing::ElementsAre;

// The home URL from the built-in defaults, which the first tab opens at when the configuration
// does not set one; reading it from the defaults keeps these tests in step with them.
const std::string HOME = config::AppConfig::defaults().app.home_url;

// Always writes all four section headers in this order, each followed by the lines the caller
// passes, so an empty argument leaves a section with its header alone; "[app]" comes first, so the
// app argument lands there even though it is the last parameter.
std::string config_text(const std::string& extra_window = "", const std::string& behavior = "",
                        const std::string& chrome = "", const std::string& app = "") {
    return "[app]\n" + app + "\n[window]\n" + extra_window + "\n[behavior]\n" + behavior +
           "\n[chrome]\n" + chrome + "\n";
}

// The shell as `run` wires it, on the mock runtime, with its configuration in a temporary
// folder.
class Lifecycle : public testing::Test {
  protected:
    // With a text, the configuration file is written before building; without one there is no
    // file, so setup starts from the built-in defaults and writes them out, as the first test
    // checks. The run handler is set on the core after the build, and the event log is attached
    // before fire_ready, so it records what setup emits, such as the first tab's creation.
    void start(const std::optional<std::string>& toml = std::nullopt) {
        if (toml)
            home.write_config(*toml);
        framework::Builder builder;
        builder.setup(nuvra_shell_lib::setup_app)
            .on_window_event(nuvra_shell_lib::handle_main_window_event)
            .invoke_handler(commands::dispatch_command);
        auto built = framework::mock::build_mock_app(builder, shell_test::test_context());
        // An ASSERT in a void helper returns from the helper only; the test that called start goes
        // on, so the tests guard their own later steps.
        ASSERT_TRUE(built) << built.error();
        // Kept in an optional so the fixture can exist before start picks a configuration; every
        // accessor below dereferences it and needs start to have run first.
        mock.emplace(std::move(*built));
        framework::AppCore::of(app())->set_run_handler(nuvra_shell_lib::handle_run_event);
        log = std::make_unique<shell_test::EventLog>(app());
        runtime().fire_ready();
    }

    framework::AppHandle app() const { return mock->handle(); }
    framework::mock::MockRuntime& runtime() const { return *mock->runtime; }
    // The state that setup registers; tests that depend on it assert that it is non-null before
    // reading it.
    std::shared_ptr<app_state::AppState> state() const {
        return app().try_state<app_state::AppState>();
    }
    // Reads the file back and parses it. A parse error becomes a non-fatal failure that prints the
    // raw text, and a default-constructed configuration is returned so the comparison can still
    // run.
    config::AppConfig saved_config() const {
        auto parsed = config::parse_config(home.read_config());
        EXPECT_TRUE(parsed) << home.read_config();
        return parsed.value_or(config::AppConfig{});
    }
    // Keeps only the requests made on the main window, with their prefix cut, so "window_request
    // main Hide" comes back as "Hide".
    std::vector<std::string> window_requests() const {
        std::vector<std::string> requests;
        for (const auto& call : runtime().calls())
            if (call.starts_with("window_request main "))
                requests.push_back(call.substr(std::string("window_request main ").size()));
        return requests;
    }

    // Declared before the mock and the log, so it is destroyed after both of them.
    TempConfigHome home;
    std::optional<framework::mock::MockApp> mock;
    // A pointer, because the log needs the app handle, and that exists only once start has built
    // the app.
    std::unique_ptr<shell_test::EventLog> log;
};

// --- setup ---

TEST_F(Lifecycle, DefaultSetupOpensTheWindowAndTheHomeTab) {
    // Counts the theme watcher threads that are already running, so the check after start measures
    // only the one this start adds, whatever earlier tests in the process left behind.
    auto watchers_before = std::ranges::count(shell_test::thread_names(), "nuvra-theme-wat");
    start();

    auto window = runtime().window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Nuvra - ERP");
    EXPECT_EQ(window->inner_size.width, 1280u);
    EXPECT_EQ(window->inner_size.height, 800u);
    EXPECT_TRUE(window->visible);
    auto chrome = runtime().webview("main");
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->url, "app://localhost/index.html");
    EXPECT_TRUE(chrome->accept_first_mouse);

    auto shared = state();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->config, config::AppConfig::defaults());
    EXPECT_EQ(shared->current_theme.get(), "light");
    EXPECT_FALSE(shared->quitting);

    auto tabs = shared->tab_manager->list_tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].url, HOME);
    EXPECT_TRUE(tabs[0].active);
    EXPECT_THAT(log->names(), ElementsAre("tab:created"));
    // The first tab's webview is a child of the main window placed below the chrome: at 0,87, with
    // the full width of 1280 and a height of 800 - 87 = 713.
    auto calls = runtime().calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "create_window main");
    EXPECT_TRUE(std::ranges::any_of(calls, [&](const std::string& call) {
        return call ==
               "create_child_webview main tab-" + tabs[0].id + " " + HOME + " 0,87 1280x713";
    }));
    // The built-in default file was written on this first start.
    EXPECT_EQ(saved_config(), config::AppConfig::defaults());

    // Setup starts exactly one theme watcher thread.
    EXPECT_EQ(std::ranges::count(shell_test::thread_names(), "nuvra-theme-wat"),
              watchers_before + 1);

    // The resize handler is in place.
    runtime().set_window_size("main", {1000, 600}, 1.0);
    // With the window now 1000x600 at scale 1.0, the tab keeps its 87-pixel offset, so its height
    // becomes 600 - 87 = 513.
    runtime().fire_resize("main", {1000, 600});
    EXPECT_EQ(runtime().webview("tab-" + tabs[0].id)->size.height, 513);
}

TEST_F(Lifecycle, SetupFollowsTheConfiguration) {
    // A width of 1000.5 ends up as 1001, start_hidden keeps the window invisible, and the app name
    // becomes the window title.
    start(config_text("width = 1000.5\nheight = 700\n", "start_hidden = true\n",
                      "theme = \"dark\"\n", "name = \"ERP Teste\"\n"));
    auto window = runtime().window("main");
    EXPECT_EQ(window->title, "ERP Teste");
    EXPECT_EQ(window->inner_size.width, 1001u); // whole pixels, rounded as GTK is given them
    EXPECT_EQ(window->inner_size.height, 700u);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(state()->current_theme.get(), "dark");
    // The first tab is created even while the window is hidden.
    EXPECT_EQ(state()->tab_manager->list_tabs().size(), 1u); // loading behind the hidden window
}

TEST_F(Lifecycle, ConfiguredThemeOtherThanDarkStartsLight) {
    // Only the exact lowercase "dark" selects the dark theme, so "Dark" starts light, yet the
    // configured text is kept unchanged in the state.
    start(config_text("", "", "theme = \"Dark\"\n"));
    EXPECT_EQ(state()->current_theme.get(), "light");
    EXPECT_EQ(state()->config.chrome.theme, "Dark");
}

// Each URL is unusable: one is empty, one has no scheme, and one has a scheme but no host. The
// builder has no setup hook, so setup_app is called by hand and its result can be inspected. It
// must fail with the "URL inválida: " prefix and leave only the "main" webview registered, which
// means no tab webview was created.
TEST(SetupFailure, UnusableHomeUrlFailsSetup) {
    for (const char* url : {"", "erp.example/app", "https://"}) {
        TempConfigHome home;
        home.write_config(config_text("", "", "", std::string("home_url = \"") + url + "\"\n"));
        framework::Builder builder;
        auto mock = framework::mock::build_mock_app(builder, shell_test::test_context());
        ASSERT_TRUE(mock);
        auto result = nuvra_shell_lib::setup_app(mock->handle());
        ASSERT_FALSE(result) << url;
        EXPECT_TRUE(result.error().starts_with("URL inválida: ")) << result.error();
        EXPECT_TRUE(framework::AppCore::of(mock->handle())->registry().webview_labels() ==
                    std::vector<std::string>{"main"});
    }
}

// --- window events ---

TEST_F(Lifecycle, ResizeRewritesTheLogicalSize) {
    start(config_text("width = 900\nheight = 600\nremember_size = true\n"));
    // Physical 2560x1600 at scale 2.0 is saved as the logical size 2560 / 2 = 1280 by 1600 / 2 =
    // 800.
    runtime().set_window_size("main", {2560, 1600}, 2.0);
    runtime().fire_resize("main", {2560, 1600});
    auto saved = saved_config();
    EXPECT_EQ(saved.window.width, 1280);
    EXPECT_EQ(saved.window.height, 800);

    // Without a scale factor the physical size is taken as logical.
    runtime().fail_next("window_scale_factor", "no scale");
    runtime().fire_resize("main", {1001, 701});
    EXPECT_EQ(saved_config().window.width, 1001);
    EXPECT_EQ(saved_config().window.height, 701);
    // The state keeps the size it started with.
    EXPECT_EQ(state()->config.window.width, 900);
}

// GTK allocates a window first when it is shown, at the size it was created with; only later
// allocations at another size are resizes. The file keeps its comment, its unknown key and the
// forms of its numbers until the user resizes the window.
TEST(StartingSize, LeavesTheFileByteForByteUntilAResize) {
    // Both paths are run, because the first allocation comes when the window is shown, whether at
    // start or later through show_main_window.
    for (bool start_hidden : {false, true}) {
        SCOPED_TRACE(start_hidden ? "started hidden" : "started visible");
        TempConfigHome home;
        // The text has a comment, an unknown key and a fractional width, so comparing the bytes
        // shows whether the file was rewritten at all.
        const std::string text = std::string("# do usuário\n[app]\nname = \"ERP\"\n\n[window]\n") +
                                 "width = 1024.5\nheight = 700\nextra = 1\n\n[behavior]\n" +
                                 "start_hidden = " + (start_hidden ? "true" : "false") + "\n";
        home.write_config(text);
        framework::Builder builder;
        builder.setup(nuvra_shell_lib::setup_app)
            .on_window_event(nuvra_shell_lib::handle_main_window_event)
            .invoke_handler(commands::dispatch_command);
        auto mock = framework::mock::build_mock_app(builder, shell_test::test_context());
        ASSERT_TRUE(mock) << mock.error();
        mock->runtime->fire_ready();
        if (start_hidden) {
            ASSERT_TRUE(commands::show_main_window(mock->handle()));
        }

        // 1024.5 rounds to 1025, the size the window was created with, so neither of these two
        // allocations counts as a resize.
        mock->runtime->fire_allocation("main", {1025, 700}); // shown at its starting size
        mock->runtime->fire_allocation("main", {1025, 700});
        EXPECT_EQ(home.read_config(), text);

        // An allocation at a different size is a resize, and the file is rewritten with the new
        // width.
        mock->runtime->fire_allocation("main", {1100, 700}); // the user resizes it
        auto saved = config::parse_config(home.read_config());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->window.width, 1100);
    }
}

TEST_F(Lifecycle, ResizeLeavesTheFileAloneWhenNotRemembering) {
    auto text = config_text("width = 900\nheight = 600\nremember_size = false\n");
    start(text);
    // With remember_size off, a resize does not touch the file.
    runtime().fire_resize("main", {2000, 1000});
    EXPECT_EQ(home.read_config(), text);
}

// The handlers act on "main" only. A resize of "other" leaves the file byte for byte, and its
// close is not held back: fire_close_requested returns false.
TEST_F(Lifecycle, EventsOfOtherWindowsAreIgnored) {
    auto text = config_text("width = 900\nheight = 600\n");
    start(text);
    framework::WindowBuilder other;
    other.label = "other";
    ASSERT_TRUE(app().create_window(other));
    runtime().fire_resize("other", {2000, 1000});
    EXPECT_EQ(home.read_config(), text);
    EXPECT_FALSE(runtime().fire_close_requested("other"));
}

// Only the window event handler is installed and setup never runs, so no state is registered. Even
// with close_to_tray in the file, the handler then neither saves the size nor holds back the
// close.
TEST(WindowEventsBeforeSetup, DoNothing) {
    TempConfigHome home;
    auto text = config_text("width = 900\nheight = 600\n", "close_to_tray = true\n");
    home.write_config(text);
    framework::Builder builder;
    builder.on_window_event(nuvra_shell_lib::handle_main_window_event);
    auto mock = framework::mock::build_mock_app(builder, shell_test::test_context());
    ASSERT_TRUE(mock);
    framework::WindowBuilder main;
    main.label = "main";
    ASSERT_TRUE(mock->handle().create_window(main));
    mock->runtime->fire_resize("main", {2000, 1000});
    EXPECT_EQ(home.read_config(), text);
    EXPECT_FALSE(mock->runtime->fire_close_requested("main"));
}

TEST_F(Lifecycle, CloseButtonHidesWhileCloseToTrayIsOn) {
    start(config_text("", "close_to_tray = true\n"));
    // Drops the calls made during setup, so window_requests sees only what the close asks for.
    runtime().clear_calls();
    // True means the close was held back: the window is hidden instead, no exit code is set and
    // the tab survives.
    EXPECT_TRUE(runtime().fire_close_requested("main"));
    EXPECT_THAT(window_requests(), ElementsAre("Hide"));
    EXPECT_FALSE(runtime().window("main")->visible);
    EXPECT_FALSE(runtime().quit_code());
    EXPECT_EQ(state()->tab_manager->list_tabs().size(), 1u);
}

// With nothing on screen to bring it back, a hidden window would be lost: it is minimized.
TEST_F(Lifecycle, ClosesMinimizeWhileNoStatusAreaShowsTheIcon) {
    start(config_text("", "close_to_tray = true\n"));
    // With no status area to show the icon, both the close button and the window_close command
    // minimize instead of hiding.
    runtime().set_status_area(false);
    runtime().clear_calls();
    EXPECT_TRUE(runtime().fire_close_requested("main"));
    EXPECT_TRUE(shell_test::dispatch(app(), "window_close").answer.ok);
    EXPECT_THAT(window_requests(), ElementsAre("Minimize", "Minimize"));
    EXPECT_TRUE(runtime().window("main")->visible);
    EXPECT_TRUE(runtime().window("main")->minimized);
    EXPECT_FALSE(runtime().quit_code());
    EXPECT_FALSE(state()->quitting);

    // The status area is checked again at each close, so once it is back the next close hides the
    // window.
    runtime().set_status_area(true);
    EXPECT_TRUE(runtime().fire_close_requested("main"));
    EXPECT_THAT(window_requests(), ElementsAre("Minimize", "Minimize", "Hide"));
}

TEST_F(Lifecycle, CloseButtonEndsTheAppWhileCloseToTrayIsOff) {
    start(config_text("", "close_to_tray = false\n"));
    // False here means the close went through: the window is gone and the app exits with code 0.
    EXPECT_FALSE(runtime().fire_close_requested("main"));
    EXPECT_FALSE(runtime().window("main"));
    EXPECT_EQ(runtime().quit_code(), 0); // the last window went: the exit is let through
}

// --- exit requests and quitting ---

TEST(ExitPolicy, RefusesOnlyWhileCloseToTrayIsOnAndNotQuitting) {
    // One case per row: whether AppState is registered, the close_to_tray and quitting values, the
    // exit code carried by the event, the expected prevented flag, and the event kind, which
    // defaults to ExitRequested.
    struct Case {
        bool registered;
        bool close_to_tray;
        bool quitting;
        std::optional<int> code;
        bool prevented;
        framework::RunEvent::Kind kind = framework::RunEvent::Kind::ExitRequested;
    };
    // Only an ExitRequested event, with the state registered, close_to_tray on and quitting off,
    // is refused, whatever its code: 0, none, 3 or the largest int. A RestartRequested event under
    // the same conditions goes through.
    const Case cases[] = {
        {true, true, false, 0, true},
        {true, true, false, std::nullopt, true},
        {true, true, false, 3, true},
        {true, true, true, 0, false},
        {true, false, false, 0, false},
        {false, true, false, 0, false},
        {true, true, false, 0x7fffffff, true},
        {true, true, false, std::nullopt, false, framework::RunEvent::Kind::RestartRequested},
    };
    for (const auto& c : cases) {
        shell_test::ShellOptions options;
        options.register_state = c.registered;
        options.config.behavior.close_to_tray = c.close_to_tray;
        shell_test::Shell shell(options);
        if (c.registered)
            shell.state()->quitting = c.quitting;
        framework::RunEvent event;
        event.kind = c.kind;
        event.exit_code = c.code;
        // The handler reports a refusal through this shared flag; it starts false and is read back
        // after the call.
        event.exit_prevented_ = std::make_shared<bool>(false);
        nuvra_shell_lib::handle_run_event(shell.app(), event);
        // On a failure, the case's flags are printed, with -1 standing for no code.
        EXPECT_EQ(*event.exit_prevented_, c.prevented)
            << c.registered << c.close_to_tray << c.quitting << c.code.value_or(-1);
    }
}

TEST(ExitPolicy, OtherRunEventsAreIgnored) {
    shell_test::Shell shell;
    // Ready and Exit events never set the flag, even under the default Shell.
    for (auto kind : {framework::RunEvent::Kind::Ready, framework::RunEvent::Kind::Exit}) {
        framework::RunEvent event;
        event.kind = kind;
        event.exit_code = 0;
        event.exit_prevented_ = std::make_shared<bool>(false);
        nuvra_shell_lib::handle_run_event(shell.app(), event);
        EXPECT_FALSE(*event.exit_prevented_);
    }
}

TEST_F(Lifecycle, QuitPathsEndTheAppWhileOtherExitRequestsAreRefused) {
    start(config_text("", "close_to_tray = true\n"));
    // An exit requested through the app counts as an exit request and is refused while
    // close_to_tray is on.
    app().exit(0); // for example the process extension's exit, called by a page
    EXPECT_FALSE(runtime().quit_code());
    EXPECT_FALSE(state()->quitting);

    // quit_app marks the state as quitting, which the exit policy lets through, so the app then
    // ends with code 0.
    shell_test::Call call("quit_app");
    ASSERT_TRUE(commands::dispatch_command(app(), call.invoke));
    EXPECT_TRUE(call.answer->ok);
    EXPECT_TRUE(state()->quitting);
    EXPECT_EQ(runtime().quit_code(), 0);
}

TEST_F(Lifecycle, WindowCloseQuitsWhileCloseToTrayIsOff) {
    start(config_text("", "close_to_tray = false\n"));
    // With close_to_tray off, the window_close command ends the app with code 0.
    auto answer = shell_test::dispatch(app(), "window_close").answer;
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(runtime().quit_code(), 0);
}

TEST_F(Lifecycle, RestartIsNeverHeldBack) {
    start(config_text("", "close_to_tray = true\n"));
    // An exit with this code is held back like any other, but request_restart goes through with
    // code 0, and the core records that a restart was asked for.
    app().exit(0x7fffffff); // once the restart marker, now refused like any other exit
    EXPECT_FALSE(runtime().quit_code());
    framework::AppCore::of(app())->request_restart();
    EXPECT_EQ(runtime().quit_code(), 0);
    EXPECT_TRUE(framework::AppCore::of(app())->restart_requested());
}

// --- second launch ---

TEST_F(Lifecycle, SecondLaunchShowsTheWindowFromTheListenerThread) {
    start();
    // The window is hidden and minimized first, so each of Show and Unminimize has something to
    // undo.
    ASSERT_TRUE(commands::hide_main_window(app()));
    ASSERT_TRUE(commands::window_minimize(app()));
    runtime().clear_calls();

    // Called from another thread, on_second_instance makes no window requests there; its work runs
    // on the UI thread only when drain is called, and then it shows, unminimizes and focuses the
    // window, in that order.
    std::thread listener([app = app()] {
        nuvra_shell_lib::on_second_instance(app, {"nuvra-shell", "--anything"}, "/tmp");
    });
    listener.join();
    EXPECT_THAT(window_requests(), testing::IsEmpty()); // carried over to the UI thread
    runtime().drain();

    EXPECT_THAT(window_requests(), ElementsAre("Show", "Unminimize", "Focus"));
    auto window = runtime().window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(state()->tab_manager->list_tabs().size(), 1u);
}

} // namespace

// A restart replaces the image in place: what the old one opened, with or without close-on-exec,
// stays behind, except what it hands over; the standard streams are untouched.
TEST(RestartInPlace, EveryDescriptorFromThreeUpClosesAtTheExecButTheKeptOnes) {
    // open returns the lowest free descriptor, so once plain is at least 3, the two opened after
    // it are above the standard streams too.
    const int plain = ::open("/dev/null", O_RDONLY);
    const int kept = ::open("/dev/null", O_RDONLY);
    const int already = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 3);
    // The flags of descriptors 0 to 2 are recorded first, so the test can show that
    // close_on_exec_except leaves them unchanged.
    const int standard[] = {::fcntl(0, F_GETFD), ::fcntl(1, F_GETFD), ::fcntl(2, F_GETFD)};
    const int keep[] = {kept};
    // Every descriptor from 3 up gets FD_CLOEXEC, whether or not it already had it, except the one
    // in keep, which is left with no flags.
    framework::close_on_exec_except(keep);
    EXPECT_EQ(::fcntl(plain, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(::fcntl(already, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(::fcntl(kept, F_GETFD), 0);
    for (int descriptor = 0; descriptor < 3; ++descriptor)
        EXPECT_EQ(::fcntl(descriptor, F_GETFD), standard[descriptor]) << descriptor;
    // Closes all three, so later tests in the process do not inherit them.
    for (const int descriptor : {plain, kept, already})
        ::close(descriptor);
}
