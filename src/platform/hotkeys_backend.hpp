#pragma once
// For the backends of the hotkey service.

#include "platform/hotkeys.hpp"

namespace brenvik::platform {

// Hands the event to the installed handler, if any, on the calling thread.
void deliver_hotkey_event(const HotkeyEvent& event);

}  // namespace brenvik::platform
