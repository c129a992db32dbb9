// The command table: the chrome page's 18 commands and the main-window actions behind them.
#include "commands.hpp"

#include "theme.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace commands {

namespace {

using app_state::AppState;
using framework::fail;
using framework::Invoke;
using framework::Json;
using framework::Result;
using tab_manager::TabInfo;

// Empty when the app has no window under MAIN_LABEL; every main-window action below checks this
// first.
std::optional<framework::Window> main_window(const framework::AppHandle& app) {
    return app.get_window(std::string(app_state::MAIN_LABEL));
}

// The one error every main-window action gives when that window is absent.
Result<void> main_window_not_found() {
    return fail(std::string(app_state::MAIN_WINDOW_NOT_FOUND));
}

// --- answering ---

void answer(Invoke& invoke, const Result<void>& result) {
    // A successful Result<void> resolves with null; a failure rejects with its error text as JSON.
    if (result)
        invoke.responder.resolve(nullptr);
    else
        invoke.responder.reject(Json(result.error()));
}

// A value result is converted to Json, so T must be convertible to Json.
template <class T> void answer(Invoke& invoke, const Result<T>& result) {
    if (result)
        invoke.responder.resolve(Json(*result));
    else
        invoke.responder.reject(Json(result.error()));
}

// Each reader rejects the call itself and answers nothing when the parameter is missing.
std::shared_ptr<AppState> state_param(const framework::AppHandle& app, Invoke& invoke) {
    // try_state yields a null pointer when no AppState was registered; the rejection is sent here,
    // so callers only return.
    auto state = app.try_state<AppState>();
    if (!state)
        invoke.responder.reject(Json(invoke.state_not_managed("state")));
    return state;
}

// On a failed read the call is already rejected and into is left as it was; the caller must return
// at once, because the invoke must not be answered twice.
template <class T> bool take(Invoke& invoke, Result<T> read, T& into) {
    if (!read) {
        invoke.responder.reject(Json(read.error()));
        return false;
    }
    into = std::move(*read);
    return true;
}

// No tab is an answer of null, not a rejection.
Json optional_tab_json(const std::optional<TabInfo>& tab) {
    return tab ? Json(*tab) : Json(nullptr);
}

using Command = void (*)(const framework::AppHandle& app, Invoke& invoke);

// Commands that only need the shared state.
template <auto Run> void with_state(const framework::AppHandle& app, Invoke& invoke) {
    // Adapts a three-argument runner to the Command signature. Run is a template argument, so each
    // table entry is its own plain function pointer.
    auto state = state_param(app, invoke);
    if (!state)
        return;
    Run(app, *state, invoke);
}

void run_go_home(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    answer(invoke, state.tab_manager->go_home());
}
void run_go_back(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    answer(invoke, state.tab_manager->go_back());
}
void run_go_forward(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    answer(invoke, state.tab_manager->go_forward());
}
void run_reload_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    answer(invoke, state.tab_manager->reload());
}
void run_list_tabs(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    // Listing tabs cannot fail, so it resolves directly instead of going through answer.
    invoke.responder.resolve(Json(state.tab_manager->list_tabs()));
}
void run_get_active_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    invoke.responder.resolve(optional_tab_json(state.tab_manager->get_active_tab()));
}

void run_create_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    std::optional<std::string> url;
    // Only a failed read of the argument rejects; otherwise url, which may be empty, goes on to
    // create_tab.
    if (!take(invoke, invoke.optional_string_arg("url"), url))
        return;
    answer(invoke, state.tab_manager->create_tab(std::move(url)));
}

void run_close_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    std::string tab_id;
    if (!take(invoke, invoke.string_arg("tabId"), tab_id))
        return;
    // Success carries an optional tab, which answer cannot turn into Json, so it is resolved by
    // hand through optional_tab_json.
    auto closed = state.tab_manager->close_tab(tab_id);
    if (closed)
        invoke.responder.resolve(optional_tab_json(*closed));
    else
        invoke.responder.reject(Json(closed.error()));
}

void run_activate_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    std::string tab_id;
    if (!take(invoke, invoke.string_arg("tabId"), tab_id))
        return;
    answer(invoke, activate_tab(state, std::move(tab_id)));
}

void run_move_tab(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    std::string tab_id;
    std::uint64_t new_index = 0;
    // The || short-circuits: when tabId fails, newIndex is never read, so only one rejection goes
    // out.
    if (!take(invoke, invoke.string_arg("tabId"), tab_id) ||
        !take(invoke, invoke.u64_arg("newIndex"), new_index))
        return;
    answer(invoke, move_tab(state, tab_id, new_index));
}

void run_get_app_config(const framework::AppHandle&, AppState& state, Invoke& invoke) {
    // Cannot fail; the snapshot is built by get_app_config below.
    invoke.responder.resolve(get_app_config(state).to_json());
}

void run_set_app_theme(const framework::AppHandle& app, AppState& state, Invoke& invoke) {
    std::string theme;
    if (!take(invoke, invoke.string_arg("theme"), theme))
        return;
    answer(invoke, set_app_theme(app, state, std::move(theme)));
}

void run_window_close(const framework::AppHandle& app, AppState& state, Invoke& invoke) {
    answer(invoke, window_close(app, state));
}

// Needs no state, so it is not wrapped in with_state and quits even when no AppState is
// registered.
void run_quit_app(const framework::AppHandle& app, Invoke& invoke) {
    quit_app(app);
    invoke.responder.resolve(nullptr);
}

void run_window_minimize(const framework::AppHandle& app, Invoke& invoke) {
    answer(invoke, window_minimize(app));
}
void run_window_toggle_maximize(const framework::AppHandle& app, Invoke& invoke) {
    answer(invoke, window_toggle_maximize(app));
}
void run_show_main_window(const framework::AppHandle& app, Invoke& invoke) {
    answer(invoke, show_main_window(app));
}
void run_hide_main_window(const framework::AppHandle& app, Invoke& invoke) {
    answer(invoke, hide_main_window(app));
}

// Entries wrapped in with_state reject with state_not_managed when no AppState is registered; the
// unwrapped ones only touch the window or the app.
constexpr std::array<std::pair<std::string_view, Command>, 18> COMMANDS{{
    {"go_home", with_state<run_go_home>},
    {"go_back", with_state<run_go_back>},
    {"go_forward", with_state<run_go_forward>},
    {"reload_tab", with_state<run_reload_tab>},
    {"list_tabs", with_state<run_list_tabs>},
    {"get_active_tab", with_state<run_get_active_tab>},
    {"create_tab", with_state<run_create_tab>},
    {"close_tab", with_state<run_close_tab>},
    {"activate_tab", with_state<run_activate_tab>},
    {"move_tab", with_state<run_move_tab>},
    {"get_app_config", with_state<run_get_app_config>},
    {"set_app_theme", with_state<run_set_app_theme>},
    {"quit_app", run_quit_app},
    {"window_close", with_state<run_window_close>},
    {"window_minimize", run_window_minimize},
    {"window_toggle_maximize", run_window_toggle_maximize},
    {"show_main_window", run_show_main_window},
    {"hide_main_window", run_hide_main_window},
}};

} // namespace

// Linear search over the table; the first matching name runs. True means the command ran, whether
// it resolved or rejected.
bool dispatch_command(const framework::AppHandle& app, Invoke& invoke) {
    for (const auto& [name, command] : COMMANDS) {
        if (name == invoke.command) {
            command(app, invoke);
            return true;
        }
    }
    return false;
}

Result<TabInfo> activate_tab(AppState& state, std::string tab_id) {
    return state.tab_manager->activate_tab(tab_id);
}

Result<std::vector<TabInfo>> move_tab(AppState& state, const std::string& tab_id,
                                      std::uint64_t new_index) {
    return state.tab_manager->move_tab(tab_id, new_index);
}

config::AppConfigSnapshot get_app_config(const AppState& state) {
    // The theme comes from current_theme, not from config.chrome.theme, so a theme set during the
    // run shows, while the other fields stay as loaded.
    auto snapshot = config::AppConfigSnapshot::from(state.config);
    snapshot.theme = state.current_theme.get();
    return snapshot;
}

Result<void> set_app_theme(const framework::AppHandle& app, AppState& state, std::string theme) {
    // Always succeeds; on_theme_set_without_probe runs only when apply_app_theme returns true.
    if (theme::apply_app_theme(app, state, std::move(theme)))
        theme::on_theme_set_without_probe(app);
    return {};
}

// --- main window ---

void quit_app(const framework::AppHandle& app) {
    // Without registered state the flag is skipped, and the app still exits.
    if (auto state = app.try_state<AppState>())
        state->quitting = true;
    app.exit(0);
}

Result<void> window_close(const framework::AppHandle& app, AppState& state) {
    // close_to_tray is read from the configuration as loaded at start.
    if (state.config.behavior.close_to_tray)
        return close_to_tray(app);
    quit_app(app);
    return {};
}

Result<void> window_minimize(const framework::AppHandle& app) {
    auto window = main_window(app);
    if (!window)
        return main_window_not_found();
    return window->minimize();
}

Result<void> window_toggle_maximize(const framework::AppHandle& app) {
    auto window = main_window(app);
    if (!window)
        return main_window_not_found();
    // A maximized state that cannot be read counts as not maximized, so the toggle then maximizes.
    bool maximized = window->is_maximized().value_or(false);
    return maximized ? window->unmaximize() : window->maximize();
}

Result<void> show_main_window(const framework::AppHandle& app) {
    auto window = main_window(app);
    if (!window)
        return main_window_not_found();
    // Each step runs only when the one before it succeeded; the first failure is returned as is.
    if (auto shown = window->show(); !shown)
        return shown;
    if (auto restored = window->unminimize(); !restored)
        return restored;
    return window->set_focus();
}

Result<void> hide_main_window(const framework::AppHandle& app) {
    auto window = main_window(app);
    if (!window)
        return main_window_not_found();
    return window->hide();
}

Result<void> close_to_tray(const framework::AppHandle& app) {
    // The tray icon decides: shown means hide, otherwise minimize.
    return app.tray_icon_shown() ? hide_main_window(app) : window_minimize(app);
}

} // namespace commands
