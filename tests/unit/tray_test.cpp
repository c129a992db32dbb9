// The tray: the framework's menus and tray-icon builder, and the shell's icon, menu and handlers,
// on the mock runtime.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include "commands.hpp"
#include "lib.hpp"
#include "tray.hpp"

#include "framework/menu.hpp"
#include "framework/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

using framework::MenuItem;
using framework::MouseButton;
using framework::MouseButtonState;
using framework::TrayIconEvent;
using shell_test::Shell;
using shell_test::ShellOptions;
using testing::ElementsAre;

// --- the framework: accelerators, items, menus ---

TEST(Accelerator, ParsesModifiersThenOneKey) {
    struct Case {
        std::string text;
        std::vector<std::string> modifiers;
        std::string key;
    };
    // Modifiers come before the key and are normalized: Ctrl and CmdOrCtrl become Control, alt
    // becomes Alt, Meta becomes Super. Repeats are kept, and the key's case is kept, as in "n".
    for (const auto& c : std::vector<Case>{
             {"Q", {}, "Q"},
             {"Ctrl+Q", {"Control"}, "Q"},
             {"CmdOrCtrl+Shift+n", {"Control", "Shift"}, "n"},
             {"alt+F4", {"Alt"}, "F4"},
             {"Super+Meta+Space", {"Super", "Super"}, "Space"},
         }) {
        auto parsed = framework::Accelerator::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
    // Rejected: empty text, a missing key, a missing modifier, an unknown modifier, and an empty
    // key after a doubled plus. The whole input is quoted back in the error.
    for (const std::string bad : {"", "Ctrl+", "+Q", "Hyper+Q", "Ctrl++"})
        EXPECT_EQ(framework::Accelerator::parse(bad).error(), "invalid accelerator: " + bad);
}

TEST(Menu, ItemsNeedDistinctIds) {
    // An empty id is refused. An unknown modifier in the accelerator also makes text() fail.
    EXPECT_EQ(MenuItem::text("", "Sem id", true, std::nullopt).error(), "a menu item needs an id");
    EXPECT_FALSE(MenuItem::text("a", "A", true, "Hyper+A"));

    auto a = *MenuItem::text("a", "A", true, "Ctrl+A");
    auto b = *MenuItem::text("b", "B", false, std::nullopt);
    auto separator = framework::PredefinedMenuItem::separator();
    // The same separator appears twice without a duplicate-id error: with_items exempts separators
    // from the id check.
    auto menu = framework::Menu::with_items({a, separator, b, separator});
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_EQ(menu->items().size(), 4u);
    EXPECT_EQ(menu->items()[2].id, "b");
    EXPECT_FALSE(menu->items()[2].enabled);
    EXPECT_THAT(menu->items()[0].accelerator->modifiers, ElementsAre("Control"));

    // Repeating a text item fails, and the error names the first id that repeats.
    EXPECT_EQ(framework::Menu::with_items({a, b, a}).error(), "duplicate menu item id: a");
}

// --- the framework: the tray-icon builder ---

framework::Image pixels(std::uint32_t width, std::uint32_t height) {
    // RGBA uses four bytes per pixel, each set to 7. The width is widened to size_t before
    // multiplying, so the product is computed in size_t.
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 7)};
}

TEST(TrayIconBuilder, NumbersIconsAndHandsTheirEventsToTheHandlers) {
    Shell shell;
    std::vector<std::string> seen;
    auto build = [&] {
        return framework::TrayIconBuilder()
            .icon(pixels(1, 1))
            .tooltip("dica")
            .on_menu_event([&](const framework::AppHandle& app, const framework::MenuEvent& e) {
                seen.push_back("menu " + e.id + " " + app.context().product_name);
            })
            .on_tray_icon_event([&](const framework::TrayIcon& icon, const TrayIconEvent& e) {
                seen.push_back("icon " + e.id + " " + icon.id() + " " +
                               icon.app_handle().context().product_name);
            })
            .build(shell.app());
    };
    auto first = build();
    auto second = build();
    ASSERT_TRUE(first && second);
    // Icon ids are the context's identifier plus "-tray-" and a counter. The counter starts at 1
    // and rises with each build on the same app.
    EXPECT_EQ(first->id(), "example.nuvra.desktop.test-tray-1");
    EXPECT_EQ(second->id(), "example.nuvra.desktop.test-tray-2");

    auto icons = shell.runtime().tray_icons();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].title, "Nuvra - ERP");
    EXPECT_EQ(icons[0].tooltip, "dica");
    shell.runtime().fire_tray_menu_event(first->id(), "x");
    shell.runtime().fire_tray_icon_event(second->id(), TrayIconEvent{}); // the runtime names it
    // The menu handler gets the app handle. The icon handler gets an icon whose id equals the
    // event's id, because the runtime fills that id in.
    EXPECT_THAT(seen,
                ElementsAre("menu x Nuvra - ERP", "icon example.nuvra.desktop.test-tray-2 "
                                                  "example.nuvra.desktop.test-tray-2 Nuvra - ERP"));
}

TEST(TrayIconBuilder, FailsOnBadPixelsOrARuntimeError) {
    Shell shell;
    auto bad = pixels(2, 2);
    // A 2×2 image needs 16 bytes, and this one has 15. The build is refused before any runtime
    // call, so no icon is registered.
    bad.rgba.pop_back();
    EXPECT_EQ(framework::TrayIconBuilder().icon(bad).build(shell.app()).error(),
              "tray icon: the pixels do not match the image size");
    EXPECT_TRUE(shell.runtime().tray_icons().empty());

    // The next create_tray_icon call fails, and its message is returned verbatim.
    shell.runtime().fail_next("create_tray_icon", "no status area support");
    EXPECT_EQ(framework::TrayIconBuilder().icon(pixels(1, 1)).build(shell.app()).error(),
              "no status area support");
}

TEST(TrayIconBuilder, IconHandlersDoNotKeepTheApplicationAlive) {
    std::weak_ptr<framework::AppCore> core;
    {
        framework::Builder builder;
        auto app = framework::mock::build_mock_app(builder, shell_test::test_context());
        ASSERT_TRUE(app);
        core = framework::AppCore::of(app->handle());
        ASSERT_TRUE(
            framework::TrayIconBuilder()
                .icon(pixels(1, 1))
                .on_menu_event([](const framework::AppHandle&, const framework::MenuEvent&) {})
                .on_tray_icon_event([](const framework::TrayIcon&, const TrayIconEvent&) {})
                .build(app->handle()));
    }
    // After the app goes out of scope only the weak pointer is left. An expired core shows that
    // neither the icon nor its handlers hold the core alive.
    EXPECT_TRUE(core.expired());
}

// --- the shell's tray ---

std::vector<std::string> window_requests(const Shell& shell) {
    // Keeps, in call order, the "main" window requests with their prefix cut off, leaving names
    // such as "Show".
    std::vector<std::string> requests;
    for (const auto& call : shell.runtime().calls())
        if (call.starts_with("window_request main "))
            requests.push_back(call.substr(std::string("window_request main ").size()));
    return requests;
}

// A shell with its tray built, window "main" hidden and minimized as close-to-tray leaves it.
struct TrayShell {
    // The tray is built, "main" is minimized and hidden, and then the call log is cleared, so
    // tests see only what an event causes. The run handler is installed last, for the quit path.
    explicit TrayShell(ShellOptions options = {}) : shell(std::move(options)) {
        auto built = tray::setup_tray(shell.app(), "Nuvra - ERP");
        EXPECT_TRUE(built) << built.error();
        auto main = shell.app().get_window("main");
        (void)main->minimize();
        (void)main->hide();
        shell.runtime().clear_calls();
        framework::AppCore::of(shell.app())->set_run_handler(nuvra_shell_lib::handle_run_event);
    }
    // Uses the first registered icon; at throws if the build registered none.
    std::string icon_id() const { return shell.runtime().tray_icons().at(0).id; }
    void pick(const std::string& item_id) {
        shell.runtime().fire_tray_menu_event(icon_id(), item_id);
    }

    Shell shell;
};

TEST(SetupTray, BuildsTheMenuAroundTheDefaultIcon) {
    Shell shell;
    ASSERT_TRUE(tray::setup_tray(shell.app(), "Filial Norte"));
    auto icons = shell.runtime().tray_icons();
    ASSERT_EQ(icons.size(), 1u);
    const auto& icon = icons[0];
    // The tooltip is the argument. The title comes from the context, and the pixels are the
    // context's default window icon.
    EXPECT_EQ(icon.tooltip, "Filial Norte");
    EXPECT_EQ(icon.title, "Nuvra - ERP");
    const auto& expected = shell_test::test_context().default_window_icon;
    EXPECT_EQ(icon.icon.width, expected.width);
    EXPECT_EQ(icon.icon.height, expected.height);
    EXPECT_EQ(icon.icon.rgba, expected.rgba);

    struct Row {
        MenuItem::Kind kind;
        std::string id, label;
    };
    std::vector<Row> rows{{MenuItem::Kind::Text, "tray-open", "Abrir"},
                          {MenuItem::Kind::Text, "tray-check-updates", "Verificar atualizações"},
                          {MenuItem::Kind::Separator, "", ""},
                          {MenuItem::Kind::Text, "tray-quit", "Sair"}};
    // Four rows in this order, all enabled and with no accelerator. The separator has an empty id
    // and label.
    ASSERT_EQ(icon.menu.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(icon.menu[i].kind, rows[i].kind) << i;
        EXPECT_EQ(icon.menu[i].id, rows[i].id) << i;
        EXPECT_EQ(icon.menu[i].label, rows[i].label) << i;
        EXPECT_TRUE(icon.menu[i].enabled) << i;
        EXPECT_FALSE(icon.menu[i].accelerator) << i;
    }
}

TEST(SetupTray, ReturnsTheFrameworksError) {
    Shell shell;
    shell.runtime().fail_next("create_tray_icon", "no tray");
    EXPECT_EQ(tray::setup_tray(shell.app(), "Nuvra - ERP").error(), "no tray");
}

TEST(SetupTrayDeathTest, AbortsWithoutADefaultIcon) {
    auto run = [] {
        auto context = shell_test::test_context();
        context.default_window_icon = {};
        framework::Builder builder;
        auto app = framework::mock::build_mock_app(builder, std::move(context));
        (void)tray::setup_tray(app->handle(), "Nuvra - ERP");
    };
    // Without a default icon the process exits with status 101, writing exactly this one line to
    // standard error.
    EXPECT_EXIT(run(), testing::ExitedWithCode(101), "^ícone padrão não encontrado\n$");
}

TEST(TrayIconClick, OnlyALeftButtonReleaseShowsTheWindow) {
    using Kind = TrayIconEvent::Kind;
    struct Case {
        Kind kind;
        MouseButton button;
        MouseButtonState state;
        bool shows;
    };
    // Only a left-button release on a plain click shows the window. Each case builds a fresh
    // TrayShell, so the window always starts hidden and minimized.
    for (const auto& c : std::vector<Case>{
             {Kind::Click, MouseButton::Left, MouseButtonState::Up, true},
             {Kind::Click, MouseButton::Left, MouseButtonState::Down, false},
             {Kind::Click, MouseButton::Right, MouseButtonState::Up, false},
             {Kind::Click, MouseButton::Middle, MouseButtonState::Up, false},
             {Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up, false},
             {Kind::Enter, MouseButton::Left, MouseButtonState::Up, false},
             {Kind::Move, MouseButton::Left, MouseButtonState::Up, false},
             {Kind::Leave, MouseButton::Left, MouseButtonState::Up, false},
         }) {
        TrayShell tray;
        TrayIconEvent event;
        event.kind = c.kind;
        event.button = c.button;
        event.button_state = c.state;
        tray.shell.runtime().fire_tray_icon_event(tray.icon_id(), event);
        auto window = tray.shell.runtime().window("main");
        if (c.shows) {
            // The requests must be made in this order: Show, then Unminimize, then Focus.
            EXPECT_THAT(window_requests(tray.shell), ElementsAre("Show", "Unminimize", "Focus"));
            EXPECT_TRUE(window->visible && !window->minimized && window->focused);
        } else {
            EXPECT_TRUE(window_requests(tray.shell).empty())
                << static_cast<int>(c.kind) << " " << static_cast<int>(c.button);
            EXPECT_FALSE(window->visible);
        }
    }
}

TEST(TrayMenu, OpenShowsRestoresAndFocusesTheWindow) {
    TrayShell tray;
    tray.pick("tray-open");
    EXPECT_THAT(window_requests(tray.shell), ElementsAre("Show", "Unminimize", "Focus"));
    auto window = tray.shell.runtime().window("main");
    EXPECT_TRUE(window->visible && !window->minimized && window->focused);

    // A failing show is dropped: the later requests are not made, nothing else happens.
    tray.shell.runtime().clear_calls();
    // Only the Show request fails; the window's later requests must not follow.
    tray.shell.runtime().fail_next("window_request main Show", "gone");
    tray.pick("tray-open");
    EXPECT_THAT(window_requests(tray.shell), ElementsAre("Show"));
    EXPECT_FALSE(tray.shell.runtime().quit_code());
}

TEST(TrayMenu, OtherIdsChangeNothing) {
    // Ids must match exactly. A trailing blank, a case change, a visible label or a longer id all
    // cause no runtime call and no quitting.
    for (const std::string id : {"", "tray-opened", "TRAY-OPEN", "tray-quit ", "Sair", "menu-1"}) {
        TrayShell tray;
        tray.pick(id);
        EXPECT_TRUE(tray.shell.runtime().calls().empty()) << id;
        EXPECT_FALSE(tray.shell.state()->quitting) << id;
    }
}

TEST(TrayMenu, QuitEndsWithStatusZeroDespiteCloseToTray) {
    TrayShell tray;
    // Close-to-tray is on, yet quitting from the menu still sets quitting and ends with status 0.
    ASSERT_TRUE(tray.shell.state()->config.behavior.close_to_tray);
    tray.pick("tray-quit");
    EXPECT_TRUE(tray.shell.state()->quitting);
    EXPECT_EQ(tray.shell.runtime().quit_code(), 0);
}

TEST(TrayMenu, QuitWithoutStateStillAsksToExit) {
    ShellOptions options;
    options.register_state = false;
    // Without app state there is no quitting flag to set, and the quit request is still made with
    // status 0.
    TrayShell tray(options);
    tray.pick("tray-quit");
    EXPECT_EQ(tray.shell.runtime().quit_code(), 0);
}

// Standard error sent to a file for the life of the object, readable meanwhile.
class StderrToFile {
  public:
    StderrToFile() : path_(std::filesystem::temp_directory_path() / "nuvra-tray-stderr.txt") {
        // Flushing first keeps earlier buffered output out of the file. dup keeps the old
        // descriptor 2 so it can be restored later. Descriptor 2 keeps the file open after fclose.
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), 2);
        std::fclose(file);
    }
    ~StderrToFile() {
        // Buffered output is flushed into the file before descriptor 2 goes back to its saved
        // target. The saved copy is then closed and the file removed.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::filesystem::remove(path_);
    }
    std::string text() const {
        // Rereads the whole file on every call, so a caller can poll it while the redirection is
        // in force.
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST(TrayMenu, EachCheckForUpdatesStartsItsOwnCheck) {
    TrayShell tray;
    StderrToFile captured;
    tray.pick("tray-check-updates");
    tray.pick("tray-check-updates");
    // The checks run on workers: the test's application has no updater extension, so each
    // reports its failure once.
    const std::string line =
        "[updater] manual check failed: the updater extension is not registered\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The checks finish on workers at their own pace, so the file is polled for up to 10 s. It
    // must end up holding exactly two copies of the line, one for each pick.
    while (captured.text() != line + line && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(captured.text(), line + line);
    EXPECT_TRUE(window_requests(tray.shell).empty());
    EXPECT_FALSE(tray.shell.state()->quitting);
}

// --- setup ---

TEST(SetupApp, BuildsTheTrayAfterTheFirstTabWithTheConfiguredName) {
    shell_test::TempConfigHome home;
    // The configured name in the [app] table later becomes the tray tooltip.
    home.write_config("[app]\nname = \"Filial Norte\"\n");
    framework::Builder builder;
    builder.setup(nuvra_shell_lib::setup_app);
    auto built = framework::mock::build_mock_app(builder, shell_test::test_context());
    ASSERT_TRUE(built) << built.error();
    // fire_ready runs setup_app, which makes the calls checked below.
    built->runtime->fire_ready();

    auto calls = built->runtime->calls();
    auto first_tab = std::ranges::find_if(calls, [](const std::string& c) {
        return c.starts_with("create_child_webview main tab-");
    });
    auto tray_icon = std::ranges::find_if(
        calls, [](const std::string& c) { return c.starts_with("create_tray_icon "); });
    ASSERT_NE(tray_icon, calls.end());
    // The first tab's web view must be created before the tray icon. If no tab was created,
    // first_tab is end and this comparison fails.
    EXPECT_LT(first_tab, tray_icon);
    ASSERT_EQ(built->runtime->tray_icons().size(), 1u);
    EXPECT_EQ(built->runtime->tray_icons()[0].tooltip, "Filial Norte");
}

} // namespace
