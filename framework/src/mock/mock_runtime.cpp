// The in-memory runtime for unit tests: records calls, plays back what an engine reports.
#include "mock_runtime.hpp"

namespace framework::mock {

namespace {

// Gives the names used in recorded calls, such as "window_request main Show". A value outside the
// enumerators gives "?".
const char* window_request_name(WindowRequest request) {
    switch (request) {
    case WindowRequest::Show:
        return "Show";
    case WindowRequest::Hide:
        return "Hide";
    case WindowRequest::Minimize:
        return "Minimize";
    case WindowRequest::Unminimize:
        return "Unminimize";
    case WindowRequest::Maximize:
        return "Maximize";
    case WindowRequest::Unmaximize:
        return "Unmaximize";
    case WindowRequest::ToggleMaximize:
        return "ToggleMaximize";
    case WindowRequest::Focus:
        return "Focus";
    case WindowRequest::Close:
        return "Close";
    case WindowRequest::StartDragging:
        return "StartDragging";
    }
    return "?";
}

// Gives the names used in recorded calls, such as "webview_request tab Reload"; a value outside
// the enumerators gives "?".
const char* webview_request_name(WebviewRequest request) {
    switch (request) {
    case WebviewRequest::Show:
        return "Show";
    case WebviewRequest::Hide:
        return "Hide";
    case WebviewRequest::Focus:
        return "Focus";
    case WebviewRequest::Close:
        return "Close";
    case WebviewRequest::Reload:
        return "Reload";
    case WebviewRequest::GoBack:
        return "GoBack";
    case WebviewRequest::GoForward:
        return "GoForward";
    }
    return "?";
}

std::string format_double(double value) {
    std::string text = std::to_string(value);
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

// The constructing thread counts as the main thread for is_main_thread and run_on_main_thread.
MockRuntime::MockRuntime() : main_thread_(std::this_thread::get_id()) {}

std::vector<std::string> MockRuntime::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can read the calls while other threads keep recording.
    return calls_;
}

void MockRuntime::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::optional<MockRuntime::WebviewState> MockRuntime::webview(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return std::nullopt;
    // Returns a copy rather than a reference, so nothing points into the map once the lock is
    // released.
    return it->second;
}

std::optional<MockRuntime::WindowState> MockRuntime::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

std::string MockRuntime::focused_webview() const {
    std::lock_guard lock(mutex_);
    return focused_webview_;
}

void MockRuntime::set_window_size(const std::string& label, PhysicalSize size, double scale) {
    std::lock_guard lock(mutex_);
    // operator[] creates the window record if it is missing. A later create_window keeps this
    // size, because it only fills in a zero width.
    windows_[label].inner_size = size;
    windows_[label].scale_factor = scale;
}

void MockRuntime::fail_next(const std::string& call_prefix, std::string error) {
    std::lock_guard lock(mutex_);
    // One pending failure per prefix: a second call with the same prefix replaces the error. It is
    // consumed by the first recorded call that starts with the prefix.
    failures_[call_prefix] = std::move(error);
}

void MockRuntime::set_eval_answer(
    std::function<std::string(const std::string&, const std::string&)> answer) {
    std::lock_guard lock(mutex_);
    eval_answer_ = std::move(answer);
}

// Every call is appended before the failures are checked, so a failed call still shows in calls().
Result<void> MockRuntime::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        // This is a prefix match, so "window_request main" fails any request to that window.
        // Erasing and returning at once keeps the iterator from being used after erase.
        if (call.starts_with(it->first)) {
            auto error = it->second;
            failures_.erase(it);
            return fail(error);
        }
    }
    return {};
}

// Returns how many tasks ran. Each task runs outside the lock, so a task may post more work, which
// this same drain then runs and counts.
int MockRuntime::drain() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty())
                return ran;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t MockRuntime::pending_posts() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

// Runs at most one posted task, in posting order, and returns false when none is waiting.
bool MockRuntime::run_next_posted() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty())
            return false;
        task = std::move(posted_.front());
        posted_.pop_front();
    }
    task();
    return true;
}

// The dropped tasks are destroyed when the local queue goes out of scope, after the lock is
// released, so their captures are freed without holding it.
std::size_t MockRuntime::discard_posted() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(posted_);
    }
    return dropped.size();
}

void MockRuntime::fire_ready() {
    // set_listener must have been called first; the same holds for every fire method that reaches
    // listener_ and for run.
    listener_->on_ready();
}

// An unknown label is ignored. The URL is stored before the hook runs, and the hook is copied so
// it runs outside the lock and may call back into the mock.
void MockRuntime::fire_page_load(const std::string& label, const std::string& url,
                                 PageLoadEvent event) {
    std::function<void(const std::string&, PageLoadEvent)> hook;
    {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        if (it == webviews_.end())
            return;
        it->second.url = url;
        hook = it->second.hooks.on_page_load;
    }
    if (hook)
        hook(url, event);
}

void MockRuntime::fire_isolated_signal(const std::string& label) {
    if (auto hook = hook_of(label, &WebviewHooks::on_isolated_signal))
        hook();
}

void MockRuntime::fire_title(const std::string& label, const std::string& title) {
    if (auto hook = hook_of(label, &WebviewHooks::on_title_changed))
        hook(title);
}

bool MockRuntime::fire_new_window(const std::string& label, const std::string& url) {
    auto hook = hook_of(label, &WebviewHooks::on_new_window);
    // Without a hook the new window is reported as not handled.
    return hook ? hook(url) : false;
}

void MockRuntime::fire_close_request(const std::string& label) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        if (it == webviews_.end())
            return;
        hook = it->second.hooks.on_close_requested;
        // With no close hook the view is removed at once and the listener is told it closed. With
        // a hook, the view stays and the hook decides what happens.
        if (!hook)
            webviews_.erase(it);
    }
    if (hook)
        hook();
    else
        listener_->on_webview_closed(label);
}

void MockRuntime::fire_resize(const std::string& window_label, PhysicalSize size) {
    {
        std::lock_guard lock(mutex_);
        // Always notifies the listener, even if the size did not change, and creates the window
        // record if it is missing.
        windows_[window_label].inner_size = size;
    }
    listener_->on_window_resized(window_label, size);
}

void MockRuntime::fire_allocation(const std::string& window_label, PhysicalSize size) {
    bool resized = false;
    {
        std::lock_guard lock(mutex_);
        windows_[window_label].inner_size = size;
        auto watch = allocations_.find(window_label);
        // Notifies only when this window's allocation watch reports a changed size. A window never
        // passed to create_window has no watch, so it stores the size but never notifies.
        resized = watch != allocations_.end() && watch->second.changes_size(size);
    }
    if (resized)
        listener_->on_window_resized(window_label, size);
}

bool MockRuntime::fire_close_requested(const std::string& window_label) {
    // The listener returns true to prevent the close. Otherwise the window and every web view
    // belonging to it are removed before on_window_destroyed is sent, and the result is returned
    // to the test.
    bool prevented = listener_->on_window_close_requested(window_label);
    if (!prevented) {
        {
            std::lock_guard lock(mutex_);
            windows_.erase(window_label);
            std::erase_if(webviews_, [&](const auto& entry) {
                return entry.second.window_label == window_label;
            });
        }
        listener_->on_window_destroyed(window_label);
    }
    return prevented;
}

void MockRuntime::fire_ipc(const std::string& webview_label, const std::string& page_url,
                           const std::string& body, IpcReply reply) {
    listener_->on_ipc_message(webview_label, page_url, body, std::move(reply));
}

std::optional<int> MockRuntime::quit_code() const {
    std::lock_guard lock(mutex_);
    return quit_code_;
}

void MockRuntime::set_listener(RuntimeListener* listener) {
    listener_ = listener;
}

void MockRuntime::set_assets(const EmbeddedAssets* assets_) {
    assets = assets_;
}

void MockRuntime::set_data_directories(std::string data, std::string cache) {
    data_dir = std::move(data);
    cache_dir = std::move(cache);
}

// A label that already exists is updated in place rather than rejected. The window's own web view
// is stored under the spec's web view label.
Result<void> MockRuntime::create_window(const WindowSpec& spec) {
    auto recorded = record("create_window " + spec.label);
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    auto& window = windows_[spec.label];
    window.title = spec.title;
    window.visible = spec.visible;
    window.decorations = spec.decorations;
    // Keeps a size set earlier by set_window_size; otherwise the size comes from the spec, with no
    // screen to bound it.
    if (window.inner_size.width == 0) {
        WholeSize size = whole_inner_size(spec.inner_size, std::nullopt);
        window.inner_size = {static_cast<std::uint32_t>(size.width),
                             static_cast<std::uint32_t>(size.height)};
    }
    // The watch starts from the current size, which is what fire_allocation compares each new
    // allocation against.
    allocations_.insert_or_assign(spec.label, AllocationWatch(window.inner_size));
    auto& view = webviews_[spec.webview.label];
    view.window_label = spec.label;
    view.url = spec.webview.url;
    view.accept_first_mouse = spec.webview.accept_first_mouse;
    view.hooks = spec.webview.hooks;
    view.init_scripts = spec.webview.init_scripts;
    return {};
}

Result<void> MockRuntime::create_child_webview(const std::string& window_label,
                                               const WebviewSpec& spec) {
    // Records the whole spec, for example "create_child_webview main tab page.html 10,20 800x600".
    // The call is recorded even when the window turns out not to exist.
    auto recorded =
        record("create_child_webview " + window_label + " " + spec.label + " " + spec.url + " " +
               format_double(spec.position.x) + "," + format_double(spec.position.y) + " " +
               format_double(spec.size.width) + "x" + format_double(spec.size.height));
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    if (!windows_.contains(window_label))
        return fail("window not found");
    WebviewState view;
    view.window_label = window_label;
    view.url = spec.url;
    view.position = spec.position;
    view.size = spec.size;
    view.accept_first_mouse = spec.accept_first_mouse;
    view.hooks = spec.hooks;
    view.init_scripts = spec.init_scripts;
    webviews_[spec.label] = std::move(view);
    return {};
}

Result<void> MockRuntime::window_request(const std::string& label, WindowRequest request) {
    auto recorded =
        record(std::string("window_request ") + label + " " + window_request_name(request));
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("window not found");
    auto& w = it->second;
    switch (request) {
    case WindowRequest::Show:
        w.visible = true;
        break;
    case WindowRequest::Hide:
        w.visible = false;
        break;
    case WindowRequest::Minimize:
        w.minimized = true;
        break;
    case WindowRequest::Unminimize:
        w.minimized = false;
        break;
    case WindowRequest::Maximize:
        w.maximized = true;
        break;
    case WindowRequest::Unmaximize:
        w.maximized = false;
        break;
    case WindowRequest::ToggleMaximize:
        w.maximized = !w.maximized;
        break;
    case WindowRequest::Focus:
        w.focused = true;
        break;
    case WindowRequest::Close:
        // Close and StartDragging are only recorded; the window stays in the map until
        // fire_close_requested removes it.
        break;
    case WindowRequest::StartDragging:
        break;
    }
    return {};
}

// A recorded query of one window's state.
template <class T, class Read>
Result<T> MockRuntime::query_window(const std::string& call, const std::string& label, Read read) {
    // The same record-then-lookup order as the other queries. Its failure is re-wrapped for the
    // result type T.
    auto recorded = record(call + " " + label);
    if (!recorded)
        return fail(recorded.error());
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("window not found");
    // read runs while the lock is held, so it must not call back into the mock.
    return read(it->second);
}

Result<PhysicalSize> MockRuntime::window_inner_size(const std::string& label) {
    return query_window<PhysicalSize>("window_inner_size", label,
                                      [](const WindowState& w) { return w.inner_size; });
}

Result<double> MockRuntime::window_scale_factor(const std::string& label) {
    return query_window<double>("window_scale_factor", label,
                                [](const WindowState& w) { return w.scale_factor; });
}

Result<bool> MockRuntime::window_is_maximized(const std::string& label) {
    return query_window<bool>("window_is_maximized", label,
                              [](const WindowState& w) { return w.maximized; });
}

Result<bool> MockRuntime::window_is_visible(const std::string& label) {
    return query_window<bool>("window_is_visible", label,
                              [](const WindowState& w) { return w.visible; });
}

Result<void> MockRuntime::webview_request(const std::string& label, WebviewRequest request) {
    auto recorded =
        record(std::string("webview_request ") + label + " " + webview_request_name(request));
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return fail("webview not found");
    switch (request) {
    case WebviewRequest::Show:
        it->second.visible = true;
        break;
    case WebviewRequest::Hide:
        it->second.visible = false;
        break;
    case WebviewRequest::Focus:
        // Focus only stores the label; any earlier focused view is simply replaced.
        focused_webview_ = label;
        break;
    case WebviewRequest::Close:
        // Close erases the view at once, without calling its close hook.
        webviews_.erase(it);
        break;
    case WebviewRequest::Reload:
        ++it->second.reloads;
        break;
    case WebviewRequest::GoBack:
    case WebviewRequest::GoForward:
        break; // the recorded call is all a test needs
    }
    return {};
}

// A recorded change of one web view's state.
template <class Change>
Result<void> MockRuntime::change_webview(const std::string& call, const std::string& label,
                                         Change change) {
    // The call string is recorded before the label is looked up, so a change to a missing view is
    // still recorded.
    auto recorded = record(call);
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return fail("webview not found");
    // change runs under the lock and receives the stored state, not a copy.
    change(it->second);
    return {};
}

Result<void> MockRuntime::webview_set_position(const std::string& label, LogicalPosition p) {
    // Records, for example, "webview_set_position tab 10,20.5".
    return change_webview("webview_set_position " + label + " " + format_double(p.x) + "," +
                              format_double(p.y),
                          label, [&](WebviewState& view) { view.position = p; });
}

Result<void> MockRuntime::webview_set_size(const std::string& label, LogicalSize size) {
    return change_webview("webview_set_size " + label + " " + format_double(size.width) + "x" +
                              format_double(size.height),
                          label, [&](WebviewState& view) { view.size = size; });
}

Result<void> MockRuntime::webview_navigate(const std::string& label, const std::string& url) {
    return change_webview("webview_navigate " + label + " " + url, label,
                          [&](WebviewState& view) { view.url = url; });
}

Result<std::string> MockRuntime::webview_url(const std::string& label) {
    // Unlike the other accessors this read is not recorded, so fail_next cannot make it fail.
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return fail("webview not found");
    return it->second.url;
}

Result<void> MockRuntime::webview_eval(const std::string& label, const std::string& script,
                                       std::function<void(std::string)> on_result) {
    auto recorded = record("webview_eval " + label);
    if (!recorded)
        return recorded;
    std::string answer;
    {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        if (it == webviews_.end())
            return fail("webview not found");
        // Every script is kept in order for the test to inspect, even when no one waits for a
        // result.
        it->second.evaluated.push_back(script);
        if (on_result && eval_answer_)
            answer = eval_answer_(label, script);
    }
    // The result callback runs synchronously, outside the lock. It receives an empty string when
    // no answer function is set.
    if (on_result)
        on_result(answer);
    return {};
}

Result<void> MockRuntime::webview_eval_isolated(const std::string& label,
                                                const std::string& script) {
    auto recorded = record("webview_eval_isolated " + label);
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return fail("webview not found");
    it->second.evaluated_isolated.push_back(script);
    return {};
}

Result<void> MockRuntime::open_url(const std::string& url) {
    return record("open_url " + url);
}

Result<void> MockRuntime::create_tray_icon(const TraySpec& spec) {
    auto recorded = record("create_tray_icon " + spec.id);
    if (!recorded)
        return recorded;
    std::lock_guard lock(mutex_);
    // Specs are appended even when an id repeats; the tray events then use the last icon with that
    // id.
    tray_icons_.push_back(spec);
    return {};
}

bool MockRuntime::tray_icon_shown() const {
    std::lock_guard lock(mutex_);
    // This reports the status-area flag set by set_status_area, not whether any icon was created.
    return status_area_;
}

void MockRuntime::set_status_area(bool present) {
    std::lock_guard lock(mutex_);
    status_area_ = present;
}

std::vector<TraySpec> MockRuntime::tray_icons() const {
    std::lock_guard lock(mutex_);
    return tray_icons_;
}

void MockRuntime::fire_tray_menu_event(const std::string& tray_id, const std::string& item_id) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        // The whole list is scanned with no early exit, so the last icon with a matching id wins.
        for (const auto& icon : tray_icons_)
            if (icon.id == tray_id)
                hook = icon.on_menu_event;
    }
    if (hook)
        hook(item_id);
}

void MockRuntime::fire_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    std::function<void(const TrayIconEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        // As for menu events, the last icon with a matching id supplies the hook, and it is called
        // outside the lock.
        for (const auto& icon : tray_icons_)
            if (icon.id == tray_id)
                hook = icon.on_icon_event;
    }
    if (hook)
        hook(event);
}

Result<void> MockRuntime::run_on_main_thread(std::function<void()> task) {
    // On the main thread the task runs before this returns. From any other thread it waits in the
    // queue for drain, run_next_posted or run.
    if (is_main_thread()) {
        task();
        return {};
    }
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    return {};
}

bool MockRuntime::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

int MockRuntime::run() {
    // Fires on_ready, then runs posted tasks until quit sets a code. It yields the thread whenever
    // a pass ran nothing, so it does not spin at full speed.
    listener_->on_ready();
    while (!quit_code()) {
        if (drain() == 0)
            std::this_thread::yield();
    }
    return *quit_code();
}

void MockRuntime::quit(int exit_code) {
    std::lock_guard lock(mutex_);
    // Appends to calls_ directly instead of going through record, so fail_next can never make quit
    // fail.
    calls_.push_back("quit " + std::to_string(exit_code));
    quit_code_ = exit_code;
}

Result<MockApp> build_mock_app(Builder& builder, Context context) {
    auto runtime = std::make_unique<MockRuntime>();
    // The raw pointer is taken before ownership moves into build, so the caller can still drive
    // the mock runtime the app uses.
    auto* raw = runtime.get();
    auto app = builder.build(std::move(context), std::move(runtime));
    if (!app)
        return fail(app.error());
    return MockApp{std::move(*app), raw};
}

} // namespace framework::mock
