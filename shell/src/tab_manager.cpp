// The tabs of the main window: their web views, order, activation, navigation and page hooks.
#include "tab_manager.hpp"

#include "theme.hpp"

#include "framework/page_policy.hpp"
#include "framework/support/utf8.hpp"
#include "framework/url/url.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

namespace tab_manager {

namespace {

using framework::fail;
using framework::Json;
using framework::Result;

constexpr std::string_view TAB_NOT_FOUND = "aba não encontrada";
constexpr std::string_view NO_ACTIVE_TAB = "nenhuma aba ativa";
constexpr std::string_view ACTIVE_TAB_NOT_FOUND = "aba ativa não encontrada";
constexpr std::string_view WEBVIEW_NOT_FOUND = "webview não encontrada";
constexpr std::string_view CREATE_FAILED = "falha ao criar aba";
// The error that remains when the web view task is dropped without sending a result.
constexpr std::string_view CLOSED_CHANNEL = "receiving on a closed channel";
constexpr std::string_view NOT_A_WEB_PAGE =
    "URL não permitida: uma aba abre apenas páginas http e https";

// Every tab web view sits at the left edge, just below the chrome bar, which is
// CHROME_TOTAL_HEIGHT logical pixels tall.
constexpr framework::LogicalPosition CONTENT_ORIGIN{0.0, CHROME_TOTAL_HEIGHT};

// The one place tab URLs are parsed: absolute (no base), answering the serialised form.
Result<std::string> parse_absolute_url(const std::string& text) {
    auto parsed = framework::url::parse_with_message(text);
    if (!parsed)
        return fail(parsed.error());
    // href is the parser's serialised form, so the web view gets the normalised URL even though
    // the stored tab URL keeps the caller's text.
    return parsed->href();
}

// Random UUID in lower-case text: 36 characters plus the terminating NUL fill the 37-byte buffer.
// It is the tab's id and, after TAB_LABEL_PREFIX, its web view label.
std::string new_tab_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

// Linear search that returns the first entry with this id.
std::optional<std::size_t> index_of(const std::vector<TabEntry>& tabs, const std::string& id) {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id)
            return i;
    return std::nullopt;
}

// Runs on the UI thread and sends exactly one result on the channel.
void build_tab_webview(std::string label, std::string url, framework::Window window,
                       framework::LogicalSize size, framework::AppHandle app, std::string tab_id,
                       std::promise<Result<framework::Webview>>& sender) {
    // The hooks copy the app handle and the tab id, not the manager. Each hook finds the manager
    // through AppState when it fires, and a tab closed in the meantime is simply not found.
    framework::WebviewBuilder builder;
    builder.label = std::move(label);
    builder.url = std::move(url);
    builder.accept_first_mouse = true;
    builder.hooks.on_title_changed = [app, tab_id](const std::string& title) {
        on_tab_title_changed(app, tab_id, title);
    };
    builder.hooks.on_page_load = [app, tab_id](const std::string& page_url,
                                               framework::PageLoadEvent event) {
        on_tab_page_load(app, tab_id, page_url, event);
    };
    builder.hooks.on_new_window = [app, tab_id](const std::string& new_url) {
        return on_tab_new_window(app, tab_id, new_url);
    };
    builder.hooks.on_close_requested = [app, tab_id] { on_tab_close_requested(app, tab_id); };
    builder.hooks.on_isolated_signal = [app, tab_id] { on_tab_theme_wake(app, tab_id); };
    // The add_child result, success or error, is the one value sent; create_tab waits on it.
    sender.set_value(window.add_child(std::move(builder), CONTENT_ORIGIN, size));
}

// Empty until setup_app has stored AppState; until then every page hook does nothing.
std::shared_ptr<app_state::AppState> shared_state(const framework::AppHandle& app) {
    return app.try_state<app_state::AppState>();
}

} // namespace

// The keys are camelCase; active is computed by to_tab_info, not stored in the entry.
Json TabInfo::to_json() const {
    Json json = Json::object();
    json["id"] = id;
    json["title"] = title;
    json["url"] = url;
    json["loading"] = loading;
    json["canGoBack"] = can_go_back;
    json["canGoForward"] = can_go_forward;
    json["active"] = active;
    return json;
}

// Conversion hook for Json, used when move_tab builds Json(tabs) from TabInfo values.
void to_json(Json& json, const TabInfo& info) {
    json = info.to_json();
}

TabManager::TabManager(framework::AppHandle app, config::AppConfig config)
    : app_(std::move(app)), config_(std::move(config)) {}

// active is true only when an active id exists and equals this entry's id.
TabInfo TabManager::to_tab_info(const TabEntry& entry,
                                const std::optional<std::string>& active_id) {
    return TabInfo{entry.id,
                   entry.title,
                   entry.url,
                   entry.loading,
                   true,
                   true,
                   active_id.has_value() && *active_id == entry.id};
}

// A copy in tab-bar order, taken under the lock, so callers can use it after the lock is released.
std::vector<TabInfo> TabManager::list_tabs() const {
    std::lock_guard lock(state_);
    std::vector<TabInfo> infos;
    infos.reserve(inner_.tabs.size());
    for (const auto& entry : inner_.tabs)
        infos.push_back(to_tab_info(entry, inner_.active_tab_id));
    return infos;
}

// There is no active tab when no id is set, when the list is empty, or when the id no longer names
// an entry.
std::optional<TabInfo> TabManager::get_active_tab() const {
    std::lock_guard lock(state_);
    if (!inner_.active_tab_id || inner_.tabs.empty())
        return std::nullopt;
    auto index = index_of(inner_.tabs, *inner_.active_tab_id);
    if (!index)
        return std::nullopt;
    return to_tab_info(inner_.tabs[*index], inner_.active_tab_id);
}

std::optional<std::string> TabManager::webview_label_for_tab(const std::string& tab_id) const {
    std::lock_guard lock(state_);
    auto index = index_of(inner_.tabs, tab_id);
    if (!index)
        return std::nullopt;
    return inner_.tabs[*index].webview_label;
}

// The two errors tell an unset active id apart from one that names no entry.
Result<std::string> TabManager::active_webview_label() const {
    std::lock_guard lock(state_);
    if (!inner_.active_tab_id)
        return fail(std::string(NO_ACTIVE_TAB));
    auto index = index_of(inner_.tabs, *inner_.active_tab_id);
    if (!index)
        return fail(std::string(ACTIVE_TAB_NOT_FOUND));
    return inner_.tabs[*index].webview_label;
}

// --- geometry ---

Result<framework::LogicalSize> TabManager::content_size(const framework::Window& window) {
    // Logical content size is the window width by the height below the chrome, each at least
    // MIN_CONTENT_SIZE. For example, 2560x1600 physical at scale 2 gives 1280 by 800 minus
    // CHROME_TOTAL_HEIGHT.
    auto inner = window.inner_size();
    if (!inner)
        return fail(inner.error());
    auto scale = window.scale_factor();
    if (!scale)
        return fail(scale.error());
    // fmax takes the number when the other side is NaN, so 0/0 gives the minimum.
    return framework::LogicalSize{
        std::fmax(inner->width / *scale, MIN_CONTENT_SIZE),
        std::fmax(inner->height / *scale - CHROME_TOTAL_HEIGHT, MIN_CONTENT_SIZE)};
}

// Static because the handler must own a shared_ptr to the manager. The captured copy keeps the
// manager alive for as long as the window keeps the handler.
Result<void> TabManager::setup_window_resize(std::shared_ptr<TabManager> manager) {
    auto window = manager->app_.get_window(std::string(app_state::MAIN_LABEL));
    if (!window)
        return fail(std::string(app_state::MAIN_WINDOW_NOT_FOUND));
    window->on_window_event(
        [manager](const framework::Window&, const framework::WindowEvent& event) {
            on_main_window_resized(*manager, event);
        });
    return {};
}

// Reacts only to Resized. A failure is written to stderr, not returned, because a window event has
// no caller to receive it.
void on_main_window_resized(const TabManager& manager, const framework::WindowEvent& event) {
    if (event.kind != framework::WindowEvent::Kind::Resized)
        return;
    auto resized = manager.resize_content_webviews();
    if (!resized) {
        std::fprintf(stderr, "resize webviews: %s\n", resized.error().c_str());
        std::fflush(stderr);
    }
}

// The labels are copied under the lock, and the web views are moved and sized after the lock is
// released. Every tab is resized, hidden ones too, so a tab already has the right size when shown.
// Missing web views and failed calls are skipped.
Result<void> TabManager::resize_content_webviews() const {
    auto window = app_.get_window(std::string(app_state::MAIN_LABEL));
    if (!window)
        return fail(std::string(app_state::MAIN_WINDOW_NOT_FOUND));
    auto size = content_size(*window);
    if (!size)
        return fail(size.error());
    std::vector<std::string> labels;
    {
        std::lock_guard lock(state_);
        for (const auto& entry : inner_.tabs)
            labels.push_back(entry.webview_label);
    }
    for (const auto& label : labels) {
        auto webview = app_.get_webview(label);
        if (!webview)
            continue;
        (void)webview->set_position(CONTENT_ORIGIN);
        (void)webview->set_size(*size);
    }
    return {};
}

// --- creation ---

Result<TabInfo> TabManager::create_tab(std::optional<std::string> url) {
    // No URL means the configured home page. The stored entry keeps this text, while the web view
    // loads the parsed form.
    std::string url_text = url ? std::move(*url) : config_.app.home_url;
    auto parsed = parse_absolute_url(url_text);
    if (!parsed)
        return fail("URL inválida: " + parsed.error());
    // The tab's view would refuse to load it.
    if (!framework::page_policy::decide({framework::page_policy::View::Tab,
                                         framework::page_policy::Request::Load,
                                         *parsed,
                                         {}})
             .allowed)
        return fail(std::string(NOT_A_WEB_PAGE));

    std::string id = new_tab_id();
    std::string label = std::string(TAB_LABEL_PREFIX) + id;

    // The window and the content size are read here, before the hand-over, and copied into the
    // task.
    auto window = app_.get_window(std::string(app_state::MAIN_LABEL));
    if (!window)
        return fail(std::string(app_state::MAIN_WINDOW_NOT_FOUND));
    auto size = content_size(*window);
    if (!size)
        return fail(size.error());

    // One-shot channel: on the UI thread the task runs inside the hand-over, elsewhere the
    // caller waits for the event loop to reach it.
    auto sender = std::make_shared<std::promise<Result<framework::Webview>>>();
    auto receiver = sender->get_future();
    // The task copies everything it uses, so it does not depend on this stack frame; only the
    // promise is shared.
    auto handed_over = app_.run_on_main_thread(
        [sender, label, url = *parsed, window = *window, size = *size, app = app_, id] {
            build_tab_webview(label, url, window, size, app, id, *sender);
        });
    // Dropping this reference leaves the task as the promise's only owner. If the task is
    // destroyed unrun, the promise breaks and receiver.get throws instead of blocking.
    sender.reset();
    if (!handed_over)
        return fail(handed_over.error());
    // Starts as the closed-channel error, which remains if get throws.
    Result<framework::Webview> built = fail(std::string(CLOSED_CHANNEL));
    try {
        built = receiver.get();
    } catch (const std::future_error&) {
        // The task was dropped unrun.
    }
    if (!built)
        return fail(built.error());

    // Recorded only once the web view exists. The entry starts loading and with the new-tab title
    // until the page hooks update it.
    TabEntry entry{id, std::string(NEW_TAB_TITLE), url_text, label, true};
    {
        std::lock_guard lock(state_);
        inner_.tabs.push_back(std::move(entry));
        inner_.active_tab_id = id;
    }

    // Shows the new view and hides the others; the active id set above is set again there.
    auto activated = activate_tab_internal(id);
    if (!activated)
        return fail(activated.error());
    auto active = get_active_tab();
    if (!active)
        return fail(std::string(CREATE_FAILED));
    (void)app_.emit(std::string(TAB_CREATED_EVENT), active->to_json());
    return *active;
}

// --- activation, closing, moving ---

Result<void> TabManager::activate_tab_internal(const std::string& tab_id) {
    // Checks the id and copies the id and label pairs under the lock. Then it shows the target and
    // hides every other view with the lock released.
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        std::lock_guard lock(state_);
        if (!index_of(inner_.tabs, tab_id))
            return fail(std::string(TAB_NOT_FOUND));
        for (const auto& entry : inner_.tabs)
            pairs.emplace_back(entry.id, entry.webview_label);
    }
    for (const auto& [id, label] : pairs) {
        auto webview = app_.get_webview(label);
        if (!webview)
            continue;
        if (id == tab_id)
            (void)webview->show();
        else
            (void)webview->hide();
    }
    // Focus goes back to the chrome web view after the switch.
    if (auto chrome = app_.get_webview(std::string(app_state::MAIN_LABEL)))
        (void)chrome->set_focus();
    // webview_label_for_tab takes the lock itself, so it is called outside the locked blocks here.
    if (auto label = webview_label_for_tab(tab_id))
        theme::sync_theme_from_webview(app_, *label);
    {
        // The active id changes last, after the views have been switched.
        std::lock_guard lock(state_);
        inner_.active_tab_id = tab_id;
    }
    return {};
}

Result<TabInfo> TabManager::activate_tab(const std::string& tab_id) {
    auto activated = activate_tab_internal(tab_id);
    if (!activated)
        return fail(activated.error());
    auto active = get_active_tab();
    if (!active)
        return fail(std::string(TAB_NOT_FOUND));
    (void)app_.emit(std::string(TAB_ACTIVATED_EVENT), active->to_json());
    return *active;
}

// Removes the entry and its web view, picks the tab to activate and reports it. If the list
// becomes empty, a fresh home tab is created and its info is returned instead.
Result<std::optional<TabInfo>> TabManager::close_tab(const std::string& tab_id) {
    std::optional<std::string> next_id;
    std::string closed_label;
    {
        std::lock_guard lock(state_);
        auto index = index_of(inner_.tabs, tab_id);
        if (!index)
            return fail(std::string(TAB_NOT_FOUND));
        TabEntry closed = std::move(inner_.tabs[*index]);
        closed_label = closed.webview_label;
        inner_.tabs.erase(inner_.tabs.begin() + static_cast<std::ptrdiff_t>(*index));
        // Held across hide and close: neither calls back into the manager.
        if (auto webview = app_.get_webview(closed.webview_label)) {
            (void)webview->hide();
            (void)webview->close();
        }
        std::size_t left = inner_.tabs.size();
        if (left == 0) {
            inner_.active_tab_id.reset();
        } else if (inner_.active_tab_id && *inner_.active_tab_id == tab_id) {
            next_id = inner_.tabs[std::min(*index, left - 1)].id;
            inner_.active_tab_id = next_id;
        } else if (inner_.active_tab_id) {
            next_id = inner_.active_tab_id;
        }
    }
    (void)app_.emit(std::string(TAB_CLOSED_EVENT), Json(tab_id));
    theme::on_theme_page_gone(app_, closed_label);

    // Checked again with the lock released; create_tab makes the new tab active itself.
    if (list_tabs().empty()) {
        auto created = create_tab(std::nullopt);
        if (!created)
            return fail(created.error());
        return std::optional<TabInfo>(*created);
    }
    // No active id before the close means there is nothing to activate.
    if (!next_id)
        return std::optional<TabInfo>{};
    auto activated = activate_tab_internal(*next_id);
    if (!activated)
        return fail(activated.error());
    auto active = get_active_tab();
    if (!active)
        return std::optional<TabInfo>{};
    (void)app_.emit(std::string(TAB_ACTIVATED_EVENT), active->to_json());
    return active;
}

// Moves a tab to new_index, clamped to the last position, and reports the full list in its new
// order.
Result<std::vector<TabInfo>> TabManager::move_tab(const std::string& tab_id,
                                                  std::uint64_t new_index) {
    {
        // A unique_lock, so the single-tab case can release it before list_tabs, which locks on
        // its own.
        std::unique_lock lock(state_);
        auto old_index = index_of(inner_.tabs, tab_id);
        if (!old_index)
            return fail(std::string(TAB_NOT_FOUND));
        std::size_t count = inner_.tabs.size();
        // A single tab cannot move, so the list is returned without TAB_REORDERED_EVENT.
        if (count == 1) {
            lock.unlock();
            return list_tabs();
        }
        auto target = static_cast<std::size_t>(
            std::min<std::uint64_t>(new_index, static_cast<std::uint64_t>(count - 1)));
        // The insert uses the index in the shortened list, so the tab lands exactly at target.
        // Moving A to 10 in [A,B,C] clamps to 2 and gives [B,C,A].
        if (target != *old_index) {
            TabEntry moving = std::move(inner_.tabs[*old_index]);
            inner_.tabs.erase(inner_.tabs.begin() + static_cast<std::ptrdiff_t>(*old_index));
            inner_.tabs.insert(inner_.tabs.begin() + static_cast<std::ptrdiff_t>(target),
                               std::move(moving));
        }
    }
    // The event is sent even when the position did not change.
    auto tabs = list_tabs();
    (void)app_.emit(std::string(TAB_REORDERED_EVENT), Json(tabs));
    return tabs;
}

// --- navigation ---

Result<framework::Webview> TabManager::active_webview() const {
    // Fails when there is no active tab or when its web view no longer exists.
    auto label = active_webview_label();
    if (!label)
        return fail(label.error());
    auto webview = app_.get_webview(*label);
    if (!webview)
        return fail(std::string(WEBVIEW_NOT_FOUND));
    return *webview;
}

Result<void> TabManager::go_back() const {
    auto webview = active_webview();
    if (!webview)
        return fail(webview.error());
    return webview->go_back();
}

Result<void> TabManager::go_forward() const {
    auto webview = active_webview();
    if (!webview)
        return fail(webview.error());
    return webview->go_forward();
}

Result<void> TabManager::reload() const {
    auto webview = active_webview();
    if (!webview)
        return fail(webview.error());
    return webview->reload();
}

Result<void> TabManager::go_home() const {
    auto webview = active_webview();
    if (!webview)
        return fail(webview.error());
    // home_url is parsed again on each call, from the config copy taken at construction.
    auto home = parse_absolute_url(config_.app.home_url);
    if (!home)
        return fail("home_url inválida: " + home.error());
    return webview->navigate(*home);
}

// --- page hooks ---

void TabManager::update_tab_title(const std::string& tab_id, const std::string& title) {
    std::lock_guard lock(state_);
    auto active_id = inner_.active_tab_id;
    auto index = index_of(inner_.tabs, tab_id);
    if (!index)
        return;
    auto& entry = inner_.tabs[*index];
    // A blank or white-space-only title falls back to the tab's URL.
    entry.title = framework::trim_white_space(title).empty() ? entry.url : title;
    // Sent under the lock so that updates reach the pages in the order they were made.
    (void)app_.emit(std::string(TAB_UPDATED_EVENT), to_tab_info(entry, active_id).to_json());
}

void TabManager::update_tab_navigation(const std::string& tab_id, bool loading,
                                       const std::string& url) {
    std::lock_guard lock(state_);
    auto active_id = inner_.active_tab_id;
    auto index = index_of(inner_.tabs, tab_id);
    if (!index)
        return;
    auto& entry = inner_.tabs[*index];
    entry.loading = loading;
    // An empty URL or about:blank keeps the last real address.
    if (!url.empty() && url != "about:blank")
        entry.url = url;
    (void)app_.emit(std::string(TAB_UPDATED_EVENT), to_tab_info(entry, active_id).to_json());
}

void on_tab_title_changed(const framework::AppHandle& app, const std::string& tab_id,
                          const std::string& title) {
    auto state = shared_state(app);
    if (!state)
        return;
    state->tab_manager->update_tab_title(tab_id, title);
}

void on_tab_page_load(const framework::AppHandle& app, const std::string& tab_id,
                      const std::string& url, framework::PageLoadEvent event) {
    auto state = shared_state(app);
    if (!state)
        return;
    // Any event other than Finished marks the tab as loading.
    bool finished = event == framework::PageLoadEvent::Finished;
    state->tab_manager->update_tab_navigation(tab_id, !finished, url);
    auto label = state->tab_manager->webview_label_for_tab(tab_id);
    if (!label)
        return;
    // While a page loads, the theme bookkeeping for this view is dropped. Once it finishes, the
    // observer and wake scripts are injected into the new page and the theme is synced from it.
    if (!finished) {
        theme::on_theme_page_gone(app, *label);
        return;
    }
    theme::inject_theme_observer(*label, app);
    theme::inject_theme_wake(*label, app);
    theme::sync_theme_from_webview(app, *label);
}

void on_tab_theme_wake(const framework::AppHandle& app, const std::string& tab_id) {
    auto state = shared_state(app);
    if (!state)
        return;
    auto label = state->tab_manager->webview_label_for_tab(tab_id);
    if (!label)
        return;
    auto active = state->tab_manager->active_webview_label();
    // An error from active_webview_label counts as not active.
    theme::on_theme_wake(app, *label, active && *active == *label);
}

// The framework has asked the page policy already; create_tab asks it again.
bool on_tab_new_window(const framework::AppHandle& app, const std::string& /*tab_id*/,
                       const std::string& url) {
    // The request becomes a new tab and that tab's errors are dropped; false is returned in every
    // case.
    if (auto state = shared_state(app))
        (void)state->tab_manager->create_tab(url);
    return false;
}

void on_tab_close_requested(const framework::AppHandle& app, const std::string& tab_id) {
    // Errors are dropped; closing the last tab this way opens a fresh home tab.
    if (auto state = shared_state(app))
        (void)state->tab_manager->close_tab(tab_id);
}

} // namespace tab_manager
