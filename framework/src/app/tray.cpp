// Menus and the tray icon builder: what the shell describes, handed to the runtime to show.
#include "framework/tray.hpp"

#include "app/app_core.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace framework {

namespace {

// Each byte passes through unsigned char first, because std::tolower is undefined for negative
// values other than EOF; the by-value copy is changed and returned.
std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Case is ignored, so "CmdOrCtrl" and "cmdorctrl" both map to Control, not Super; any other word,
// the empty one included, gives nothing, which parse treats as invalid.
std::optional<std::string> modifier_name(const std::string& word) {
    auto lower = lowercase(word);
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
        lower == "commandorcontrol")
        return "Control";
    if (lower == "alt" || lower == "option")
        return "Alt";
    if (lower == "shift")
        return "Shift";
    if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command")
        return "Super";
    return std::nullopt;
}

} // namespace

Result<Accelerator> Accelerator::parse(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // Splits on every '+' and keeps empty pieces, so words always holds at least one piece:
    // "Ctrl++" gives "Ctrl", "", "" and ends with an empty key, and "+A" gives an empty first
    // modifier that is refused.
    for (;;) {
        auto plus = text.find('+', start);
        // When no '+' remains, plus is npos, so plus - start is huge and substr takes the rest of
        // the text.
        words.push_back(text.substr(start, plus - start));
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    Accelerator accelerator;
    // The last piece is the key, kept in its written case, and every earlier piece must be a
    // modifier. For example, "Shift+Alt+F4" gives key "F4" and modifiers Shift, Alt in that order;
    // repeated modifiers are each kept.
    accelerator.key = words.back();
    words.pop_back();
    if (accelerator.key.empty())
        return fail("invalid accelerator: " + text);
    for (const auto& word : words) {
        auto name = modifier_name(word);
        if (!name)
            return fail("invalid accelerator: " + text);
        accelerator.modifiers.push_back(*name);
    }
    return accelerator;
}

Result<MenuItem> MenuItem::text(std::string id, std::string label, bool enabled,
                                std::optional<std::string> accelerator) {
    if (id.empty())
        return fail("a menu item needs an id");
    MenuItem item;
    item.kind = Kind::Text;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    // An accelerator that does not parse fails the whole item, carrying the parse error text.
    if (accelerator) {
        auto parsed = Accelerator::parse(*accelerator);
        if (!parsed)
            return fail(parsed.error());
        item.accelerator = std::move(*parsed);
    }
    return item;
}

MenuItem PredefinedMenuItem::separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
}

Result<Menu> Menu::with_items(std::vector<MenuItem> items) {
    std::set<std::string> ids;
    // Ids must be unique only among text items, so separators are not checked; the first repeat in
    // list order names the error.
    for (const auto& item : items)
        if (item.kind == MenuItem::Kind::Text && !ids.insert(item.id).second)
            return fail("duplicate menu item id: " + item.id);
    Menu menu;
    menu.items_ = std::move(items);
    return menu;
}

AppHandle TrayIcon::app_handle() const {
    return AppHandle(core_);
}

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
    icon_ = std::move(image);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
    menu_ = std::move(menu);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
    tooltip_ = std::move(text);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
    on_menu_event_ = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
    on_tray_icon_event_ = std::move(handler);
    return *this;
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
    // Four bytes per pixel, so a 16×16 icon needs 1024 bytes. The width becomes size_t before
    // multiplying, so the product is computed in the wider type. A builder with no icon skips the
    // check.
    if (icon_ && icon_->rgba.size() != std::size_t{icon_->width} * icon_->height * 4)
        return fail("tray icon: the pixels do not match the image size");
    auto core = AppCore::of(app);
    TraySpec spec;
    // Each build takes a new number from the core, so two icons built with the same settings still
    // get different ids.
    spec.id = core->context().identifier + "-tray-" + std::to_string(core->next_tray_icon_number());
    spec.title = core->context().product_name;
    if (icon_)
        spec.icon = *icon_;
    spec.tooltip = tooltip_;
    if (menu_)
        spec.menu = menu_->items();
    // The runtime holds the hooks as long as the icon lives; they must not keep the
    // application alive.
    std::weak_ptr<AppCore> weak = core;
    // The hook holds its own copy of the handler. If the core is gone when the runtime calls it,
    // the event is dropped.
    if (on_menu_event_)
        spec.on_menu_event = [weak, handler = on_menu_event_](const std::string& item_id) {
            if (auto alive = weak.lock())
                handler(alive->handle(), MenuEvent{item_id});
        };
    if (on_tray_icon_event_)
        spec.on_icon_event = [weak, handler = on_tray_icon_event_,
                              id = spec.id](const TrayIconEvent& event) {
            // The runtime's event is copied, and its id is set to this icon's id before the
            // handler sees it.
            auto named = event;
            named.id = id;
            if (auto alive = weak.lock())
                handler(TrayIcon(alive, id), named);
        };
    // The id is read before spec is moved into the task below.
    auto id = spec.id;
    // Waits for the UI thread, so a refusal from create_tray_icon reaches the caller instead of a
    // TrayIcon.
    auto created = core->run_on_main_thread_and_wait<void>(
        [core, spec = std::move(spec)] { return core->runtime().create_tray_icon(spec); });
    if (!created)
        return fail(created.error());
    return TrayIcon(core, id);
}

} // namespace framework
