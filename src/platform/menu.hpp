#pragma once
// The pop-up menu service: items, check items, submenus and separators that the program builds
// into a tree and attaches to the tray icon. Main thread only.
//
// Items are shared between the program and the tree: dropping the program's reference leaves an
// item in its menu; only `remove` takes it out. Every item gets an id text from a process-wide
// counter, and one process-wide handler receives the id of every picked item.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace brenvik::platform {

enum class MenuItemKind { Item, CheckItem, Submenu, Separator };

class MenuItem {
  public:
    virtual ~MenuItem() = default;
    virtual const std::string& id() const = 0;
    virtual MenuItemKind kind() const = 0;
    // Items, check items and submenus; a separator ignores it.
    virtual void set_text(std::string_view text) = 0;
    // Check items; other kinds ignore it.
    virtual void set_checked(bool checked) = 0;
};

// The root menu or a submenu: an ordered list of children, separators included. An item is in
// at most one menu at a time.
class Menu {
  public:
    virtual ~Menu() = default;
    virtual Result<void> append(const std::vector<std::shared_ptr<MenuItem>>& children) = 0;
    // Position 0 is the first child; the number of children appends.
    virtual Result<void> insert(std::shared_ptr<MenuItem> child, size_t position) = 0;
    virtual Result<void> remove(const MenuItem& child) = 0;
    virtual size_t size() const = 0;
};

class Submenu : public MenuItem, public Menu {};

enum class ItemState { Enabled, Disabled };
enum class CheckMark { Unchecked, Checked };

constexpr CheckMark check_mark_if(bool checked) {
    return checked ? CheckMark::Checked : CheckMark::Unchecked;
}

// Every item is created without a keyboard accelerator.
Result<std::shared_ptr<Menu>> create_menu();
Result<std::shared_ptr<MenuItem>> create_menu_item(std::string_view text, ItemState state);
Result<std::shared_ptr<MenuItem>> create_check_menu_item(std::string_view text, ItemState state,
                                                         CheckMark mark);
Result<std::shared_ptr<Submenu>> create_submenu(std::string_view text, ItemState state);
Result<std::shared_ptr<MenuItem>> create_menu_separator();

// Called on the main thread with the id of each picked item (items and check items only).
using MenuEventHandler = std::function<void(const std::string& id)>;
// Replaces the handler installed before.
void set_menu_event_handler(MenuEventHandler handler);

}  // namespace brenvik::platform
