// The hotkey service under Wine. Wine delivers WM_HOTKEY only while one of its windows has the
// keyboard focus, so the keys are typed into the notification area's window.

#include "platform/hotkeys.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "app/icon.hpp"
#include "platform/menu.hpp"
#include "platform/tray.hpp"
#include "platform/windows/desktop/desktop_support.hpp"

namespace brenvik::platform {
namespace {

using namespace testing_support;

// The thread is noted inside the handler, since the tests check on which thread each event was
// delivered.
struct SeenEvent {
    HotkeyEvent event;
    DWORD thread = 0;
};

Hotkey parsed(std::vector<std::string> words) {
    auto hotkey = parse_hotkey(words);
    // A word that does not parse fails the test but does not stop it; the caller then gets an
    // empty Hotkey.
    EXPECT_TRUE(hotkey) << hotkey.error().chain();
    return hotkey.value_or(Hotkey{});
}

// Whether another program could take the combination now; it is given back at once.
bool free_for_others(UINT modifiers, UINT key) {
    constexpr int OTHER_ID = 0xB000;
    // A null window ties the registration to the calling thread, so it has to be given back on
    // that same thread. Windows refuses a combination that is already registered, and that refusal
    // is the answer here.
    if (!RegisterHotKey(nullptr, OTHER_ID, modifiers | MOD_NOREPEAT, key)) return false;
    UnregisterHotKey(nullptr, OTHER_ID);
    return true;
}

class WineHotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        set_hotkey_event_handler([this](const HotkeyEvent& e) {
            // Events arrive on more than one thread, so the list is changed only under the lock.
            std::lock_guard lock(mutex);
            seen.push_back({e, GetCurrentThreadId()});
        });
        auto created = HotkeyService::create(loop);
        ASSERT_TRUE(created) << created.error().chain();
        service = std::move(*created);
    }
    void TearDown() override {
        // The service ends first, while the mutex and the list its events go to still exist. The
        // handler holds a pointer to this fixture and is taken away before the fixture is
        // destroyed.
        service.reset();
        set_hotkey_event_handler(nullptr);
    }

    std::vector<SeenEvent> events() {
        // Returns a copy, so that callers can walk through the events without holding the lock
        // while more arrive.
        std::lock_guard lock(mutex);
        return seen;
    }
    bool released_seen() {
        for (const SeenEvent& e : events())
            if (e.event.state == HotkeyState::Released) return true;
        return false;
    }

    // Shows an icon, so that the notification area's window is there to type into.
    std::optional<std::string> focus_window() {
        auto created = TrayIcon::create(loop, *create_menu(), std::nullopt);
        EXPECT_TRUE(created);
        // The icon is kept in the fixture because the notification area's window is hidden once no
        // icon is left, and the keys would then have nowhere to go.
        if (created) icon = std::move(*created);
        return desktop.wait_for_tray();
    }

    // Declared first and so destroyed last: the icon and the service were created on its loop.
    Desktop desktop;
    MessageLoop& loop = desktop.loop();
    std::unique_ptr<TrayIcon> icon;
    std::unique_ptr<HotkeyService> service;
    std::mutex mutex;
    std::vector<SeenEvent> seen;  // guarded by mutex
};

TEST_F(WineHotkeys, APressComesOnTheMainThreadAndItsReleaseFromAnother) {
    NEEDS_WINE_DESKTOP();
    const auto tray = focus_window();
    ASSERT_TRUE(tray);
    struct Case {
        std::vector<std::string> words;
        std::string keys;  // as xdotool names them
    };
    for (const Case& c :
         {Case{{"Alt", "F10"}, "alt+F10"}, Case{{"ctrl", "Shift", "s"}, "ctrl+shift+s"}}) {
        SCOPED_TRACE(c.keys);
        {
            // Drops the events of the case before, so that the count of two below holds for each
            // case.
            std::lock_guard lock(mutex);
            seen.clear();
        }
        const Hotkey hotkey = parsed(c.words);
        ASSERT_TRUE(service->register_hotkey(hotkey));
        // act_as_user runs the message loop on this thread while the keys are typed on another;
        // without a running loop the press would not be delivered.
        desktop.act_as_user([&] {
            xdotool("windowfocus --sync " + *tray);
            xdotool("key " + c.keys);
        });
        // The release is reported from another thread and may come after the typing has ended, so
        // it is waited for.
        EXPECT_TRUE(desktop.run_until([&] { return released_seen(); }, 10s));
        const auto got = events();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].event.id, hotkey.id);
        EXPECT_EQ(got[0].event.state, HotkeyState::Pressed);
        EXPECT_EQ(got[0].thread, GetCurrentThreadId());
        EXPECT_EQ(got[1].event.id, hotkey.id);
        EXPECT_EQ(got[1].event.state, HotkeyState::Released);
        EXPECT_NE(got[1].thread, GetCurrentThreadId());
        ASSERT_TRUE(service->unregister_hotkey(hotkey.id));
    }
}

TEST_F(WineHotkeys, HoldingTheKeysDownGivesOnePress) {
    NEEDS_WINE_DESKTOP();
    const auto tray = focus_window();
    ASSERT_TRUE(tray);
    const Hotkey hotkey = parsed({"Alt", "F10"});
    ASSERT_TRUE(service->register_hotkey(hotkey));
    desktop.act_as_user([&] {
        xdotool("windowfocus --sync " + *tray);
        // Longer than the display's delay before it repeats a held key.
        xdotool("keydown alt+F10 sleep 1.5 keyup alt+F10");
    });
    EXPECT_TRUE(desktop.run_until([&] { return released_seen(); }, 10s));
    const auto got = events();
    // One press and one release. A repeat of the held key that got through would add another
    // Pressed event.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event.state, HotkeyState::Pressed);
    EXPECT_EQ(got[1].event.state, HotkeyState::Released);
}

TEST_F(WineHotkeys, RegistersTheCombinationTheWordsName) {
    NEEDS_WINE_DESKTOP();
    struct Case {
        std::vector<std::string> words;
        UINT modifiers;
        UINT key;
    };
    const Case cases[] = {
        {{"Alt", "F10"}, MOD_ALT, VK_F10},
        {{"ctrl", "Shift", "s"}, MOD_CONTROL | MOD_SHIFT, 'S'},
        {{"super", "F9"}, MOD_WIN, VK_F9},
        {{"F10"}, 0, VK_F10},
        {{"Alt", "NumpadEnter"}, MOD_ALT, VK_RETURN},
        {{"Alt", "MediaPause"}, MOD_ALT, VK_PAUSE},
        {{"Alt", "MediaPlay"}, MOD_ALT, 0xFA},
        {{"Alt", "PrintScreen"}, MOD_ALT, VK_SNAPSHOT},
        {{"Alt", "PageUp"}, MOD_ALT, VK_PRIOR},
        {{"Alt", "PageDown"}, MOD_ALT, VK_NEXT},
        {{"Alt", "`"}, MOD_ALT, VK_OEM_3},
        {{"Alt", "Num7"}, MOD_ALT, VK_NUMPAD7},
        {{"Alt", "VolumeMute"}, MOD_ALT, VK_VOLUME_MUTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, "+")));
        const Hotkey hotkey = parsed(c.words);
        // Shows that nobody holds the combination yet; otherwise the refusal after the
        // registration could come from some other holder and would prove nothing about the
        // service.
        ASSERT_TRUE(free_for_others(c.modifiers, c.key));
        ASSERT_TRUE(service->register_hotkey(hotkey));
        // Only the modifiers and key expected in the table are tried, so a service that registered
        // a different combination would leave this one free and fail here.
        EXPECT_FALSE(free_for_others(c.modifiers, c.key));
        ASSERT_TRUE(service->unregister_hotkey(hotkey.id));
        EXPECT_TRUE(free_for_others(c.modifiers, c.key));
    }
}

TEST_F(WineHotkeys, ACombinationHeldElsewhereGivesItsText) {
    NEEDS_WINE_DESKTOP();
    const Hotkey hotkey = parsed({"Alt", "F10"});
    // Another program's registration, and one of this service's own.
    ASSERT_TRUE(RegisterHotKey(nullptr, 0xB001, MOD_ALT | MOD_NOREPEAT, VK_F10));
    auto refused = service->register_hotkey(hotkey);
    // Given back before the checks, so that a failed one does not leave the combination taken for
    // the tests that follow.
    UnregisterHotKey(nullptr, 0xB001);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "HotKey already registered: Alt+F10");

    ASSERT_TRUE(service->register_hotkey(hotkey));
    refused = service->register_hotkey(hotkey);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "HotKey already registered: Alt+F10");
    // Enter and NumpadEnter are one key to Windows.
    ASSERT_TRUE(service->register_hotkey(parsed({"Alt", "Enter"})));
    // Both parse to VK_RETURN with Alt, so the second is refused, and the message names the word
    // that was asked for, not the one registered.
    refused = service->register_hotkey(parsed({"Alt", "NumpadEnter"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "HotKey already registered: Alt+NumpadEnter");
}

TEST_F(WineHotkeys, UnregisteringAnUnknownIdGivesTheSystemsText) {
    NEEDS_WINE_DESKTOP();
    auto refused = service->unregister_hotkey(parsed({"Alt", "F11"}).id);
    ASSERT_FALSE(refused);
    // 1419 is ERROR_HOTKEY_NOT_REGISTERED. Only the end is compared, since the text before it is
    // the system's own.
    EXPECT_TRUE(refused.error().chain().ends_with("(os error 1419)")) << refused.error().chain();
}

TEST_F(WineHotkeys, TheServiceGivesItsCombinationsBackWhenItEnds) {
    NEEDS_WINE_DESKTOP();
    ASSERT_TRUE(service->register_hotkey(parsed({"Alt", "F10"})));
    ASSERT_TRUE(service->register_hotkey(parsed({"Alt", "F9"})));
    // Ends the service inside the test to look at what it leaves behind; the reset in TearDown
    // then finds an empty pointer and does nothing.
    service.reset();
    EXPECT_TRUE(free_for_others(MOD_ALT, VK_F10));
    EXPECT_TRUE(free_for_others(MOD_ALT, VK_F9));
}

}  // namespace
}  // namespace brenvik::platform
