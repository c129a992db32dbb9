#pragma once

#include "framework/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace framework {

// A keyboard shortcut such as "Ctrl+Shift+Q": modifiers in the order written, then one key.
struct Accelerator {
    std::vector<std::string> modifiers; // "Control", "Alt", "Shift", "Super"
    std::string key;

    // Accepts Ctrl/Control/CmdOrCtrl/CommandOrControl, Alt, Shift and Super/Meta/Cmd before
    // the key; anything else is an error.
    static Result<Accelerator> parse(const std::string& text);
};

// One entry of a native menu.
struct MenuItem {
    enum class Kind { Text, Separator };
    Kind kind = Kind::Text;
    std::string id; // what a menu event carries; text items only
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;

    // A text item. Fails on an empty id, which no menu event could name, or an accelerator
    // that does not parse.
    static Result<MenuItem> text(std::string id, std::string label, bool enabled,
                                 std::optional<std::string> accelerator);
};

// Items whose look and behaviour the platform defines.
struct PredefinedMenuItem {
    static MenuItem separator();
};

// A menu built once from a list of items, kept in the order given.
class Menu {
  public:
    // Fails when two text items share an id: a menu event could not tell them apart.
    static Result<Menu> with_items(std::vector<MenuItem> items);
    const std::vector<MenuItem>& items() const { return items_; }

  private:
    std::vector<MenuItem> items_;
};

// The user chose a menu item.
struct MenuEvent {
    std::string id;
};

} // namespace framework
