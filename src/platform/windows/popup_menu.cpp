#include "platform/windows/popup_menu.hpp"

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/windows/error_text.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform::windows {

namespace {

struct MenuDeleter {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// "&" would underline the next letter; device names may hold one.
std::wstring menu_text(const std::string& label) {
    std::wstring out;
    for (wchar_t c : widen(label)) {
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

Result<MenuHandle> new_popup() {
    MenuHandle menu(CreatePopupMenu());
    if (!menu) return make_error("the menu could not be created: {}", error_text(GetLastError()));
    return menu;
}

// Command ids are positions in `picks` plus one: 0 means no pick, and the tree's own ids grow
// without bound over a long run while command ids have 16 bits.
Result<void> fill(HMENU menu, const menu_model::Node& node, std::vector<std::string>& picks) {
    for (const auto& child_item : node.children()) {
        const menu_model::Node& child = menu_model::Node::of(*child_item);
        const UINT grayed = child.enabled() ? 0 : MF_GRAYED;
        BOOL added = FALSE;
        switch (child.node_kind()) {
            case MenuItemKind::Separator:
                added = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                break;
            case MenuItemKind::Submenu: {
                MenuHandle sub = BRENVIK_TRY(new_popup());
                BRENVIK_TRY(fill(sub.get(), child, picks));
                added = AppendMenuW(menu, MF_POPUP | grayed, reinterpret_cast<UINT_PTR>(sub.get()),
                                    menu_text(child.label()).c_str());
                // From here on the parent destroys it.
                if (added) sub.release();
                break;
            }
            case MenuItemKind::Item:
            case MenuItemKind::CheckItem: {
                if (picks.size() >= 0xFFFF) return make_error("the menu has too many items");
                picks.push_back(child.id_text());
                const UINT check = child.checked() ? MF_CHECKED : MF_UNCHECKED;
                added = AppendMenuW(menu, MF_STRING | grayed | check, picks.size(),
                                    menu_text(child.label()).c_str());
                break;
            }
        }
        if (!added)
            return make_error("the menu item could not be added: {}", error_text(GetLastError()));
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>> track_popup_menu(HWND owner, const menu_model::Node& root,
                                                    std::optional<POINT> anchor) {
    MenuHandle menu = BRENVIK_TRY(new_popup());
    std::vector<std::string> picks;
    BRENVIK_TRY(fill(menu.get(), root, picks));

    POINT at{};
    if (anchor)
        at = *anchor;
    else
        GetCursorPos(&at);
    // Without it, the menu does not close when the user clicks elsewhere.
    SetForegroundWindow(owner);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const int command =
        TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align, at.x,
                       at.y, 0, owner, nullptr);
    // SetForegroundWindow's documented companion for pop-up menus: without it the next opening
    // closes at once.
    PostMessageW(owner, WM_NULL, 0, 0);
    if (command <= 0 || static_cast<size_t>(command) > picks.size()) return std::nullopt;
    return std::move(picks[command - 1]);
}

}  // namespace brenvik::platform::windows
