/*
 * Checks the order in which `next_event` hands out events, using real channels and a scripted
 * message loop in place of the system's. A test queues save results, menu picks and hotkey
 * presses, calls `next` on the fixture and compares the event's short text form. Steps given to
 * the loop stand for waits: each can send on the channels before it returns its message, which is
 * how arrivals during a wait are played. The count of waits shows whether the loop was asked at
 * all.
 */
#include "app/events.hpp"

#include <deque>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace brenvik::app {
namespace {

using Message = platform::MessageLoop::Message;

// Each wait runs what the services would dispatch during it, then ends with the message.
class ScriptedLoop final : public platform::MessageLoop {
  public:
    // `during` may be empty; the wait then only returns its message.
    struct Step {
        std::function<void()> during;
        Message message;
    };
    std::deque<Step> steps;
    int waits = 0;

    Result<void> start_timer(uint32_t) override { return {}; }
    Message wait() override {
        ++waits;
        // Returning `Quit` besides recording the failure lets `next_event` come to an end, so a
        // surplus wait fails the test and does not hang it.
        if (steps.empty()) {
            ADD_FAILURE() << "the loop waited more often than the test expected";
            return Message::Quit;
        }
        // Taken off the queue before it runs, so the callback is free to add further steps.
        Step step = std::move(steps.front());
        steps.pop_front();
        if (step.during) step.during();
        return step.message;
    }
    std::shared_ptr<platform::Waker> waker() override { return nullptr; }
    void post_quit() override {}
};

struct Fixture {
    std::pair<Sender<SaveResult>, Receiver<SaveResult>> saves = make_channel<SaveResult>();
    std::pair<Sender<MenuSelection>, Receiver<MenuSelection>> menu = make_channel<MenuSelection>();
    std::pair<Sender<HotkeyPress>, Receiver<HotkeyPress>> hotkeys = make_channel<HotkeyPress>();
    // The ids differ from the action codes the tests expect: "7" gives 16, "8" gives 6 and "9"
    // gives 0. An id passed through without the lookup would show up.
    std::vector<MenuEntry> entries = {{"7", MenuAction::Quit{}},
                                      {"8", MenuAction::SetFrameRate{30}},
                                      {"9", MenuAction::Save{true}}};
    // Likewise press 100 must come out as action 0 and press 101 as action 1.
    std::vector<HotkeyBinding> bindings = {
        {platform::HOTKEY_ALT, 100, platform::KeyCode::F10, HotkeyAction::SaveClip},
        {platform::HOTKEY_ALT, 101, platform::KeyCode::F9, HotkeyAction::SaveShortClip}};
    ScriptedLoop loop;
    // Declared after everything it is built from, because members are initialised in the order of
    // declaration.
    EventSources sources{saves.second, menu.second, hotkeys.second, entries, bindings, loop};

    AppEvent next() { return next_event(sources); }
};

// "saved", "menu:<code>", "hotkey:<action>", "tick", "quit".
std::string describe(const AppEvent& event) {
    // A successful and a failed save both read "saved"; the tests here look at the order, not at
    // the content. `decltype(e)` is a const reference, so without `decay_t` no comparison would
    // match.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AppEvent::Saved>) return "saved";
            if constexpr (std::is_same_v<E, AppEvent::Menu>)
                return "menu:" + std::to_string(std::to_underlying(e.action.code()));
            if constexpr (std::is_same_v<E, AppEvent::Hotkey>)
                return "hotkey:" + std::to_string(std::to_underlying(e.action));
            if constexpr (std::is_same_v<E, AppEvent::Tick>) return "tick";
            if constexpr (std::is_same_v<E, AppEvent::Quit>) return "quit";
        },
        event.value);
}

// The kinds are sent interleaved and must come out as saves, then picks, then presses. Within a
// kind the order of sending holds: "8" before "7" gives 6, 16, and 101 before 100 gives 1, 0.
TEST(NextEvent, QueuedEventsComeOutByPriority) {
    Fixture f;
    f.hotkeys.first.send({101});
    f.menu.first.send("8");
    f.menu.first.send("7");
    f.saves.first.send(SavedClip{"a.mp4", 3.0});
    f.hotkeys.first.send({100});
    f.saves.first.send(make_error("disk full"));
    std::vector<std::string> got;
    for (int i = 0; i < 6; ++i) got.push_back(describe(f.next()));
    EXPECT_EQ(got, (std::vector<std::string>{"saved", "saved", "menu:6", "menu:16", "hotkey:1",
                                             "hotkey:0"}));
    // Queued events are delivered without entering the message loop.
    EXPECT_EQ(f.loop.waits, 0);
}

// The priority is applied afresh on every call: a save sent between two picks comes before the
// second pick, although that one was queued earlier.
TEST(NextEvent, SaveResultOvertakesQueuedPicks) {
    Fixture f;
    f.menu.first.send("8");
    f.menu.first.send("9");
    EXPECT_EQ(describe(f.next()), "menu:6");
    f.saves.first.send(make_error("late"));
    EXPECT_EQ(describe(f.next()), "saved");
    EXPECT_EQ(describe(f.next()), "menu:0");
}

// Neither id has an entry or binding. The first call must pass over "999" and reach "8" without
// waiting, since no step is scripted yet. The second has at most the unknown press left, so it
// waits once and returns the tick.
TEST(NextEvent, UnknownPicksAndPressesAreDropped) {
    Fixture f;
    f.menu.first.send("999");
    f.hotkeys.first.send({555});
    f.menu.first.send("8");
    EXPECT_EQ(describe(f.next()), "menu:6");
    f.loop.steps.push_back({nullptr, Message::Tick});
    EXPECT_EQ(describe(f.next()), "tick");
    EXPECT_EQ(f.loop.waits, 1);
}

TEST(NextEvent, WaitsUntilSomethingArrives) {
    Fixture f;
    // A wake-up with nothing queued changes nothing; the wait goes on.
    f.loop.steps.push_back({nullptr, Message::Wake});
    // A pick dispatched during a wait is taken in the pass that follows.
    f.loop.steps.push_back({[&] { f.menu.first.send("9"); }, Message::Wake});
    EXPECT_EQ(describe(f.next()), "menu:0");
    // One wait for the empty wake-up and one for the pick; a return after the first would have
    // given no event.
    EXPECT_EQ(f.loop.waits, 2);

    // A save result that arrives during the wait comes before a pick of the same wake-up.
    f.loop.steps.push_back({[&] {
                                // Sent before the save on purpose, so that order of arrival alone
                                // would give the wrong result.
                                f.menu.first.send("8");
                                f.saves.first.send(SavedClip{"b.mp4", 1.0});
                            },
                            Message::Wake});
    EXPECT_EQ(describe(f.next()), "saved");
    EXPECT_EQ(describe(f.next()), "menu:6");

    // A tick is returned at once, even ahead of a press that arrived in the same wait. The press
    // is not lost: the next call finds it queued and needs no further step.
    f.loop.steps.push_back({[&] { f.hotkeys.first.send({101}); }, Message::Tick});
    EXPECT_EQ(describe(f.next()), "tick");
    EXPECT_EQ(describe(f.next()), "hotkey:1");
    f.loop.steps.push_back({nullptr, Message::Quit});
    EXPECT_EQ(describe(f.next()), "quit");
}

}  // namespace
}  // namespace brenvik::app
