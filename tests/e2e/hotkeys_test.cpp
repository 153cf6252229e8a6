// The hotkey service against the test display: grabs, presses with xdotool, and a second client.

#include "platform/hotkeys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/hotkey_text.hpp"
#include "support/process.hpp"
#include "support/x_server.hpp"

namespace brenvik::platform {
namespace {

using testing_support::run_process;

struct Seen {
    HotkeyEvent event;
    bool on_loop_thread;
};

class HotkeysOnDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no test display (scripts/test.sh starts it)";
        auto l = MessageLoop::create();
        ASSERT_TRUE(l) << l.error().chain();
        loop = std::move(*l);
        ASSERT_TRUE(loop->start_timer(50));
        service = make_service();
        const auto loop_thread = std::this_thread::get_id();
        set_hotkey_event_handler([this, loop_thread, waker = loop->waker()](const HotkeyEvent& e) {
            {
                std::lock_guard lock(mutex);
                seen.push_back({e, std::this_thread::get_id() == loop_thread});
            }
            waker->wake();
        });
    }
    void TearDown() override { set_hotkey_event_handler({}); }

    std::unique_ptr<HotkeyService> make_service() {
        auto s = HotkeyService::create(*loop);
        if (!s) ADD_FAILURE() << s.error().chain();
        return s ? std::move(*s) : nullptr;
    }

    static Hotkey hotkey(std::string_view text) {
        auto h = app::parse_configured_hotkey(text);
        EXPECT_TRUE(h) << h.error().chain();
        return h.value_or(Hotkey{});
    }

    static void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_process(argv);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    // Runs the loop until `count` events have been seen; gives up after about ten seconds so a
    // missing event fails instead of hanging.
    std::vector<Seen> run_until(size_t count) {
        for (int ticks = 0; ticks < 200;) {
            {
                std::lock_guard lock(mutex);
                if (seen.size() >= count) return std::exchange(seen, {});
            }
            if (loop->wait() == MessageLoop::Message::Tick) ++ticks;
        }
        ADD_FAILURE() << "fewer than " << count << " hotkey events arrived";
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }

    // Declared first, so they outlive the service's release thread.
    std::mutex mutex;
    std::vector<Seen> seen;  // guarded by mutex
    std::unique_ptr<MessageLoop> loop;
    std::unique_ptr<HotkeyService> service;
};

TEST_F(HotkeysOnDisplay, HeldHotkeyGivesOnePressThenARelease) {
    const Hotkey alt_f10 = hotkey("Alt+F10");
    ASSERT_TRUE(service->register_hotkey(alt_f10));
    const Hotkey alt_f9 = hotkey("Alt+F9");
    ASSERT_TRUE(service->register_hotkey(alt_f9));

    // With every lock state.
    const std::vector<std::vector<std::string>> locks = {
        {}, {"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
    for (const auto& lock_keys : locks) {
        for (const auto& k : lock_keys) xdotool({"key", k});
        // Combinations that were not registered come first and must give nothing.
        xdotool({"key", "F10", "shift+alt+F10", "ctrl+F10"});
        xdotool({"keydown", "alt", "keydown", "F10", "keyup", "F10", "keyup", "alt"});
        const auto events = run_until(2);
        ASSERT_EQ(events.size(), 2u) << lock_keys.size();
        EXPECT_EQ(events[0].event.id, alt_f10.id);
        EXPECT_EQ(events[0].event.state, HotkeyState::Pressed);
        EXPECT_TRUE(events[0].on_loop_thread);
        EXPECT_EQ(events[1].event.id, alt_f10.id);
        EXPECT_EQ(events[1].event.state, HotkeyState::Released);
        EXPECT_FALSE(events[1].on_loop_thread);
        for (const auto& k : lock_keys) xdotool({"key", k});
    }

    // Releasing Alt first still ends the hotkey with the key's release.
    xdotool({"keydown", "alt", "keydown", "F9", "keyup", "alt", "keyup", "F9"});
    const auto events = run_until(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.id, alt_f9.id);
    EXPECT_EQ(events[1].event.state, HotkeyState::Released);

    // Unregistered, it is not seen; the other hotkey still is.
    ASSERT_TRUE(service->unregister_hotkey(alt_f10.id));
    xdotool({"key", "alt+F10", "alt+F9"});
    const auto after = run_until(2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].event.id, alt_f9.id);
    EXPECT_EQ(after[1].event.id, alt_f9.id);
}

TEST_F(HotkeysOnDisplay, AutoRepeatOfAHeldHotkeyIsNoPress) {
    const Hotkey alt_f10 = hotkey("Alt+F10");
    ASSERT_TRUE(service->register_hotkey(alt_f10));
    // The server starts repeating a held key after its repeat delay (660 ms unless set
    // otherwise); the loop runs for a second meanwhile, so any repeat that came through as a
    // press would be seen.
    xdotool({"keydown", "alt", "keydown", "F10"});
    for (int ticks = 0; ticks < 20;)
        if (loop->wait() == MessageLoop::Message::Tick) ++ticks;
    xdotool({"keyup", "F10", "keyup", "alt"});
    const auto events = run_until(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.state, HotkeyState::Pressed);
    EXPECT_EQ(events[1].event.state, HotkeyState::Released);
}

TEST_F(HotkeysOnDisplay, CombinationHeldByAnotherClientIsRefused) {
    const Hotkey alt_f10 = hotkey("Alt+F10");
    ASSERT_TRUE(service->register_hotkey(alt_f10));

    auto other = make_service();
    ASSERT_TRUE(other);
    auto refused =
        app::hotkey_unavailable(other->register_hotkey(hotkey(" alt + f10 ")), "Alt+F10");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "hotkey Alt+F10 is not available: HotKey already registered: Alt+F10");
    // The same service twice, and a second text for the same combination, too.
    auto twice = service->register_hotkey(hotkey("option+F10"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().chain(), "HotKey already registered: Alt+F10");

    // The refused client took nothing: once the holder lets go, it can have the combination.
    ASSERT_TRUE(other->register_hotkey(hotkey("Alt+F9")));
    ASSERT_TRUE(service->unregister_hotkey(alt_f10.id));
    EXPECT_FALSE(service->unregister_hotkey(alt_f10.id));
    auto again = other->register_hotkey(alt_f10);
    ASSERT_TRUE(again) << again.error().chain();
    service.reset();
    xdotool({"key", "alt+F10"});
    const auto events = run_until(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.id, alt_f10.id);
}

TEST_F(HotkeysOnDisplay, KeysOfTheKeyboardRegister) {
    // The test display's keymap is a plain PC keyboard.
    for (const char* text : {"Ctrl+Shift+S", "Super+F9", "Alt+Up", "Ctrl+Num5", "Ctrl+NumEnter",
                             "Alt+PrintScreen", "Alt+Pause", "Shift+`", "Ctrl+Alt+Delete",
                             "Super+VolumeUp", "Ctrl+MediaPlayPause", "Alt+Space", "F12"}) {
        const Hotkey h = hotkey(text);
        auto r = service->register_hotkey(h);
        EXPECT_TRUE(r) << text << ": " << r.error().chain();
        if (r) {
            EXPECT_TRUE(service->unregister_hotkey(h.id)) << text;
        }
    }
    // A key that this keyboard does not have cannot be pressed, so it is refused.
    auto missing = service->register_hotkey(hotkey("Alt+F13"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "no key of the keyboard gives F13");
}

TEST_F(HotkeysOnDisplay, HotkeysComeBackWhenTheXServerIsStartedAgain) {
    testing_support::PrivateXServer x({"-screen", "0", "640x480x24"});
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    testing_support::DisplayOfTheTest env(x.display());
    auto own = make_service();
    ASSERT_TRUE(own);
    const Hotkey alt_f10 = hotkey("Alt+F10");
    ASSERT_TRUE(own->register_hotkey(alt_f10));
    ASSERT_EQ(x.run({"xdotool", "key", "alt+F10"}), 0);
    ASSERT_EQ(run_until(2).size(), 2u);

    x.stop();
    // The service sees the end of its connection while the loop runs.
    for (int ticks = 0; ticks < 10;)
        if (loop->wait() == MessageLoop::Message::Tick) ++ticks;
    // A combination registered while the display is away waits for it.
    const Hotkey alt_f9 = hotkey("Alt+F9");
    auto meanwhile = own->register_hotkey(alt_f9);
    ASSERT_TRUE(meanwhile) << meanwhile.error().chain();
    ASSERT_TRUE(x.start_again());

    // Presses until the service has connected again and grabbed both combinations.
    const auto pressed = [&](const char* keys) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (x.run({"xdotool", "key", keys}) != 0) return false;
            for (int ticks = 0; ticks < 5;)
                if (loop->wait() == MessageLoop::Message::Tick) ++ticks;
            std::lock_guard lock(mutex);
            if (!seen.empty()) return true;
        }
        return false;
    };
    ASSERT_TRUE(pressed("alt+F9"));
    auto events = run_until(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.id, alt_f9.id);
    ASSERT_TRUE(pressed("alt+F10"));
    events = run_until(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.id, alt_f10.id);
    EXPECT_EQ(events[0].event.state, HotkeyState::Pressed);
    EXPECT_EQ(events[1].event.state, HotkeyState::Released);
    ASSERT_TRUE(own->unregister_hotkey(alt_f10.id));
    ASSERT_TRUE(own->unregister_hotkey(alt_f9.id));
}

}  // namespace
}  // namespace brenvik::platform
