#pragma once
// What reaches the application's main thread: the elements of its three channels and the
// events that `next_event` hands out one at a time.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/menu.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "platform/hotkeys.hpp"
#include "platform/message_loop.hpp"

namespace brenvik::app {

struct SavedClip {
    std::string path;
    double seconds = 0;
};
using SaveResult = Result<SavedClip>;

// The id text of a picked menu item.
using MenuSelection = std::string;

// The id of a pressed registered hotkey; releases are never sent.
struct HotkeyPress {
    uint32_t id = 0;
};

// What a hotkey asks for, by its one-byte action code: `hotkeys.save` and `hotkeys.save_short`.
enum class HotkeyAction : uint8_t { SaveClip = 0, SaveShortClip = 1 };

struct HotkeyBinding {
    uint32_t modifiers = 0;
    uint32_t id = 0;
    platform::KeyCode key = platform::KeyCode::KeyA;
    HotkeyAction action = HotkeyAction::SaveClip;
};

struct AppEvent {
    struct Hotkey {
        HotkeyAction action = HotkeyAction::SaveClip;
    };
    struct Menu {
        MenuAction action;
    };
    struct Tick {};
    struct Quit {};
    struct Saved {
        SaveResult result;
    };

    std::variant<Hotkey, Menu, Tick, Quit, Saved> value;
};

// Everything `next_event` reads; all of it belongs to the main thread.
struct EventSources {
    Receiver<SaveResult>& saves;
    Receiver<MenuSelection>& menu;
    Receiver<HotkeyPress>& hotkeys;
    const std::vector<MenuEntry>& entries;
    const std::vector<HotkeyBinding>& bindings;
    platform::MessageLoop& loop;
};

// Blocks until there is an event. Save results come first, then menu picks, then hotkey presses,
// then the loop's own messages; a pick or press that matches nothing is dropped.
AppEvent next_event(EventSources& sources);

}  // namespace brenvik::app
