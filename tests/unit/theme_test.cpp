// Theme mirroring on the mock runtime: scripts, probe answers, the watcher.
#include "support/shell_harness.hpp"

#include "app/app_core.hpp"
#include "commands.hpp"
#include "theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

using framework::Json;
using shell_test::Shell;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string PROBE(theme::THEME_PROBE_SCRIPT);
const std::string OBSERVER(theme::THEME_OBSERVER_SCRIPT);

// Reads the theme held in the shell's app state; the tests compare it with the plain strings
// "dark" and "light".
std::string current_theme(const Shell& shell) {
    return shell.state()->current_theme.get();
}

// Answers probes with the theme of the page each tab shows.
void answer_probes(Shell& shell, std::map<std::string, std::string> answers) {
    // The reply depends on both the label and the script. Only the probe script, run on a label in
    // the map, gets that label's answer. Every other evaluation gets an empty string, which
    // parse_theme_eval_result rejects ("" maps to nullopt in ProbeAnswers). So the observer and
    // any tab missing from the map never change the theme.
    shell.runtime().set_eval_answer(
        [answers = std::move(answers)](const std::string& label, const std::string& script) {
            auto it = answers.find(label);
            return script == PROBE && it != answers.end() ? it->second : std::string();
        });
}

// Starts the watcher as setup does, asking the tab manager for the active tab's label.
void start_watcher(Shell& shell) {
    // The lambda holds its own copy of shell.tabs. The watcher calls it on every cycle to learn
    // which label to probe, so switching tabs changes the page it follows.
    theme::start_theme_watcher(shell.app(),
                               [tabs = shell.tabs] { return tabs->active_webview_label(); });
}

// Drains the UI queue until the condition holds; false when it never does.
template <class Condition> bool drain_until(Shell& shell, Condition condition) {
    // The 20 s deadline lets a condition that never holds fail the test instead of hanging it. The
    // condition is tested before the deadline, so one that already holds returns true at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Queued UI work runs on this thread. When a drain runs nothing, a 5 ms sleep gives the
        // watcher thread time to post, instead of spinning.
        if (shell.runtime().drain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// --- scripts ---

TEST(ThemeScripts, ProbeIsExactlyTheNineLines) {
    // Each entry gets its own trailing line feed. The leading empty entry therefore becomes the
    // script's opening line feed, and the last line ends with one too.
    const char* lines[] = {
        "",
        "(() => {",
        "  try {",
        "    const root = document.documentElement;",
        "    return root.classList.contains(\"dark\") ? \"dark\" : \"light\";",
        "  } catch (_) {",
        "    return \"light\";",
        "  }",
        "})()",
    };
    std::string expected;
    for (const char* line : lines)
        expected += std::string(line) + "\n";
    // The length is checked apart from the text. Each line's characters plus its line feed come to
    // 1+9+8+43+63+16+20+4+5 = 169 bytes.
    EXPECT_EQ(theme::THEME_PROBE_SCRIPT.size(), 169u);
    EXPECT_EQ(PROBE, expected);
}

TEST(ThemeScripts, ObserverIsOneInvokedFunctionBetweenLineFeeds) {
    // The observer is checked only in outline: it opens with a line feed and an arrow function,
    // and ends with that function's call and a line feed.
    EXPECT_TRUE(OBSERVER.starts_with("\n(() => {\n"));
    EXPECT_TRUE(OBSERVER.ends_with("\n})();\n"));
    // The window flag assignment must appear verbatim. The in-page test below shows that a second
    // run adds no second observer.
    EXPECT_NE(OBSERVER.find("window.__NUVRA_THEME_OBSERVER__ = true;"), std::string::npos);
}

// The two scripts run in node against a stand-in document, when node is there.
class ThemeScriptsInPage : public testing::Test {
  protected:
    // The node script reads the probe and observer files named by argv[2] and argv[3] and runs
    // each in a vm context. There, the document root offers only classList.contains, and
    // MutationObserver just records what observe is given. setClasses swaps the class set and
    // calls every recorded callback with one class-attribute mutation. The script prints one JSON
    // object: the probe's JSON-quoted result for five class lists and for a document without
    // documentElement, and what the observer did on a page with and without the __app__ invoke
    // bridge.
    static constexpr const char* HARNESS = R"JS(
const vm = require("vm");
const fs = require("fs");
const probe = fs.readFileSync(process.argv[2], "utf8");
const observer = fs.readFileSync(process.argv[3], "utf8");

function page(classes, withApi) {
  const list = new Set(classes);
  const root = { classList: { contains: (c) => list.has(c) } };
  const observers = [];
  const calls = [];
  const sandbox = {
    document: { documentElement: root },
    MutationObserver: class {
      constructor(callback) { this.callback = callback; }
      observe(target, options) {
        observers.push({ callback: this.callback, rootTarget: target === root, options });
      }
    },
  };
  sandbox.window = sandbox;
  if (withApi) {
    sandbox.__app__ = { core: { invoke: (name, args) => {
      calls.push([name, args]);
      return Promise.resolve(null);
    } } };
  }
  vm.createContext(sandbox);
  return {
    sandbox, observers, calls,
    run: (script) => vm.runInContext(script, sandbox),
    setClasses(next) {
      list.clear();
      next.forEach((c) => list.add(c));
      observers.forEach((o) => o.callback([{ type: "attributes", attributeName: "class" }]));
    },
  };
}

const out = { probe: [], observer: {} };
for (const classes of [[], ["dark"], ["app", "dark"], ["Dark"], ["darkish"]]) {
  out.probe.push(JSON.stringify(page(classes, false).run(probe)));
}
const rootless = page([], false);
rootless.sandbox.document = {};
out.probe.push(JSON.stringify(rootless.run(probe)));

const p = page(["app"], true);
out.observer.completion = String(p.run(observer));
p.run(observer);
out.observer.observers = p.observers.map((o) => ({ rootTarget: o.rootTarget, options: o.options }));
p.setClasses(["app", "wide"]);
out.observer.afterOtherClass = p.calls.length;
p.setClasses(["app", "dark"]);
p.setClasses(["dark", "wide"]);
out.observer.afterDark = p.calls.slice();
p.setClasses([]);
out.observer.afterLight = p.calls.slice();

const bare = page([], false);
bare.run(observer);
bare.setClasses(["dark"]);
out.observer.withoutApi = bare.observers.length;
process.stdout.write(JSON.stringify(out));
)JS";

    void SetUp() override {
        // When node is missing, GTEST_SKIP ends SetUp and the test body does not run, so these two
        // tests pass as skipped rather than fail.
        if (std::system("node --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "node is not installed";
        // The process id in the directory name keeps test processes running at the same time from
        // overwriting each other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("nuvra-theme-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Each ofstream is a temporary, closed at the end of its statement, so all three files are
        // complete before run_harness starts node.
        std::ofstream(dir_ / "harness.js") << HARNESS;
        std::ofstream(dir_ / "probe.js") << PROBE;
        std::ofstream(dir_ / "observer.js") << OBSERVER;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs node on the three files and collects its standard output in 4 KiB reads until fread
    // returns 0. If popen fails, the output stays empty. Parsing with exceptions turned off then
    // yields a discarded value instead of throwing, and the tests assert against that.
    Json run_harness() const {
        std::string command = "node " + (dir_ / "harness.js").string() + " " +
                              (dir_ / "probe.js").string() + " " + (dir_ / "observer.js").string();
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, n);
            ::pclose(pipe);
        }
        return Json::parse(output, nullptr, false);
    }

    // Holds the per-process scratch directory. TearDown removes it with everything in it and
    // ignores any error.
    std::filesystem::path dir_;
};

TEST_F(ThemeScriptsInPage, ProbeAnswersThePagesTheme) {
    auto out = run_harness();
    ASSERT_FALSE(out.is_discarded());
    // The order follows the harness's class lists. [] gives light, ["dark"] gives dark,
    // ["app","dark"] gives dark, ["Dark"] gives light (classList.contains is case-sensitive), and
    // ["darkish"] gives light (whole tokens only). The last entry is the rootless document:
    // reading classList of undefined throws, and the catch returns light.
    EXPECT_EQ(out["probe"], Json::parse(R"(["\"light\"", "\"dark\"", "\"dark\"",)"
                                        R"( "\"light\"", "\"light\"", "\"light\""])"));
    // Each answer is still JSON-quoted, exactly as it comes back from an evaluation, so it
    // exercises the parser's string path.
    for (const auto& answer : out["probe"])
        EXPECT_TRUE(theme::parse_theme_eval_result(answer.get<std::string>()));
}

TEST_F(ThemeScriptsInPage, ObserverInstallsOnceAndReportsOnlyChangesOfTheDarkMark) {
    auto out = run_harness()["observer"];
    // "undefined" is the script's completion value: the invoked function returns nothing. The
    // observers list has a single entry although the script ran twice.
    EXPECT_EQ(out["completion"], "undefined");
    EXPECT_EQ(out["observers"],
              Json::parse(R"([{"rootTarget":true,"options":)"
                          R"({"attributes":true,"attributeFilter":["class"]}}])"));
    // Changing only non-dark classes makes no call. Two changes that both keep dark make one call,
    // and dropping dark adds one light call, so only a change of the dark mark is reported.
    EXPECT_EQ(out["afterOtherClass"], 0);
    EXPECT_EQ(out["afterDark"], Json::parse(R"([["set_app_theme",{"theme":"dark"}]])"));
    EXPECT_EQ(out["afterLight"], Json::parse(R"([["set_app_theme",{"theme":"dark"}],)"
                                             R"(["set_app_theme",{"theme":"light"}]])"));
    // Without the __app__ bridge, the observer is still registered, and firing it does not throw
    // out of setClasses.
    EXPECT_EQ(out["withoutApi"], 1);
}

// --- values ---

TEST(ThemeValues, OnlyExactlyDarkIsDark) {
    // Only the exact, case-sensitive string "dark" survives. Case changes, blanks, longer words,
    // quotes and the empty string all become "light".
    EXPECT_EQ(theme::normalize_theme("dark"), "dark");
    for (const char* other :
         {"Dark", "DARK", " dark", "dark ", "light", "", "darkness", "\"dark\""})
        EXPECT_EQ(theme::normalize_theme(other), "light") << other;
}

TEST(ThemeValues, ProbeAnswers) {
    struct Case {
        std::string raw;
        std::optional<std::string> theme;
    };
    // A valid JSON string always yields a theme: anything but "dark" inside it, even " dark " with
    // blanks, becomes light. Bare words are trimmed of blanks and accepted only as dark or light,
    // so "darker" is rejected. A quote missing on one side or doubled is tolerated. Other JSON
    // values (null, numbers, objects, arrays) and single quotes give nullopt.
    const Case cases[] = {
        {R"("dark")", "dark"},         {R"("light")", "light"},
        {" \n\"dark\"\t ", "dark"}, // JSON white space around the string
        {R"("Dark")", "light"},        {R"("sepia")", "light"},
        {R"(" dark ")", "light"}, // a valid string holding blanks
        {R"("\u0064ark")", "dark"},    {"dark", "dark"},
        {"  dark \n", "dark"},         {"\xE2\x80\x83light\xC2\xA0", "light"}, // Unicode blanks
        {R"("dark)", "dark"},          {R"(dark")", "dark"},
        {R"(""dark"")", "dark"},       {R"(" "dark" ")", std::nullopt},
        {"'dark'", std::nullopt},      {"null", std::nullopt},
        {"0", std::nullopt},           {R"({"theme":"dark"})", std::nullopt},
        {R"(["dark"])", std::nullopt}, {"", std::nullopt},
        {"darker", std::nullopt},
    };
    // Each failure prints its raw input, since several cases differ only in blanks or quotes.
    for (const auto& c : cases)
        EXPECT_EQ(theme::parse_theme_eval_result(c.raw), c.theme) << c.raw;
}

// --- applying ---

TEST(ApplyTheme, AnnouncesOnlyChanges) {
    Shell shell;
    auto& state = *shell.state();
    // A new shell starts light. "Dark" normalizes to light, so this changes nothing, returns false
    // and emits no event.
    EXPECT_FALSE(theme::apply_app_theme(shell.app(), state, "Dark")); // light already
    EXPECT_TRUE(theme::apply_app_theme(shell.app(), state, "dark"));
    EXPECT_FALSE(theme::apply_app_theme(shell.app(), state, "dark"));
    // "DARK" normalizes to light. It differs from the current dark, so it returns true and emits
    // the second of the two events.
    EXPECT_TRUE(theme::apply_app_theme(shell.app(), state, "DARK"));
    auto events = shell.log->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "chrome:theme-changed");
    EXPECT_EQ(events[0].payload.dump(), R"({"theme":"dark"})");
    EXPECT_EQ(events[1].payload.dump(), R"({"theme":"light"})");
    EXPECT_EQ(current_theme(shell), "light");
}

TEST(SyncTheme, ProbeAnswerReachesTheCurrentTheme) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    std::string label = shell.label_of(tabs[0]);
    answer_probes(shell, {{label, R"("dark")"}});
    // The probe runs and its answer is applied without draining the queue; the theme is dark right
    // after the call.
    theme::sync_theme_from_webview(shell.app(), label);
    EXPECT_EQ(current_theme(shell), "dark");
    EXPECT_THAT(shell.log->names(), ElementsAre("chrome:theme-changed"));

    // A single-quoted answer parses to nullopt. The call then leaves the theme as it was and emits
    // nothing, so the event count stays at one.
    answer_probes(shell, {{label, "'dark'"}}); // not recognised: the theme stays
    theme::sync_theme_from_webview(shell.app(), label);
    EXPECT_EQ(current_theme(shell), "dark");
    EXPECT_EQ(shell.log->events().size(), 1u);
}

TEST(SyncTheme, UnknownWebViewIsNotProbed) {
    Shell shell;
    // Clearing the log leaves only calls made by the two functions below. A label with no web view
    // gets no evaluation at all, neither the probe nor the observer.
    shell.runtime().clear_calls();
    theme::sync_theme_from_webview(shell.app(), "tab-gone");
    theme::inject_theme_observer("tab-gone", shell.app());
    EXPECT_THAT(shell.runtime().calls(), IsEmpty());
}

TEST(SyncTheme, WithoutAppStateTheAnswerIsDropped) {
    shell_test::ShellOptions options;
    // Without registered app state, the parsed answer has nowhere to go. The sync must end
    // quietly, emitting no event.
    options.register_state = false;
    Shell shell(options);
    auto tabs = shell.open_tabs(1);
    answer_probes(shell, {{shell.label_of(tabs[0]), R"("dark")"}});
    theme::sync_theme_from_webview(shell.app(), shell.label_of(tabs[0]));
    EXPECT_THAT(shell.log->names(), IsEmpty());
}

TEST(SyncTheme, ActivationAndFinishedLoadsProbeTheirTab) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    std::string dark = shell.label_of(tabs[0]);
    std::string light = shell.label_of(tabs[1]);
    answer_probes(shell, {{dark, R"("dark")"}, {light, R"("light")"}});

    // Activation probes the newly active tab, and the theme already follows it when activate_tab
    // returns.
    ASSERT_TRUE(shell.tabs->activate_tab(tabs[0].id));
    EXPECT_EQ(current_theme(shell), "dark");
    ASSERT_TRUE(shell.tabs->activate_tab(tabs[1].id));
    EXPECT_EQ(current_theme(shell), "light");
    // A background tab that finishes loading is followed too, until the next probe.
    shell.runtime().fire_page_load(dark, "https://a.example/", framework::PageLoadEvent::Finished);
    EXPECT_EQ(current_theme(shell), "dark");

    std::vector<std::string> themes;
    for (const auto& event : shell.log->events())
        if (event.name == "chrome:theme-changed")
            themes.push_back(event.payload["theme"]);
    // Exactly three theme events: each activation emits one and the background load emits the
    // third. Opening the tabs adds none.
    EXPECT_THAT(themes, ElementsAre("dark", "light", "dark"));
}

// --- the watcher ---

TEST(ThemeWatcher, ProbesTheActiveTabFromItsOwnThread) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    answer_probes(shell, {{shell.label_of(tabs[1]), R"("dark")"}});
    // The watcher is started after the answers are set. Its first probe of the active tab,
    // tabs[1], therefore reads dark.
    start_watcher(shell);

    auto names = shell_test::thread_names();
    EXPECT_NE(std::ranges::find(names, "nuvra-theme-wat"), names.end())
        << "the kernel keeps the first 15 bytes of the name";
    // drain_until runs the queued UI work on this thread until the watcher's reading has turned
    // the theme dark.
    EXPECT_TRUE(drain_until(shell, [&] { return current_theme(shell) == "dark"; }));
    EXPECT_THAT(shell.log->names(), ElementsAre("chrome:theme-changed"));
}

// The watcher reads the registry while the UI thread and another thread change it.
TEST(ThemeWatcher, RunsBesideTabsBeingCreatedAndClosed) {
    Shell shell;
    std::atomic<bool> opener_done{false};
    std::atomic<bool> counting{false};
    std::atomic<int> watcher_probes{0};
    // Probes are counted only while counting is set. A label whose last character sorts below '8'
    // answers dark and any other answers light, so probes of different tabs disagree and the theme
    // keeps moving.
    shell.runtime().set_eval_answer([&](const std::string& label, const std::string& script) {
        if (script != PROBE)
            return std::string();
        if (counting)
            ++watcher_probes;
        return std::string(label.back() < '8' ? R"("dark")" : R"("light")");
    });
    shell.open_tabs(2);
    start_watcher(shell);

    // The opener creates 20 tabs from a second thread while the loop below creates and closes tabs
    // on this one. The watcher reads the registry meanwhile.
    std::thread opener([&] {
        for (int i = 0; i < 20; ++i)
            (void)shell.tabs->create_tab("https://opened.example/" + std::to_string(i));
        opener_done = true;
    });
    // The loop runs until the opener is done and at least three watcher probes have been counted,
    // or until 30 s pass.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int drains_after_opener = 0;
    for (int round = 0;
         (!opener_done || watcher_probes < 3) && std::chrono::steady_clock::now() < deadline;
         ++round) {
        auto created = shell.tabs->create_tab("https://churn.example/" + std::to_string(round));
        if (!created) {
            ADD_FAILURE() << created.error();
            break;
        }
        auto list = shell.tabs->list_tabs();
        // Once there are more than four tabs, one is closed each round, chosen by round % size, so
        // the registry keeps shrinking as well as growing.
        if (list.size() > 4 && !shell.tabs->close_tab(list[round % list.size()].id)) {
            ADD_FAILURE() << "close failed";
            break;
        }
        // Once the opener's own posts are behind us, probes from the queue are the watcher's.
        counting = opener_done && drains_after_opener++ > 0;
        shell.runtime().drain();
        // Reset after each drain, so probes run by drains elsewhere, including the final ones
        // below, are never counted.
        counting = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The main thread keeps draining while it waits, so the opener's queued work runs and the
    // opener can finish before join.
    while (!opener_done)
        shell.runtime().drain();
    opener.join();
    // One last drain runs anything the opener posted just before it finished.
    shell.runtime().drain();
    EXPECT_GE(watcher_probes, 3);

    // The registry and the web views agree once the UI thread has caught up.
    auto active = shell.tabs->get_active_tab();
    ASSERT_TRUE(active);
    // Re-activating the active tab leaves exactly one tab web view visible, and it belongs to that
    // tab.
    ASSERT_TRUE(shell.tabs->activate_tab(active->id));
    EXPECT_THAT(shell.visible_tab_webviews(), ElementsAre("tab-" + active->id));
    std::vector<std::string> expected;
    for (const auto& tab : shell.tabs->list_tabs())
        expected.push_back("tab-" + tab.id);
    std::vector<std::string> views;
    for (const auto& label : framework::AppCore::of(shell.app())->registry().webview_labels())
        if (label.starts_with("tab-"))
            views.push_back(label);
    std::ranges::sort(expected);
    // Only the expected list is sorted. The registry's "tab-" labels must therefore already come
    // back in sorted order, one for each listed tab and no others.
    EXPECT_EQ(views, expected);
}

// --- the wake observer and the probe schedule ---

TEST(ProbeSchedule, TheWatcherProbesAnArmedPageOnlyWhenItMayHaveMissedSomething) {
    using Clock = theme::ProbeSchedule::Clock;
    // Every case uses a new schedule, probed at start for the label given. Only the time passed
    // since then and the arming differ.
    const auto start = Clock::now();
    const auto safety = theme::THEME_SAFETY_PROBE_PERIOD;
    struct Case {
        const char* what;
        bool armed;
        const char* last_probed;
        Clock::duration since;
        bool probes;
    } cases[] = {
        {"no observer yet: every cycle, as before", false, "tab-a", std::chrono::milliseconds(1),
         true},
        {"observer live, just probed", true, "tab-a", std::chrono::milliseconds(1), false},
        {"observer live, just before the safety probe", true, "tab-a",
         safety - std::chrono::milliseconds(1), false},
        {"observer live, safety period over", true, "tab-a", safety, true},
        {"another page was probed last (a background load)", true, "tab-b",
         std::chrono::milliseconds(1), true},
    };
    // An armed page last probed under its own label is skipped only while the safety period runs.
    // At safety - 1 ms it is skipped; at exactly safety it is probed again. A different label
    // probed last also forces a probe.
    for (const auto& c : cases) {
        theme::ProbeSchedule schedule;
        if (c.armed)
            schedule.arm("tab-a");
        schedule.probed(c.last_probed, start);
        EXPECT_EQ(schedule.watcher_should_probe("tab-a", start + c.since), c.probes) << c.what;
    }
    // Disarming undoes arm, so the page is probed on every cycle again, even right after a probe.
    theme::ProbeSchedule schedule;
    schedule.arm("tab-a");
    schedule.disarm("tab-a");
    schedule.probed("tab-a", start);
    EXPECT_TRUE(schedule.watcher_should_probe("tab-a", start)) << "a disarmed page";

    // A theme set without a probe forces the next watcher cycle to probe, even an armed page just
    // probed.
    theme::ProbeSchedule set_by_command;
    set_by_command.arm("tab-a");
    set_by_command.probed("tab-a", start);
    set_by_command.theme_set_without_probe();
    EXPECT_TRUE(set_by_command.watcher_should_probe("tab-a", start))
        << "the chrome's theme set without a probe";
}

TEST(ThemeWake, LoadsInstallTheWakeObserverAndItsSignalsProbeOnlyTheActiveTab) {
    Shell shell;
    auto tabs = shell.open_tabs(2);
    std::string background = shell.label_of(tabs[0]);
    std::string active = shell.label_of(tabs[1]);
    answer_probes(shell, {{background, R"("dark")"}, {active, R"("dark")"}});

    // A finished load installs the wake script in that page's isolated world, and nothing else
    // runs there.
    shell.runtime().fire_page_load(background, "https://a.example/",
                                   framework::PageLoadEvent::Finished);
    EXPECT_THAT(shell.runtime().webview(background)->evaluated_isolated,
                ElementsAre(std::string(theme::THEME_WAKE_SCRIPT)));
    // The answers change before the active tab loads, so its finished load probes it and the theme
    // becomes light.
    answer_probes(shell, {{background, R"("dark")"}, {active, R"("light")"}});
    shell.runtime().fire_page_load(active, "https://b.example/",
                                   framework::PageLoadEvent::Finished);
    ASSERT_EQ(current_theme(shell), "light");

    // Counts main-world evaluations whose text is exactly the probe.
    auto probes_of = [&](const std::string& label) {
        return std::ranges::count(shell.runtime().webview(label)->evaluated, PROBE);
    };
    auto background_probes = probes_of(background);
    auto active_probes = probes_of(active);
    // A wake signal from a background page runs no probe of it and leaves the theme unchanged.
    shell.runtime().fire_isolated_signal(background);
    EXPECT_EQ(probes_of(background), background_probes) << "the chrome follows the active tab";
    EXPECT_EQ(current_theme(shell), "light");

    answer_probes(shell, {{active, R"("dark")"}});
    // A wake signal from the active page runs one probe and applies it synchronously, with no
    // drain.
    shell.runtime().fire_isolated_signal(active);
    EXPECT_EQ(probes_of(active), active_probes + 1);
    EXPECT_EQ(current_theme(shell), "dark") << "the probe's reading, at once";
}

TEST(ThemeWake, SetAppThemeOverAnArmedPageIsUndoneByTheNextWatcherCycle) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    std::string label = shell.label_of(tabs[0]);
    answer_probes(shell, {{label, R"("dark")"}});
    start_watcher(shell);
    // The signal arms the page and probes it, so the theme is dark before the command runs.
    shell.runtime().fire_isolated_signal(label); // the observer is live: armed and probed
    ASSERT_EQ(current_theme(shell), "dark");

    // "Dark" is no "dark": the chrome turns light, and the page did not change.
    ASSERT_TRUE(commands::set_app_theme(shell.app(), *shell.state(), "Dark"));
    ASSERT_EQ(current_theme(shell), "light");
    // Four watcher cycles, all well inside the safety period.
    auto until = std::chrono::steady_clock::now() + 4 * theme::THEME_POLL_INTERVAL;
    (void)drain_until(shell, [&] {
        return current_theme(shell) == "dark" || std::chrono::steady_clock::now() > until;
    });
    EXPECT_EQ(current_theme(shell), "dark");

    std::vector<std::string> themes;
    for (const auto& event : shell.log->events())
        themes.push_back(event.payload["theme"]);
    // Three events: the signal's dark, the command's light, and the watcher's dark.
    EXPECT_THAT(themes, ElementsAre("dark", "light", "dark"));
}

TEST(ThemeWake, TheWatcherLeavesAnArmedPageAloneUntilItLoadsAnotherDocument) {
    Shell shell;
    auto tabs = shell.open_tabs(1);
    std::string label = shell.label_of(tabs[0]);
    std::atomic<int> probes{0};
    // Every probe answers light, the theme a new shell already has. No event is emitted, and only
    // the probe count tells cycles apart.
    shell.runtime().set_eval_answer([&](const std::string&, const std::string& script) {
        if (script == PROBE)
            ++probes;
        return std::string(R"("light")");
    });
    start_watcher(shell);
    // The signal arms the page and makes its only probe so far.
    shell.runtime().fire_isolated_signal(label); // the observer is live: armed and probed
    ASSERT_EQ(probes, 1);

    // Four watcher cycles, all well inside the safety period.
    auto until = std::chrono::steady_clock::now() + 4 * theme::THEME_POLL_INTERVAL;
    (void)drain_until(shell,
                      [&] { return probes > 1 || std::chrono::steady_clock::now() > until; });
    // Four poll intervals pass without a probe, because the page is armed and was last probed well
    // inside the safety period.
    EXPECT_EQ(probes, 1);

    // A new document has no observer until its load finishes: the watcher probes it again.
    shell.runtime().fire_page_load(label, "https://next.example/",
                                   framework::PageLoadEvent::Started);
    // A started load disarms the page. The watcher must then make at least two more probes,
    // bringing the count to three.
    EXPECT_TRUE(drain_until(shell, [&] { return probes >= 3; }));
}

} // namespace
