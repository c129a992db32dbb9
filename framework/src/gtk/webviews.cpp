// Web views: creating them, their requests, and the engine's signals back into the framework.
#include "gtk_runtime_class.hpp"
#include "signal_trampoline.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace framework::gtk {

namespace {

// The isolated world's one message channel; registered in that world only, so the page's own
// scripts find no such handler.
constexpr const char* ISOLATED_WORLD = "framework-isolated";
constexpr const char* ISOLATED_SIGNAL_HANDLER = "__host_signal__";
// How often, 50 ms apart, an isolated script is tried again while it lands in a stale document.
constexpr int ISOLATED_EVAL_ATTEMPTS = 40;
constexpr guint ISOLATED_EVAL_RETRY_MS = 50;

// On GTK 3 the engine parents a text view of its own (it reads key bindings through it) to
// every web view and never unparents it: the view's destruction leaves it, some 17 KB a view,
// for ever. Removed first, it goes with the view.
void destroy_view(WebKitWebView* view) {
    std::vector<GtkWidget*> internal;
    gtk_container_forall(
        GTK_CONTAINER(view),
        +[](GtkWidget* child, gpointer list) {
            if (GTK_IS_TEXT_VIEW(child))
                static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
        },
        &internal);
    for (auto* child : internal)
        gtk_container_remove(GTK_CONTAINER(view), child);
    gtk_widget_destroy(GTK_WIDGET(view));
}

// Answers the engine's context-menu signal: no menu is shown.
gboolean show_no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              gpointer) {
    return TRUE;
}

} // namespace

Result<WebKitWebView*> GtkRuntime::make_view(const WebviewSpec& spec,
                                             const std::string& window_label, bool child) {
    auto manager = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : spec.init_scripts) {
        auto script = user_script_ptr::adopt(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager.get(), script.get());
    }
    auto* ctx = signal_context(spec.label);
    connect_bridge(manager.get(), ctx);
    std::string isolated_signal =
        std::string("script-message-received::") + ISOLATED_SIGNAL_HANDLER;
    connect_signal<&GtkRuntime::handle_isolated_signal>(manager.get(), isolated_signal.c_str(),
                                                        ctx);
    webkit_user_content_manager_register_script_message_handler_in_world(
        manager.get(), ISOLATED_SIGNAL_HANDLER, ISOLATED_WORLD);

    // Tab views share one engine process: a new tab then costs no process start.
    WebKitWebView* related = nullptr;
    if (child)
        for (auto& [other_label, other] : views_)
            if (other.child) {
                related = other.view;
                break;
            }
    // A related view takes its context and automation mode from the view it relates to.
    auto* widget = GTK_WIDGET(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager.get(),
                               "related-view", related, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                               child ? web_context() : chrome_context(), "user-content-manager",
                               manager.get(), "is-controlled-by-automation", automation_enabled(),
                               nullptr));
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (!child) {
        // A window's own page is a band of controls under its child views. Painted without the
        // compositor, its engine process keeps no GL context, compositing surfaces and tiles
        // for the whole window: some 75 MB less under a software GL. Child views keep the
        // engine's default.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // The band is the window's own controls: the engine's browser menu (back, reload) has
        // nothing for it, and its reload would load the band itself again.
        g_signal_connect(view, "context-menu", G_CALLBACK(show_no_context_menu), nullptr);
    }
    // Before any handler that decides: the first one to decide ends the signal's emission.
    connect_signal<&GtkRuntime::note_navigation_target>(view, "decide-policy", ctx);
    connect_signal<&GtkRuntime::handle_decide_policy>(view, "decide-policy", ctx);
    connect_signal<&GtkRuntime::refuse_unasked_load>(view, "load-changed", ctx);
    connect_signal<&GtkRuntime::handle_load_changed>(view, "load-changed", ctx);
    connect_signal<&GtkRuntime::handle_title_changed>(view, "notify::title", ctx);
    connect_signal<&GtkRuntime::handle_create>(view, "create", ctx);
    connect_signal<&GtkRuntime::handle_user_press>(view, "button-press-event", ctx);
    connect_signal<&GtkRuntime::handle_user_press>(view, "key-press-event", ctx);
    connect_signal<&GtkRuntime::handle_view_close>(view, "close", ctx);
    connect_signal<&GtkRuntime::handle_button_press>(view, "button-press-event", ctx);
    connect_signal<&GtkRuntime::handle_web_process_terminated>(view, "web-process-terminated", ctx);
    connect_signal<&GtkRuntime::handle_view_destroyed>(view, "destroy", ctx);

    ViewRecord record;
    record.label = spec.label;
    record.window_label = window_label;
    record.view = view;
    record.content_manager = std::move(manager);
    record.hooks = spec.hooks;
    record.child = child;
    if (opening_for_a_press_) {
        // The press that opened this view lets its page save one download; it opens no window.
        record.user_presses = 1;
        record.press_used = 0;
    }
    record.rect = {static_cast<int>(std::lround(spec.position.x)),
                   static_cast<int>(std::lround(spec.position.y)),
                   static_cast<int>(std::lround(spec.size.width)),
                   static_cast<int>(std::lround(spec.size.height))};
    views_[spec.label] = std::move(record);
    return view;
}

Result<void> GtkRuntime::create_child_webview(const std::string& window_label,
                                              const WebviewSpec& spec) {
    auto* record = window(window_label);
    if (!record)
        return fail("window not found");
    if (views_.contains(spec.label))
        return fail("a webview with this label already exists");
    // Native code loads past the engine's own refusals (file:, javascript: in the page): the
    // policy is asked first.
    auto admitted =
        page_policy::decide({page_policy::View::Tab, page_policy::Request::Load, spec.url, ""});
    if (!admitted.allowed)
        return fail("refused to load " + spec.url + ": " + std::string(admitted.reason));
    auto view = make_view(spec, window_label, true);
    if (!view)
        return fail(view.error());
    gtk_overlay_add_overlay(record->overlay, GTK_WIDGET(*view));
    webkit_web_view_load_uri(*view, spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(*view));
    return {};
}

// The overlay asks where each tab view goes, on every allocation.
gboolean GtkRuntime::handle_child_position(const std::string&, GtkWidget* widget,
                                           GdkRectangle* allocation) {
    for (auto& [label, record] : views_) {
        if (GTK_WIDGET(record.view) == widget && record.child) {
            *allocation = record.rect;
            return TRUE;
        }
    }
    return FALSE;
}

Result<void> GtkRuntime::webview_request(const std::string& label, WebviewRequest request) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    auto* widget = GTK_WIDGET(record->view);
    switch (request) {
    case WebviewRequest::Show:
        if (record->child && !gtk_widget_get_visible(widget))
            show_child_at_its_size(*record);
        else
            gtk_widget_show(widget);
        break;
    case WebviewRequest::Hide:
        gtk_widget_hide(widget);
        break;
    case WebviewRequest::Focus:
        gtk_widget_grab_focus(widget);
        break;
    case WebviewRequest::Reload:
        webkit_web_view_reload(record->view);
        break;
    case WebviewRequest::GoBack:
        webkit_web_view_go_back(record->view); // nothing happens without history
        break;
    case WebviewRequest::GoForward:
        webkit_web_view_go_forward(record->view);
        break;
    case WebviewRequest::Close:
        if (!record->child)
            return fail("a window's own web view closes with its window");
        destroy_view(record->view); // the destroy handler forgets the record
        break;
    }
    return {};
}

// GTK does not allocate hidden widgets: a view hidden through a resize still has its old size.
// It is shown unmapped, given its place by its overlay, and only then mapped, so that its page
// never lays out or paints at the stale size.
void GtkRuntime::show_child_at_its_size(ViewRecord& record) {
    auto* widget = GTK_WIDGET(record.view);
    auto* owner = window(record.window_label);
    if (!owner || !gtk_widget_get_realized(GTK_WIDGET(owner->overlay))) {
        gtk_widget_show(widget);
        return;
    }
    gtk_widget_set_child_visible(widget, FALSE);
    gtk_widget_show(widget);
    GtkAllocation overlay_area;
    gtk_widget_get_allocation(GTK_WIDGET(owner->overlay), &overlay_area);
    gtk_widget_size_allocate(GTK_WIDGET(owner->overlay), &overlay_area);
    gtk_widget_set_child_visible(widget, TRUE);
}

Result<void> GtkRuntime::webview_set_position(const std::string& label, LogicalPosition p) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    record->rect.x = static_cast<int>(std::lround(p.x));
    record->rect.y = static_cast<int>(std::lround(p.y));
    gtk_widget_queue_resize(GTK_WIDGET(record->view));
    return {};
}

Result<void> GtkRuntime::webview_set_size(const std::string& label, LogicalSize size) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    record->rect.width = static_cast<int>(std::lround(size.width));
    record->rect.height = static_cast<int>(std::lround(size.height));
    gtk_widget_queue_resize(GTK_WIDGET(record->view));
    return {};
}

Result<void> GtkRuntime::webview_navigate(const std::string& label, const std::string& url) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    if (auto admitted = may_load(*record, url); !admitted.allowed)
        return fail("refused to load " + url + ": " + std::string(admitted.reason));
    webkit_web_view_load_uri(record->view, url.c_str());
    return {};
}

Result<std::string> GtkRuntime::webview_url(const std::string& label) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    const char* uri = webkit_web_view_get_uri(record->view);
    return std::string(uri ? uri : "");
}

namespace {

// The completion value of an evaluation; nothing when the script failed.
gobject_ptr<JSCValue> evaluation_result(GObject* source, GAsyncResult* result) {
    GError* raw_error = nullptr;
    auto value = gobject_ptr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    gerror_ptr error(raw_error);
    return value;
}

struct EvalCall {
    std::function<void(std::string)> on_result;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    auto value = evaluation_result(source, result);
    std::string json;
    if (value && !jsc_value_is_undefined(value.get())) {
        gchar_ptr text(jsc_value_to_json(value.get(), 0));
        if (text)
            json = text.get();
    }
    if (call->on_result)
        call->on_result(std::move(json));
}

} // namespace

Result<void> GtkRuntime::webview_eval(const std::string& label, const std::string& script,
                                      std::function<void(std::string)> on_result) {
    auto* record = view(label);
    if (!record)
        return fail("webview not found");
    auto* call = new EvalCall{std::move(on_result)};
    webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_eval_finished, call);
    return {};
}

namespace {

struct IsolatedEval {
    GtkRuntime* runtime;
    std::string label;
    std::string script;
    int attempts_left;
};

void try_isolated_eval(std::unique_ptr<IsolatedEval> eval);

void on_isolated_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<IsolatedEval> eval(static_cast<IsolatedEval*>(data));
    auto value = evaluation_result(source, result);
    bool stale = value && jsc_value_is_boolean(value.get()) && !jsc_value_to_boolean(value.get());
    if (!stale || --eval->attempts_left <= 0)
        return;
    g_timeout_add(
        ISOLATED_EVAL_RETRY_MS,
        +[](gpointer pending) -> gboolean {
            try_isolated_eval(std::unique_ptr<IsolatedEval>(static_cast<IsolatedEval*>(pending)));
            return G_SOURCE_REMOVE;
        },
        eval.release());
}

// The engine runs the first scripts of a view's isolated world in the view's initial empty
// document, even after the page has replaced it; such a run answers false and is tried again.
void try_isolated_eval(std::unique_ptr<IsolatedEval> eval) {
    auto* view = eval->runtime->webkit_view(eval->label);
    if (!view)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    bool blank_page = !uri || std::string_view(uri) == "about:blank";
    // The script gets its hostSignal() as an argument, leaving no name behind in the world.
    std::string wrapped =
        std::string("(() => {\n") +
        (blank_page ? "" : "if (location.href === 'about:blank') return false;\n") +
        "((hostSignal) => {\n" + eval->script + "\n})(() => window.webkit.messageHandlers." +
        ISOLATED_SIGNAL_HANDLER + ".postMessage(null));\nreturn true;\n})()";
    webkit_web_view_evaluate_javascript(view, wrapped.c_str(), static_cast<gssize>(wrapped.size()),
                                        ISOLATED_WORLD, nullptr, nullptr, on_isolated_eval_finished,
                                        eval.release());
}

} // namespace

Result<void> GtkRuntime::webview_eval_isolated(const std::string& label,
                                               const std::string& script) {
    if (!view(label))
        return fail("webview not found");
    try_isolated_eval(
        std::make_unique<IsolatedEval>(IsolatedEval{this, label, script, ISOLATED_EVAL_ATTEMPTS}));
    return {};
}

// --- engine callbacks into the framework ---

#ifdef FRAMEWORK_ALLOW_AUTOMATION
namespace {

// Test builds tell a benchmark when the first window's page has loaded.
void notify_first_load() {
    static bool notified = false;
    const char* fd_text = std::getenv("FRAMEWORK_READY_FD");
    if (notified || !fd_text)
        return;
    notified = true;
    int fd = std::atoi(fd_text);
    (void)!::write(fd, "loaded\n", 7);
}

} // namespace
#endif

// Frames' navigations are asked about too; the main frame's own comes last before its load.
gboolean GtkRuntime::note_navigation_target(const std::string& label,
                                            WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type) {
    auto* record = view(label);
    auto url = navigation_decision_url(decision, type);
    if (!record || !url)
        return FALSE;
    record->navigation_target = std::move(*url);
    return FALSE; // only noted: deciding is left to others
}

void GtkRuntime::handle_load_changed(const std::string& label, WebKitLoadEvent event) {
    auto* record = view(label);
    if (record && event == WEBKIT_LOAD_COMMITTED)
        give_document_token(*record);
#ifdef FRAMEWORK_ALLOW_AUTOMATION
    if (record && !record->child && event == WEBKIT_LOAD_FINISHED)
        notify_first_load();
#endif
    if (record && event == WEBKIT_LOAD_FINISHED) {
        record->reloading_after_crash = false;
        record->navigation_target.clear();
    }
    if (!record || !record->hooks.on_page_load)
        return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(record->view);
    std::string url = uri ? uri : "";
    // A load the page started (a link, a form) still shows the old URL as it starts.
    if (event == WEBKIT_LOAD_STARTED && !record->navigation_target.empty())
        url = std::exchange(record->navigation_target, {});
    auto hook = record->hooks.on_page_load; // the hook may close this view
    hook(url, event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

void GtkRuntime::handle_title_changed(const std::string& label, GParamSpec*) {
    auto* record = view(label);
    if (!record || !record->hooks.on_title_changed)
        return;
    const char* title = webkit_web_view_get_title(record->view);
    auto hook = record->hooks.on_title_changed;
    hook(title ? title : "");
}

void GtkRuntime::handle_isolated_signal(const std::string& label, JSCValue*) {
    auto* record = view(label);
    if (record && record->hooks.on_isolated_signal)
        record->hooks.on_isolated_signal();
}

void GtkRuntime::handle_view_close(const std::string& label) {
    auto* record = view(label);
    if (!record)
        return;
    if (auto hook = record->hooks.on_close_requested) {
        // Its owner closes it, after the engine's signal is over.
        (void)run_on_main_thread_when_idle(std::move(hook));
        return;
    }
    if (record->child) {
        destroy_view(record->view);
    } else if (auto* owner = window(record->window_label)) {
        gtk_window_close(owner->window);
    }
}

// A crashed page comes back by itself once; a page that crashes again before it has loaded
// stays blank until reloaded by hand. The view stays in the registry either way.
// It comes back by going to its current history entry, not by a reload: the engine starts a
// process of its own for every reloaded page, while a page that loads without a process joins
// the process of the view it was created related to, so the tabs share one again.
void GtkRuntime::handle_web_process_terminated(const std::string& label,
                                               WebKitWebProcessTerminationReason reason) {
    auto* record = view(label);
    if (!record || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || record->reloading_after_crash)
        return;
    record->reloading_after_crash = true;
    auto* history = webkit_web_view_get_back_forward_list(record->view);
    if (auto* current = webkit_back_forward_list_get_current_item(history))
        webkit_web_view_go_to_back_forward_list_item(record->view, current);
    else if (const char* uri = webkit_web_view_get_uri(record->view))
        webkit_web_view_load_uri(record->view, uri); // crashed before its first page committed
}

gboolean GtkRuntime::handle_button_press(const std::string& label, GdkEventButton* event) {
    auto* record = view(label);
    auto* owner = record ? window(record->window_label) : nullptr;
    if (!owner)
        return FALSE;
    owner->press_time = event->time;
    owner->press_x_root = static_cast<int>(event->x_root);
    owner->press_y_root = static_cast<int>(event->y_root);
    return FALSE; // the page gets the press as usual
}

void GtkRuntime::handle_view_destroyed(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end())
        return;
    bool child = it->second.child;
    views_.erase(it);
    if (child && listener_)
        listener_->on_webview_closed(label);
}

} // namespace framework::gtk
