// A web view's isolated script world on the real engine, and the theme wake observer that lives in
// it.
#include "support/gtk_test_support.hpp"
#include "theme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

using namespace framework;
using namespace std::chrono_literals;

namespace {

using gtk_test::eval_json;
using gtk_test::wait_until;

const char* PAGE_HTML =
    "<!doctype html><html><head><title>page</title></head><body><p>page</p></body></html>";

std::vector<std::uint8_t>& page_html() {
    static std::vector<std::uint8_t> bytes = gtk_test::brotli(PAGE_HTML);
    return bytes;
}

// Tab views show web pages: the page comes from a web server.
gtk_test::PageServer& web() {
    static gtk_test::PageServer server({{"/page.html", PAGE_HTML}});
    return server;
}

class IsolatedWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gtk_test::use_private_data_folders("isolated-world-XXXXXX");
        auto started = gtk_test::start_one_page_app("test.framework.isolated",
                                                    "isolated world test", page_html());
        ASSERT_TRUE(started) << started.error();
        app_ = *started;
    }

    // A fresh tab view on the page, counting the signals of its isolated world.
    void SetUp() override {
        static int views = 0;
        label_ = "tab-" + std::to_string(++views);
        signals_ = 0;
        WebviewBuilder child;
        child.label = label_;
        child.url = web().url("/page.html");
        child.hooks.on_isolated_signal = [this] { ++signals_; };
        ASSERT_TRUE(handle().get_window("main")->add_child(std::move(child), {0, 87}, {400, 300}));
        ASSERT_TRUE(wait_until([&] { return page("document.readyState") == "\"complete\""; }));
    }
    void TearDown() override {
        if (auto view = handle().get_webview(label_))
            (void)view->close();
    }

    static AppHandle handle() { return app_->handle(); }
    std::string page(const std::string& script) { return eval_json(handle(), label_, script); }
    void isolated(const std::string& script) {
        ASSERT_TRUE(handle().get_webview(label_)->eval_isolated(script));
    }
    // Waits for the count to reach `count`, then a while longer to see that it stays there.
    bool signals_settle_at(int count) {
        return wait_until([&] { return signals_ >= count; }) &&
               !wait_until([&] { return signals_ > count; }, 400ms);
    }

    static App* app_;
    std::string label_;
    std::atomic<int> signals_{0};
};

App* IsolatedWorld::app_ = nullptr;

TEST_F(IsolatedWorld, SharesThePagesDocumentButNotItsObjectsAndOnlyItCanSignal) {
    EXPECT_EQ(page("typeof window.webkit.messageHandlers.__host_signal__"), "\"undefined\"");
    EXPECT_EQ(page("typeof hostSignal"), "\"undefined\"");

    isolated(
        "window.leftBehind = 1; document.body.dataset.seen = typeof hostSignal; hostSignal();");
    EXPECT_TRUE(signals_settle_at(1));
    EXPECT_EQ(page("document.body.dataset.seen"), "\"function\"");
    EXPECT_EQ(page("typeof window.leftBehind"), "\"undefined\"");

    // The page's changes to its own built-ins do not reach the isolated world.
    (void)page("window.MutationObserver = null; Array.prototype.push = null; 0");
    isolated("new MutationObserver(() => hostSignal()).observe(document.body, {childList: true});");
    (void)page("document.body.append(document.createElement('i')); 0");
    EXPECT_TRUE(signals_settle_at(2));
}

TEST_F(IsolatedWorld, TheThemeWakeObserverSignalsAtInstallAndAtEveryChangeOfTheRoot) {
    const std::string wake(theme::THEME_WAKE_SCRIPT);
    isolated(wake);
    EXPECT_TRUE(signals_settle_at(1)) << "installed";

    (void)page("document.documentElement.classList.add('dark'); 0");
    EXPECT_TRUE(signals_settle_at(2)) << "the dark mark";

    // A root element put in place of the old one is watched in its turn.
    (void)page("const root = document.createElement('html'); root.className = 'dark';"
               "document.replaceChild(root, document.documentElement); 0");
    EXPECT_TRUE(signals_settle_at(3)) << "the root replaced";
    (void)page("document.documentElement.classList.remove('dark'); 0");
    EXPECT_TRUE(signals_settle_at(4)) << "the new root's class";

    // Installed once per document: a second install only says it is there.
    isolated(wake);
    EXPECT_TRUE(signals_settle_at(5));
    (void)page("document.documentElement.classList.add('dark'); 0");
    EXPECT_TRUE(signals_settle_at(6)) << "one observer, one signal";

    // A burst of changes within one moment wakes the host at most twice: at once and after it.
    (void)page("(async () => { for (let i = 0; i < 50; i++) {"
               "document.documentElement.classList.toggle('dark'); await null; } })(); 0");
    ASSERT_TRUE(wait_until([&] { return signals_ >= 7; }));
    EXPECT_FALSE(wait_until([&] { return signals_ > 8; }, 500ms));
}

} // namespace
