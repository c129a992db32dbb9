// The chrome view's alert and confirm as native modal dialogs of its window, on the real engine.
#include "support/gtk_test_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

using namespace framework;
using namespace std::chrono_literals;

namespace {

using gtk_test::eval_json;
using gtk_test::wait_until;

const char* INDEX_HTML =
    "<!doctype html><html><head><title>chrome</title></head><body></body></html>";

// Kept in a static so the compressed bytes stay alive for as long as the app serves them.
std::vector<std::uint8_t>& index_html() {
    static std::vector<std::uint8_t> bytes = gtk_test::brotli(INDEX_HTML);
    return bytes;
}

// The message dialogs open right now, among the toplevel windows.
std::vector<GtkMessageDialog*> message_dialogs() {
    // Only visible message dialogs count, so a dialog that was answered but not yet destroyed does
    // not.
    std::vector<GtkMessageDialog*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialogs.push_back(GTK_MESSAGE_DIALOG(item->data));
    g_list_free(toplevels);
    return dialogs;
}

std::string text_of(GtkMessageDialog* dialog) {
    gchar* text = nullptr;
    // g_object_get hands back a copy, which is freed after copying; a null text becomes an empty
    // string.
    g_object_get(dialog, "text", &text, nullptr);
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// Matches the confirm text in the case below, whose source has "\\n" in C++, so the page's string
// holds real newlines.
constexpr const char* PROMPT =
    "Atualização 0.2.0 disponível para o Nuvra - ERP.\n\nInstalar agora?";

class ScriptDialogs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gtk_test::use_private_data_folders("script-dialogs-XXXXXX");
        auto started =
            gtk_test::start_one_page_app("test.framework.dialogs", "dialogs test", index_html());
        ASSERT_TRUE(started) << started.error();
        app_ = *started;
        ASSERT_TRUE(wait_until(
            [] { return eval_json(handle(), "main", "document.readyState") == "\"complete\""; }));
    }
    static AppHandle handle() { return app_->handle(); }
    static App* app_;

    // Runs `script` in the chrome page, answers its one native dialog, and gives the script's
    // completion value, which the page reaches only once the dialog is answered.
    static std::string answer_dialog(const std::string& script,
                                     const std::function<void(GtkDialog*)>& answer) {
        auto webview = handle().get_webview("main");
        if (!webview)
            return "<no webview>";
        std::optional<std::string> result;
        (void)webview->eval_with_callback(script, [&](std::string json) { result = json; });
        // Exactly one dialog must be open; any other count until the timeout gives "<no dialog>".
        if (!wait_until([] { return message_dialogs().size() == 1; }))
            return "<no dialog>";
        answer(GTK_DIALOG(message_dialogs().front()));
        if (!wait_until([&] { return result.has_value(); }))
            return "<no answer>";
        return *result;
    }
};

App* ScriptDialogs::app_ = nullptr;

TEST_F(ScriptDialogs, AConfirmIsAModalDialogOfTheWindowThatAnswersTrueOnlyOnOk) {
    // Each way of ending the dialog, with the confirm() value it must give: "true" only for OK.
    const struct {
        const char* name;
        std::function<void(GtkDialog*)> answer;
        const char* result;
    } cases[] = {
        {"OK", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }, "true"},
        {"Cancel", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }, "false"},
        // What Escape does: the dialog's "close" key binding.
        {"Escape", [](GtkDialog* d) { g_signal_emit_by_name(d, "close"); }, "false"},
        {"window closed",
         [](GtkDialog* d) {
             // A delete event, as the window manager sends when the dialog's window is closed.
             GdkEvent* event = gdk_event_new(GDK_DELETE);
             // gdk_event_free drops this reference to the window.
             event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(d))));
             gtk_main_do_event(event);
             gdk_event_free(event);
         },
         "false"},
    };
    // The cases run in turn on the same page; each waits for its dialog to go, so the next can
    // again expect exactly one.
    for (const auto& c : cases) {
        auto result = answer_dialog(
            std::string("window.answer = confirm(") + "'" +
                "Atualização 0.2.0 disponível para o Nuvra - ERP.\\n\\nInstalar agora?" + "');",
            [&](GtkDialog* d) {
                EXPECT_EQ(text_of(GTK_MESSAGE_DIALOG(d)), PROMPT) << c.name;
                EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d))) << c.name;
                auto* parent = gtk_window_get_transient_for(GTK_WINDOW(d));
                ASSERT_NE(parent, nullptr) << c.name;
                EXPECT_STREQ(gtk_window_get_title(parent), "dialogs test") << c.name;
                c.answer(d);
            });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(wait_until([] { return message_dialogs().empty(); })) << c.name;
    }
}

TEST_F(ScriptDialogs, AnAlertIsAModalDialogAndThePageGoesOnAfterIt) {
    auto result = answer_dialog(
        "alert('Não foi possível instalar a atualização. Tente pelo menu do tray.'); 'after'",
        [](GtkDialog* d) {
            EXPECT_EQ(text_of(GTK_MESSAGE_DIALOG(d)),
                      "Não foi possível instalar a atualização. Tente pelo menu do tray.");
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
            // Dismissing the alert lets the script go on to its completion value, the JSON string
            // "after".
            gtk_dialog_response(d, GTK_RESPONSE_CLOSE);
        });
    EXPECT_EQ(result, "\"after\"");
}

TEST_F(ScriptDialogs, TabViewsKeepTheEnginesOwnDialogs) {
    auto window = handle().get_window("main");
    ASSERT_TRUE(window.has_value());
    // Tab views show web pages: this one comes from a web server.
    static gtk_test::PageServer web({{"/", "<!doctype html><title>tab</title>"}});
    ASSERT_TRUE(
        window->add_child(WebviewBuilder{"tab-1", web.url("/"), true, {}}, {0, 87}, {400, 300}));
    ASSERT_TRUE(wait_until(
        [] { return eval_json(handle(), "tab-1", "document.readyState") == "\"complete\""; }));
    // The alert is deferred with setTimeout so that this eval returns before any dialog could
    // block it.
    eval_json(handle(), "tab-1", "setTimeout(() => alert('no native dialog'), 0); true");
    // The predicate is never true, so this simply waits the full 500 ms, giving a native dialog
    // time to appear if one were opened.
    wait_until([] { return false; }, 500ms);
    EXPECT_TRUE(message_dialogs().empty());
}

} // namespace
