#pragma once
// The menu service's tree shown as a Windows pop-up menu. The pop-up is built from the tree each
// time it opens and destroyed when it closes: the tree changes only on the main thread, which is
// inside the menu while it is open, so what is shown is always what the tree holds.

#include <windows.h>

#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/menu_model.hpp"

namespace brenvik::platform::windows {

// Opens the menu at `at` (screen coordinates; the pointer when not given) on behalf of `owner` and
// waits until it closes. Returns the id text of the picked item, or nullopt when the menu was
// closed without a pick.
Result<std::optional<std::string>> track_popup_menu(HWND owner, const menu_model::Node& root,
                                                    std::optional<POINT> at = std::nullopt);

}  // namespace brenvik::platform::windows
