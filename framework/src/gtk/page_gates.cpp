// The gates between a page and what it asks the engine for: navigations, new windows and
// downloads. Each asks the page policy; the presses counted here are what the policy calls a
// user's press.
#include "gtk_runtime_class.hpp"

#include "framework/page_policy.hpp"

namespace framework::gtk {

namespace {

page_policy::View kind_of(const ViewRecord& record) {
    return record.child ? page_policy::View::Tab : page_policy::View::Chrome;
}

std::string page_url_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

} // namespace

page_policy::Decision GtkRuntime::may_navigate(const ViewRecord& record, const std::string& url) {
    return page_policy::decide(
        {kind_of(record), page_policy::Request::Navigation, url, page_url_of(record.view)});
}

page_policy::Decision GtkRuntime::may_load(const ViewRecord& record, const std::string& url) {
    return page_policy::decide({kind_of(record), page_policy::Request::Load, url, {}});
}

gboolean GtkRuntime::handle_user_press(const std::string& label, GdkEvent* event) {
    auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS) {
        if (auto* record = view(label))
            ++record->user_presses;
    }
    return FALSE; // the page still gets the event
}

bool GtkRuntime::take_unused_press(ViewRecord& record) {
    if (record.press_used == record.user_presses)
        return false;
    record.press_used = record.user_presses;
    return true;
}

std::optional<std::string> navigation_decision_url(WebKitPolicyDecision* decision,
                                                   WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return std::nullopt;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return std::string(uri ? uri : "");
}

// Every navigation of every frame, whoever started it: a refused one never starts.
gboolean GtkRuntime::handle_decide_policy(const std::string& label, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
    auto* record = view(label);
    auto url = navigation_decision_url(decision, type);
    if (!record || !url)
        return FALSE;
    if (may_navigate(*record, *url).allowed)
        return FALSE;                  // the engine goes on as it would
    record->navigation_target.clear(); // no load of it will start
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A server's redirect asks no navigation policy of the view, nor does the load the engine
// starts of its own after a redirect it would not follow (to data:): such a load is stopped as
// soon as the engine names its URL. Every other load was asked for before it started.
void GtkRuntime::refuse_unasked_load(const std::string& label, WebKitLoadEvent event) {
    auto* record = view(label);
    if (!record || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED))
        return;
    if (!may_navigate(*record, page_url_of(record->view)).allowed)
        webkit_web_view_stop_loading(record->view);
}

GtkWidget* GtkRuntime::handle_create(const std::string& label, WebKitNavigationAction* action) {
    auto* record = view(label);
    if (!record || !record->hooks.on_new_window)
        return nullptr;
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    // The engine marks every request a click handler makes as gestured, however many there
    // are: only the first since the latest press counts as the user's.
    bool pressed = webkit_navigation_action_is_user_gesture(action) && take_unused_press(*record);
    auto decision = page_policy::decide({kind_of(*record), page_policy::Request::NewWindow, url,
                                         page_url_of(record->view), pressed});
    if (!decision.allowed)
        return nullptr;
    // Opened once this signal is over: a view made during it would become the page's opened
    // window, with a live window.opener back into this page. The press that opened it lets
    // the new page save one download of its own.
    auto hook = record->hooks.on_new_window;
    (void)run_on_main_thread_when_idle([this, hook, url] {
        opening_for_a_press_ = true;
        hook(url);
        opening_for_a_press_ = false;
    });
    return nullptr; // the engine opens no window of its own
}

// A download of any view: kept only when the view's page may save it now, else cancelled
// before anything is written.
void GtkRuntime::handle_download_started(WebKitDownload* download) {
    auto* engine_view = webkit_download_get_web_view(download);
    ViewRecord* record = nullptr;
    for (auto& [label, candidate] : views_)
        if (candidate.view == engine_view)
            record = &candidate;
    auto* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!record) {
        webkit_download_cancel(download);
        return;
    }
    bool pressed = take_unused_press(*record);
    auto decision = page_policy::decide({kind_of(*record), page_policy::Request::Download,
                                         uri ? uri : "", page_url_of(record->view), pressed});
    if (!decision.allowed) {
        webkit_download_cancel(download);
        return;
    }
    save_into_download_folder(download);
}

} // namespace framework::gtk
