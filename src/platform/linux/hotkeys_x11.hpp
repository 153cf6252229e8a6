#pragma once
// Inside the X11 hotkey backend.

#include <cstdint>

#include "platform/hotkeys.hpp"

namespace brenvik::platform {

// 0 for none; every key of the table has one.
uint32_t key_code_keysym(KeyCode key);

}  // namespace brenvik::platform
