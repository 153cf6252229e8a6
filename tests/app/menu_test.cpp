// The application menu as the backends' shared menu model holds it.
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include "platform/menu_model.hpp"

namespace brenvik::app {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;
using platform::menu_model::Node;

// Builds the menu or ends the test program. A function that returns a value cannot use ASSERT_*,
// so a failed build records its error chain with ADD_FAILURE and then aborts, as no test here can
// go on without a menu.
TrayMenu built() {
    auto menu = build_tray_menu();
    if (!menu) {
        ADD_FAILURE() << menu.error().chain();
        std::abort();
    }
    // The move takes the TrayMenu out of the local result instead of copying it.
    return std::move(*menu);
}

// One line per child: the label, "-" for a separator, "[x]" for a set check mark.
std::vector<std::string> children_of(const Node& node) {
    std::vector<std::string> out;
    for (const auto& child : node.children()) {
        // Children are held through the platform's item type; Node::of gives the model's view of
        // one, with its kind, label and check mark.
        const Node& c = Node::of(*child);
        // Handled before the label is read, so a separator shows as "-" whatever its label holds.
        if (c.node_kind() == MenuItemKind::Separator) {
            out.push_back("-");
            continue;
        }
        out.push_back(c.label() + (c.checked() ? " [x]" : ""));
    }
    return out;
}

// The overloads for a whole menu and for a submenu differ in how they reach their node; the
// listing itself is shared. It is made anew on each call, so a test can call it again after a
// sync.
std::vector<std::string> children_of(platform::Menu& menu) {
    return children_of(*platform::menu_model::root_of(menu));
}

std::vector<std::string> children_of(const std::shared_ptr<platform::Submenu>& menu) {
    return children_of(Node::of(*menu));
}

// Finds the action behind an item by its id, or nullptr if the item has none. The pointer goes
// into m.entries, which a sync changes, so look it up again after one. The first match wins:
// duplicates do not show here and are caught by the tests that count entries.
const MenuEntry* entry_for(const TrayMenu& m, const MenuItem& item) {
    for (const auto& e : m.entries)
        if (e.id == item.id()) return &e;
    return nullptr;
}

TEST(DurationLabel, Cases) {
    struct Case {
        uint32_t seconds;
        const char* label;
    };
    // Multiples of 60 are given in minutes and everything else in seconds, so 90 stays "90
    // seconds" and 0, also a multiple, becomes "0 minutes". The singular is used for one minute
    // but not for one second.
    for (const Case& c : {Case{30, "30 seconds"}, Case{60, "1 minute"}, Case{120, "2 minutes"},
                          Case{90, "90 seconds"}, Case{0, "0 minutes"}, Case{45, "45 seconds"},
                          Case{300, "5 minutes"}, Case{1, "1 seconds"}}) {
        EXPECT_EQ(duration_label(c.seconds), c.label) << c.seconds;
    }
}

// Checks the part of the tree that build_tray_menu makes by itself: the fixed items in order, no
// check marks yet, and the lists that depend on the system or the configuration still without
// content.
TEST(AppMenu, TreeBeforeTheFirstSync) {
    TrayMenu m = built();
    EXPECT_EQ(children_of(*m.root),
              (std::vector<std::string>{
                  "Save clip", "Save short clip", "Open clip folder", "-", "Backlog length",
                  "Short clip length", "Quality", "Resolution", "Frame rate", "Monitor",
                  "Microphone", "Start with Windows", "-", "Open configuration",
                  "Reload configuration", "Restore default configuration", "-", "Quit"}));
    // A sync fills these two, from the backlog length and the monitor list.
    EXPECT_TRUE(children_of(m.short_clip_menu).empty());
    EXPECT_TRUE(children_of(m.monitor_menu).empty());
    // The two neighbouring separators enclose the place where the device items go later.
    EXPECT_EQ(children_of(m.microphone_menu),
              (std::vector<std::string>{"Off", "Default device", "-", "-", "Noise reduction"}));

    // Places in the root count separators too: 4 is "Backlog length", since the separator after
    // "Open clip folder" takes place 3. An item added to the menu shifts the numbers used below.
    const auto& root = platform::menu_model::root_of(*m.root)->children();
    auto sub = [&](size_t i) { return children_of(Node::of(*root[i])); };
    EXPECT_EQ(sub(4), (std::vector<std::string>{"30 seconds", "1 minute", "2 minutes", "3 minutes",
                                                "4 minutes", "5 minutes"}));
    EXPECT_EQ(sub(6), (std::vector<std::string>{"5 Mbit/s", "10 Mbit/s", "15 Mbit/s", "20 Mbit/s",
                                                "25 Mbit/s", "30 Mbit/s"}));
    EXPECT_EQ(sub(7), (std::vector<std::string>{"Monitor size", "3840x2160", "2560x1440",
                                                "1920x1080", "1280x720"}));
    EXPECT_EQ(sub(8), (std::vector<std::string>{"30 fps", "60 fps", "120 fps"}));
    const auto& mic = Node::of(*m.microphone_menu).children();
    // Place 4 is "Noise reduction", after "Off", "Default device" and the two separators; devices
    // added by a sync would move it.
    EXPECT_EQ(children_of(Node::of(*mic[4])),
              (std::vector<std::string>{"Off", "Low", "Medium", "High", "Maximum"}));

    // Every item that does something has exactly one entry with the right code.
    struct Expect {
        size_t place;
        MenuCode code;
    };
    for (const Expect& e :
         {Expect{0, MenuCode::Save}, Expect{1, MenuCode::Save}, Expect{2, MenuCode::OpenClipFolder},
          Expect{11, MenuCode::ToggleStartWithWindows}, Expect{13, MenuCode::OpenConfiguration},
          Expect{14, MenuCode::ReloadConfiguration},
          Expect{15, MenuCode::RestoreDefaultConfiguration}, Expect{17, MenuCode::Quit}}) {
        const MenuEntry* entry = entry_for(m, *root[e.place]);
        // Stops here on a missing entry, because the next line dereferences it.
        ASSERT_NE(entry, nullptr) << e.place;
        EXPECT_EQ(entry->action.code(), e.code) << e.place;
    }
    // Both save items carry the code Save; the flag in the action is what tells the short clip
    // from the whole backlog.
    EXPECT_EQ(std::get<MenuAction::Save>(entry_for(m, *root[1])->action.value).short_clip, true);
    // Places 3, 12 and 16 are separators, and 4, 5 and 10 open submenus; none of them has an
    // action of its own.
    for (size_t place : {3, 4, 5, 10, 12, 16}) EXPECT_EQ(entry_for(m, *root[place]), nullptr);
    const auto& resolutions = Node::of(*root[7]).children();
    // Index 2 is 2560x1440, because "Monitor size" comes first at index 0.
    auto res = std::get<MenuAction::SetResolution>(entry_for(m, *resolutions[2])->action.value);
    EXPECT_EQ(res.width, 2560u);
    EXPECT_EQ(res.height, 1440u);
    // 35 entries: 8 in the root (the 7 and the 1), 6 backlog lengths, 6 qualities, 5 resolutions,
    // 3 frame rates, "Off" and "Default device", and 5 noise reduction levels. An entry registered
    // twice or left out changes the sum.
    EXPECT_EQ(m.entries.size(), 7u + 6 + 6 + 5 + 3 + 2 + 5 + 1);
}

struct ShortClipCase {
    uint32_t backlog;
    uint32_t short_length;
    std::vector<std::string> items;
    const char* save_short;
};

// The lengths offered are 10, 15, 30, 45 and 60 seconds, cut off at the backlog, which itself
// still counts: a backlog of 30 offers 10, 15 and 30. A configured length that is no choice, such
// as 20, gets no mark but still appears in the label of the save item.
TEST(AppMenu, ShortClipListFollowsTheBacklog) {
    const std::vector<ShortClipCase> cases = {
        {30, 30, {"10 seconds", "15 seconds", "30 seconds [x]"}, "Save last 30 seconds"},
        {45,
         10,
         {"10 seconds [x]", "15 seconds", "30 seconds", "45 seconds"},
         "Save last 10 seconds"},
        {10, 10, {"10 seconds [x]"}, "Save last 10 seconds"},
        {120,
         60,
         {"10 seconds", "15 seconds", "30 seconds", "45 seconds", "1 minute [x]"},
         "Save last 1 minute"},
        {120,
         20,
         {"10 seconds", "15 seconds", "30 seconds", "45 seconds", "1 minute"},
         "Save last 20 seconds"},
    };
    for (const auto& c : cases) {
        TrayMenu m = built();
        Config config;
        config.backlog.seconds = c.backlog;
        config.backlog.short_clip_length = c.short_length;
        sync_tray_menu(m, config, {}, {}, std::nullopt);
        sync_tray_menu(m, config, {}, {}, std::nullopt);  // a second sync leaves one set
        EXPECT_EQ(children_of(m.short_clip_menu), c.items) << c.backlog;
        EXPECT_EQ(Node::of(*m.save_short_item).label(), c.save_short);
        ASSERT_EQ(m.short_clip_choices.size(), c.items.size());
        size_t entries = 0;
        // The comparison adds 1 for a match. Entries left over from the first sync would make this
        // larger than the number of items shown.
        for (const auto& e : m.entries) entries += e.action.code() == MenuCode::SetShortClipLength;
        EXPECT_EQ(entries, c.items.size());
        for (const auto& choice : m.short_clip_choices) {
            // Goes from the item to its entry by id, so a choice whose action carries another
            // length is found even if the counts agree.
            auto action =
                std::get<MenuAction::SetShortClipLength>(entry_for(m, *choice.item)->action.value);
            EXPECT_EQ(action.seconds, choice.value);
        }
    }
}

TEST(AppMenu, ChoiceMarksFollowTheConfiguration) {
    TrayMenu m = built();
    Config config;
    config.backlog.seconds = 90;  // no choice carries it
    config.video.bitrate_mbit = 15;
    config.video.width = 1920;
    config.video.height = 1080;
    config.video.fps = 120;
    config.general.start_with_windows = true;
    config.audio.mic_noise_reduction = NoiseReduction::High;
    sync_tray_menu(m, config, {}, {}, std::nullopt);
    const auto& root = platform::menu_model::root_of(*m.root)->children();
    auto sub = [&](size_t i) { return children_of(Node::of(*root[i])); };
    // With 90 seconds configured, no backlog length may be marked, not even the nearest.
    for (const auto& label : sub(4)) EXPECT_EQ(label.find("[x]"), std::string::npos) << label;
    EXPECT_EQ(sub(6)[2], "15 Mbit/s [x]");
    EXPECT_EQ(sub(7), (std::vector<std::string>{"Monitor size", "3840x2160", "2560x1440",
                                                "1920x1080 [x]", "1280x720"}));
    EXPECT_EQ(sub(8)[2], "120 fps [x]");
    EXPECT_TRUE(Node::of(*m.start_with_windows_item).checked());

    // The width still fits a choice but the height does not: a resolution is marked when both
    // agree. This second sync also has to take away the mark set by the first.
    config.video.width = 1920;
    config.video.height = 1200;
    config.general.start_with_windows = false;
    sync_tray_menu(m, config, {}, {}, std::nullopt);
    EXPECT_EQ(sub(7), (std::vector<std::string>{"Monitor size", "3840x2160", "2560x1440",
                                                "1920x1080", "1280x720"}));
    EXPECT_FALSE(Node::of(*m.start_with_windows_item).checked());
}

TEST(AppMenu, MonitorItems) {
    const std::vector<MenuMonitor> monitors = {{"\\\\.\\DISPLAY1", 2560, 1440},
                                               {"\\\\.\\DISPLAY2", 1920, 1080}};
    struct Case {
        uint64_t configured;
        std::vector<std::string> items;
    };
    // A configured index that exists marks that monitor; 5 is beyond the list of two, so the mark
    // falls back to the first one. The "primary" note belongs to the first place in the list, not
    // to the marked item.
    for (const Case& c : {Case{1, {"DISPLAY1 (2560x1440, primary)", "DISPLAY2 (1920x1080) [x]"}},
                          Case{5, {"DISPLAY1 (2560x1440, primary) [x]", "DISPLAY2 (1920x1080)"}}}) {
        TrayMenu m = built();
        Config config;
        config.video.monitor = c.configured;
        sync_tray_menu(m, config, monitors, {}, std::nullopt);
        sync_tray_menu(m, config, monitors, {}, std::nullopt);
        EXPECT_EQ(children_of(m.monitor_menu), c.items) << c.configured;
        ASSERT_EQ(m.monitor_items.size(), 2u);
        // The action carries the place in the list handed to the sync, here 1 for the second
        // monitor.
        EXPECT_EQ(
            std::get<MenuAction::SetMonitor>(entry_for(m, *m.monitor_items[1])->action.value).index,
            1u);
        // An error of the monitor list empties the submenu.
        sync_tray_menu(m, config, {}, {}, std::nullopt);
        EXPECT_TRUE(children_of(m.monitor_menu).empty());
        EXPECT_TRUE(m.monitor_items.empty());
    }
    // The device prefix stands twice in front of this name, and both are stripped. At a place
    // other than 0 the label has no "primary".
    EXPECT_EQ(monitor_label({"\\\\.\\\\\\.\\X", 1, 2}, 3), "X (1x2)");
}

TEST(AppMenu, MicrophoneItemsSitBetweenTheSeparators) {
    const std::vector<std::string> devices = {"Microphone (USB Audio)", "Headset (USB)", "Line in"};
    struct Case {
        const char* name;
        bool mic;
        std::string device;
        // The sync takes the index of the matching device from its caller, so a case can pair a
        // match with settings that must outrank it.
        std::optional<size_t> match;
        std::vector<std::string> items;
    };
    // In "off" and "default" a match of 0 is passed, yet the mark goes to "Off" or "Default
    // device": a disabled microphone or an empty device name comes before the match. In "missing"
    // nothing is marked, not even the default, though the microphone is on.
    const std::vector<Case> cases = {
        {"off",
         false,
         "usb",
         0,
         {"Off [x]", "Default device", "-", "Microphone (USB Audio)", "Headset (USB)", "Line in",
          "-", "Noise reduction"}},
        {"default",
         true,
         "",
         0,
         {"Off", "Default device [x]", "-", "Microphone (USB Audio)", "Headset (USB)", "Line in",
          "-", "Noise reduction"}},
        {"named",
         true,
         "usb",
         0,
         {"Off", "Default device", "-", "Microphone (USB Audio) [x]", "Headset (USB)", "Line in",
          "-", "Noise reduction"}},
        {"missing",
         true,
         "webcam",
         std::nullopt,
         {"Off", "Default device", "-", "Microphone (USB Audio)", "Headset (USB)", "Line in", "-",
          "Noise reduction"}},
    };
    for (const auto& c : cases) {
        TrayMenu m = built();
        Config config;
        config.audio.mic = c.mic;
        config.audio.mic_device = c.device;
        sync_tray_menu(m, config, {}, devices, c.match);
        sync_tray_menu(m, config, {}, devices, c.match);
        EXPECT_EQ(children_of(m.microphone_menu), c.items) << c.name;
        ASSERT_EQ(m.microphone_items.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            // The item keeps the device's name while its action keeps the place in the list, so
            // both have to follow the same order.
            EXPECT_EQ(m.microphone_items[k].value, devices[k]);
            const MenuEntry* entry = entry_for(m, *m.microphone_items[k].item);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::get<MenuAction::SetMicrophone>(entry->action.value).index, k);
        }
    }
    // Fewer devices afterwards: the old items go, the separators stay.
    TrayMenu m = built();
    // An untouched Config has the microphone on with no device named, hence the mark at "Default
    // device" below.
    Config config;
    sync_tray_menu(m, config, {}, devices, std::nullopt);
    sync_tray_menu(m, config, {}, {"Only"}, std::nullopt);
    EXPECT_EQ(children_of(m.microphone_menu),
              (std::vector<std::string>{"Off", "Default device [x]", "-", "Only", "-",
                                        "Noise reduction"}));
}

TEST(AppMenu, MicrophoneMatch) {
    const std::vector<std::string> devices = {"Microphone (USB Audio)", "Headset (USB)",
                                              "MIKROFON ÄRA"};
    struct Case {
        const char* wanted;
        std::optional<size_t> match;
    };
    // The search is for a part of the name, ignoring case, and the first hit wins: "usb" is in the
    // first two names and gives 0, while "(usb)" with its closing bracket fits the second alone.
    // "äRA" shows that case is also ignored outside ASCII. An empty text fits the first device.
    for (const Case& c : {Case{"usb", 0}, Case{"HEADSET", 1}, Case{"", 0}, Case{"äRA", 2},
                          Case{"webcam", std::nullopt}, Case{"(usb)", 1}}) {
        EXPECT_EQ(find_mic_match(devices, c.wanted), c.match) << c.wanted;
    }
    // Without devices even the empty text has nothing to match.
    EXPECT_EQ(find_mic_match({}, ""), std::nullopt);
}

}  // namespace
}  // namespace brenvik::app
