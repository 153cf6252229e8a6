/*
 * Merges the three channels and the message loop into one stream of events, handed out one per
 * call. It sleeps in `wait` only when the menu and hotkey channels are empty, and it looks for a
 * save result again after every step that returned nothing.
 */
#include "app/events.hpp"

#include <algorithm>

namespace brenvik::app {

AppEvent next_event(EventSources& s) {
    if (auto saved = s.saves.try_recv()) return {AppEvent::Saved{std::move(*saved)}};
    for (;;) {
        if (auto selection = s.menu.try_recv()) {
            auto entry = std::ranges::find(s.entries, *selection, &MenuEntry::id);
            if (entry != s.entries.end()) return {AppEvent::Menu{entry->action}};
        } else if (auto press = s.hotkeys.try_recv()) {
            auto binding = std::ranges::find(s.bindings, press->id, &HotkeyBinding::id);
            if (binding != s.bindings.end()) return {AppEvent::Hotkey{binding->action}};
        } else {
            switch (s.loop.wait()) {
                case platform::MessageLoop::Message::Quit:
                    return {AppEvent::Quit{}};
                case platform::MessageLoop::Message::Tick:
                    return {AppEvent::Tick{}};
                case platform::MessageLoop::Message::Wake:
                    // Leaves only the switch; the next round then reads what the waking thread has
                    // sent.
                    break;
            }
        }
        if (auto saved = s.saves.try_recv()) return {AppEvent::Saved{std::move(*saved)}};
    }
}

}  // namespace brenvik::app
