// The tray icon and its pop-up menu in Wine's notification area.

#include "platform/tray.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/icon.hpp"
#include "app/menu.hpp"
#include "platform/menu.hpp"
#include "platform/windows/desktop/desktop_support.hpp"
#include "platform/windows/message_window.hpp"

namespace brenvik::platform {
namespace {

using namespace testing_support;

TrayIconImage disc(bool recording) {
    // The tests tell the two images apart by the colour at the icon's centre: grey 0x80, 0x80,
    // 0x80 when not recording, red 0xE0, 0x28, 0x28 when recording.
    const auto pixels = app::icon_pixels(recording);
    return *TrayIconImage::from_rgba(std::vector<uint8_t>(pixels.begin(), pixels.end()),
                                     app::ICON_SIZE, app::ICON_SIZE);
}

class WineTray : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler holds a pointer to this fixture, which is why TearDown removes it before the
        // fixture goes.
        set_menu_event_handler([this](const std::string& id) { picks.push_back(id); });
    }
    void TearDown() override { set_menu_event_handler(nullptr); }

    std::shared_ptr<MenuItem> item(const std::string& text) {
        return *create_menu_item(text, ItemState::Enabled);
    }
    std::shared_ptr<MenuItem> check_item(const std::string& text, bool checked) {
        return *create_check_menu_item(text, ItemState::Enabled, check_mark_if(checked));
    }

    // Clicks the icon and returns what the opened menu shows; `then` runs while it is open.
    std::vector<ShownItem> open_menu(
        const std::string& tray, int button,
        const std::function<void(const std::vector<ShownItem>&, HMENU)>& then) {
        std::vector<ShownItem> shown;
        // The captures by reference hold because act_as_user joins the user's thread before it
        // returns. The menu is open on the test's thread meanwhile, so reading it and clicking in
        // it has to happen in here.
        desktop.act_as_user([&] {
            click_at(first_tray_icon(tray), button);
            const HMENU menu = wait_for_menu();
            // ASSERT leaves only this lambda. The test goes on with an empty list, so callers
            // check the size before they index into it.
            ASSERT_NE(menu, nullptr) << "no menu opened";
            shown = shown_items(menu);
            // Has to pick an item or close the menu; otherwise the menu stays open until the timer
            // of act_as_user ends it.
            then(shown, menu);
        });
        return shown;
    }

    // The width of the tooltip that pointing at the icon shows.
    std::optional<LONG> tooltip_width(const std::string& tray) {
        // Stays empty when no tooltip shows up within five seconds.
        std::optional<LONG> width;
        desktop.act_as_user([&] {
            const POINT at = first_tray_icon(tray);
            // Away first, so that the tooltip is shown anew.
            xdotool(
                fmt::format("mousemove 600 600 sleep 0.3 mousemove {} {} sleep 0.2 mousemove {} {}",
                            at.x, at.y, at.x + 1, at.y));
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < deadline) {
                if (const auto shown = visible_windows(L"tooltips_class32"); !shown.empty()) {
                    RECT r{};
                    GetWindowRect(shown[0], &r);
                    // Only the width is kept, as the tooltip's position depends on where the
                    // pointer was.
                    width = r.right - r.left;
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
        return width;
    }

    bool pixel_becomes(POINT at, COLORREF color) {
        // The image is drawn some time after the call that sets it, so the pixel is polled while
        // the loop runs, for five seconds at most.
        return desktop.run_until([&] { return screen_pixel(at) == color; });
    }

    // Declared first and so destroyed last, after the members that depend on its loop.
    Desktop desktop;
    MessageLoop& loop = desktop.loop();
    std::vector<std::string> picks;
};

TEST_F(WineTray, ShowsItsImageUntilItIsDestroyed) {
    NEEDS_WINE_DESKTOP();
    // Twice: the second icon must show as the first did.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto icon = TrayIcon::create(loop, *create_menu(), disc(false));
        ASSERT_TRUE(icon) << icon.error().chain();
        const auto tray = desktop.wait_for_tray();
        ASSERT_TRUE(tray) << "no notification area appeared";
        // Looked up once and used for the whole round, as the only icon keeps its place while its
        // image changes.
        const POINT centre = first_tray_icon(*tray);
        EXPECT_TRUE(pixel_becomes(centre, RGB(0x80, 0x80, 0x80)));

        ASSERT_TRUE((*icon)->set_image(disc(true)));
        EXPECT_TRUE(pixel_becomes(centre, RGB(0xE0, 0x28, 0x28)));
        // Setting the same image again must succeed and leave it on display.
        ASSERT_TRUE((*icon)->set_image(disc(true)));
        EXPECT_TRUE(pixel_becomes(centre, RGB(0xE0, 0x28, 0x28)));
        // No image takes the picture away but not the icon, which is still there to be destroyed
        // below.
        EXPECT_TRUE((*icon)->set_image(std::nullopt));
        EXPECT_TRUE(
            desktop.run_until([&] { return screen_pixel(centre) != RGB(0xE0, 0x28, 0x28); }));

        // Resets the pointer inside the result, which destroys the icon itself.
        icon->reset();
        // Gives nothing as soon as the notification area is hidden, and its window if it is still
        // shown at the limit.
        EXPECT_FALSE(desktop.wait_for_tray(false)) << "the icon stayed";
    }
}

// The shell draws the tooltip as wide as its text, which is all a test can read of it.
TEST_F(WineTray, ShowsTooltipsCutAtTheLimit) {
    NEEDS_WINE_DESKTOP();
    auto icon = TrayIcon::create(loop, *create_menu(), disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray);
    const auto width_of = [&](const std::string& text) {
        EXPECT_TRUE((*icon)->set_tooltip(text)) << text;
        return tooltip_width(*tray);
    };
    // The notification data holds 128 UTF-16 units with the closing zero, so 127 letters are the
    // longest text that fits.
    const auto full = width_of(std::string(127, 'a'));
    ASSERT_TRUE(full) << "no tooltip was shown";
    EXPECT_LT(width_of("brenvik: recording"), full);
    // The tail lies beyond the 127th unit, so it must not widen the tooltip.
    EXPECT_EQ(width_of(std::string(127, 'a') + "tail"), full);
    // 126 units and a character of two: the cut keeps no half of it.
    EXPECT_EQ(width_of(std::string(126, 'a') + "\xF0\x9F\x8E\xA5" + "tail"),
              width_of(std::string(126, 'a')));
    // One letter less must be visibly narrower. Without this the equal widths above would not show
    // where the text was cut.
    EXPECT_LT(width_of(std::string(126, 'a')), full);
    EXPECT_TRUE((*icon)->set_tooltip(""));
}

TEST_F(WineTray, OnlyOneIconAtATime) {
    NEEDS_WINE_DESKTOP();
    auto first = TrayIcon::create(loop, *create_menu(), disc(false));
    ASSERT_TRUE(first) << first.error().chain();
    auto second = TrayIcon::create(loop, *create_menu(), disc(false));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "a tray icon exists already");
    // The place is free again once the first icon is destroyed, so a new one can be created in the
    // same process.
    first->reset();
    EXPECT_TRUE(TrayIcon::create(loop, *create_menu(), std::nullopt));
}

TEST_F(WineTray, EitherButtonOpensTheMenuWithItsItemsAndAPickReachesTheHandler) {
    NEEDS_WINE_DESKTOP();
    auto root = *create_menu();
    auto save = item("Save clip");
    auto more = *create_submenu("More", ItemState::Enabled);
    ASSERT_TRUE(more->append({item("Inner")}));
    // Seven entries in the root: three plain or checked items, a separator, the submenu, the item
    // with an ampersand and the disabled one. "Inner" belongs to the submenu and is not counted
    // below.
    ASSERT_TRUE(root->append({save, check_item("Marked", true), check_item("Unmarked", false),
                              *create_menu_separator(), more, item("Headset & Mic"),
                              *create_menu_item("Disabled", ItemState::Disabled)}));
    auto icon = TrayIcon::create(loop, root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray);

    // X numbers the left button 1 and the right button 3.
    for (int button : {1, 3}) {
        SCOPED_TRACE(button);
        // Each round must give a pick of its own; one left over from the first would hide a
        // missing second.
        picks.clear();
        const auto shown = open_menu(*tray, button, [&](const auto& items, HMENU) {
            if (const ShownItem* pick = find_item(items, "Save clip")) click_at(centre(pick->rect));
        });
        ASSERT_EQ(shown.size(), 7u);
        EXPECT_EQ(shown[0].text, "Save clip");
        EXPECT_FALSE(shown[0].checked);
        EXPECT_EQ(shown[1].text, "Marked");
        EXPECT_TRUE(shown[1].checked);
        EXPECT_EQ(shown[2].text, "Unmarked");
        EXPECT_FALSE(shown[2].checked);
        EXPECT_TRUE(shown[3].separator);
        EXPECT_EQ(shown[4].text, "More");
        EXPECT_NE(shown[4].submenu, nullptr);
        // "&" alone would underline the next letter.
        EXPECT_EQ(shown[5].text, "Headset && Mic");
        // The disabled item is still listed; it is only shown grayed.
        EXPECT_TRUE(shown[6].grayed);
        // Compares the whole list, so a pick reported twice fails as well as a wrong one.
        EXPECT_EQ(picks, std::vector<std::string>{save->id()});
    }
}

TEST_F(WineTray, AnItemOfASubmenuIsPicked) {
    NEEDS_WINE_DESKTOP();
    auto root = *create_menu();
    auto inner = check_item("Inner", false);
    auto more = *create_submenu("More", ItemState::Enabled);
    ASSERT_TRUE(more->append({item("Other"), inner}));
    ASSERT_TRUE(root->append({item("First"), more}));
    auto icon = TrayIcon::create(loop, root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray);

    open_menu(*tray, 1, [&](const auto& items, HMENU menu) {
        const ShownItem* sub = find_item(items, "More");
        if (!sub) return;
        // The pointer only moves here: resting on the entry opens the submenu, with no click.
        xdotool(fmt::format("mousemove {} {}", centre(sub->rect).x, centre(sub->rect).y));
        // The root menu stays visible beside its submenu, so it is named as known; otherwise the
        // wait could return it again.
        const HMENU opened = wait_for_menu(menu);
        ASSERT_NE(opened, nullptr) << "the submenu did not open";
        const auto inside = shown_items(opened);
        ASSERT_EQ(inside.size(), 2u);
        EXPECT_EQ(inside[0].text, "Other");
        if (const ShownItem* pick = find_item(inside, "Inner")) click_at(centre(pick->rect));
    });
    // Only the inner item is reported; opening the submenu on the way gives no pick.
    EXPECT_EQ(picks, std::vector<std::string>{inner->id()});
}

TEST_F(WineTray, ChangesToTheTreeShowAtTheNextOpening) {
    NEEDS_WINE_DESKTOP();
    auto root = *create_menu();
    auto label = item("Save short clip");
    auto mark = check_item("Mark", false);
    auto gone = item("Gone");
    ASSERT_TRUE(root->append({label, mark, gone}));
    auto icon = TrayIcon::create(loop, root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray);

    // Uses the first item's rectangle on the screen, since a menu opened by a click has no fixed
    // place.
    const auto close = [&](const auto& items, HMENU) {
        // A click beside the menu closes it without a pick.
        if (!items.empty()) click_at({items[0].rect.right + 200, items[0].rect.bottom + 200});
    };
    EXPECT_EQ(open_menu(*tray, 1, close).size(), 3u);

    // The icon keeps the same root, and nothing tells it of these changes; the next opening has to
    // show them. Taking one entry out and putting one in at index 0 leaves three: "New", the
    // renamed label and the mark.
    label->set_text("Save last 30 seconds");
    mark->set_checked(true);
    ASSERT_TRUE(root->remove(*gone));
    ASSERT_TRUE(root->insert(item("New"), 0));
    const auto shown = open_menu(*tray, 1, close);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "New");
    EXPECT_EQ(shown[1].text, "Save last 30 seconds");
    EXPECT_TRUE(shown[2].checked);
    // Both menus were closed by a click beside them, which must not count as a pick.
    EXPECT_TRUE(picks.empty());
}

TEST_F(WineTray, TheApplicationsMenuShowsItsTreeAndAPickFindsItsAction) {
    NEEDS_WINE_DESKTOP();
    auto built = app::build_tray_menu();
    ASSERT_TRUE(built) << built.error().chain();
    app::TrayMenu& menu = *built;
    Config config;
    config.backlog.seconds = 30;
    // Fills in what depends on the configuration and the devices: 30 seconds gives the label "Save
    // last 30 seconds", and the two names appear in the microphone submenu.
    app::sync_tray_menu(menu, config, {{"\\\\.\\DISPLAY1", 1920, 1080}},
                        {"Headset & Mic", "Line in"}, std::nullopt);
    auto icon = TrayIcon::create(loop, menu.root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray);

    std::vector<ShownItem> microphone;
    const auto shown = open_menu(*tray, 3, [&](const auto& items, HMENU) {
        // The submenu is read through its handle without being opened, which is enough for its
        // texts and separators.
        if (const ShownItem* mic = find_item(items, "Microphone"))
            microphone = shown_items(mic->submenu);
        if (const ShownItem* quit = find_item(items, "Quit")) click_at(centre(quit->rect));
    });
    std::vector<std::string> labels;
    // Separators become "-", so that one comparison covers the texts, their order and their
    // grouping.
    for (const ShownItem& item : shown) labels.push_back(item.separator ? "-" : item.text);
    EXPECT_EQ(labels,
              (std::vector<std::string>{
                  "Save clip", "Save last 30 seconds", "Open clip folder", "-", "Backlog length",
                  "Short clip length", "Quality", "Resolution", "Frame rate", "Monitor",
                  "Microphone", "Start with Windows", "-", "Open configuration",
                  "Reload configuration", "Restore default configuration", "-", "Quit"}));
    labels.clear();
    for (const ShownItem& item : microphone) labels.push_back(item.separator ? "-" : item.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"Off", "Default device", "-", "Headset && Mic",
                                                "Line in", "-", "Noise reduction"}));

    ASSERT_EQ(picks.size(), 1u);
    // A pick carries only an id; the entries map it back to the action, as the program has to do.
    const auto entry = std::find_if(menu.entries.begin(), menu.entries.end(),
                                    [&](const app::MenuEntry& e) { return e.id == picks[0]; });
    ASSERT_NE(entry, menu.entries.end());
    EXPECT_TRUE(std::holds_alternative<app::MenuAction::Quit>(entry->action.value));
}

// The shell's version-4 callback as it reaches the icon's window: the event in the low word of
// lParam, the icon's id in the high word, the anchor point in wParam.
void post_icon_event(UINT event, POINT at) {
    // Found by class and title, as the icon does not hand out its window.
    const HWND owner = FindWindowW(windows::MESSAGE_WINDOW_CLASS, L"brenvik");
    ASSERT_NE(owner, nullptr);
    // The message number and the icon id 1 must match those the icon registered with. The point
    // {400, 300} travels as 0x012C0190, with x in the low word and y in the high word.
    ASSERT_TRUE(PostMessageW(owner, WM_USER + 1, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, 1)));
}

// Enter or Space on the focused icon, and Shift+F10 or the menu key: the menu opens at the
// message's point, wherever the pointer is.
TEST_F(WineTray, TheKeyboardOpensTheMenuAtTheIcon) {
    NEEDS_WINE_DESKTOP();
    auto root = *create_menu();
    auto save = item("Save clip");
    ASSERT_TRUE(root->append({save, item("Quit")}));
    auto icon = TrayIcon::create(loop, root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    ASSERT_TRUE(desktop.wait_for_tray());

    struct Case {
        const char* event_name;
        UINT event;
        POINT at;
    };
    const Case cases[] = {
        {"NIN_KEYSELECT", NIN_KEYSELECT, {400, 300}},
        {"WM_CONTEXTMENU", WM_CONTEXTMENU, {700, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event_name);
        picks.clear();
        std::vector<ShownItem> shown;
        desktop.act_as_user([&] {
            // Far from both points, so that a menu opened at the pointer would miss the expected
            // corner.
            xdotool("mousemove 1500 900");
            post_icon_event(c.event, c.at);
            const HMENU menu = wait_for_menu();
            ASSERT_NE(menu, nullptr) << "no menu opened";
            shown = shown_items(menu);
            if (const ShownItem* pick = find_item(shown, "Save clip")) click_at(centre(pick->rect));
        });
        ASSERT_EQ(shown.size(), 2u);
        // The first item's top left corner, inside the menu's frame.
        EXPECT_NEAR(shown[0].rect.left, c.at.x, 8);
        // Eight pixels of slack take in the menu's frame, which lies between the anchor point and
        // the first item.
        EXPECT_NEAR(shown[0].rect.top, c.at.y, 8);
        EXPECT_EQ(picks, std::vector<std::string>{save->id()});
    }
}

// A right click ends in WM_CONTEXTMENU right after the button's release, which has opened the
// menu already; a WM_CONTEXTMENU after any other event opens it.
TEST_F(WineTray, ARightClicksContextMenuEventOpensNoSecondMenu) {
    NEEDS_WINE_DESKTOP();
    auto root = *create_menu();
    ASSERT_TRUE(root->append({item("Save clip")}));
    auto icon = TrayIcon::create(loop, root, disc(false));
    ASSERT_TRUE(icon) << icon.error().chain();
    ASSERT_TRUE(desktop.wait_for_tray());

    std::vector<ShownItem> shown;
    desktop.act_as_user([&] {
        // Stands for the end of a right click, of which the shell sends the release and then
        // WM_CONTEXTMENU.
        post_icon_event(WM_RBUTTONUP, {0, 0});
        const HMENU first = wait_for_menu();
        ASSERT_NE(first, nullptr) << "the button's release opened no menu";
        const auto items = shown_items(first);
        // A click beside the menu closes it without a pick.
        click_at({items[0].rect.right + 200, items[0].rect.bottom + 200});
        // The first menu has to be gone before the next events are posted, or wait_for_menu could
        // return it as the second one.
        const auto deadline = std::chrono::steady_clock::now() + DESKTOP_LIMIT;
        while (!visible_windows(L"#32768").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        // Handled in order: had the first opened a menu, the second would have come inside it.
        post_icon_event(WM_CONTEXTMENU, {300, 300});
        // The two events differ in their points, so the place of the menu tells which of them
        // opened it: the one at 300, 300 belongs to the click and is swallowed, the one at 800,
        // 600 is not.
        post_icon_event(WM_CONTEXTMENU, {800, 600});
        const HMENU second = wait_for_menu();
        ASSERT_NE(second, nullptr) << "no menu opened";
        shown = shown_items(second);
        // Closed here as well, so that act_as_user returns without waiting for its time limit.
        click_at({shown[0].rect.right + 200, shown[0].rect.bottom + 200});
    });
    // An empty list means that the user's thread stopped at an earlier check, and the first item
    // must not be read then.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0].rect.left, 800, 8);
    EXPECT_NEAR(shown[0].rect.top, 600, 8);
    EXPECT_TRUE(picks.empty());
}

// What a restart of the shell looks like to the program: its icon is gone, and the new
// notification area broadcasts "TaskbarCreated".
TEST_F(WineTray, ComesBackWhenTheNotificationAreaStartsAgain) {
    NEEDS_WINE_DESKTOP();
    auto icon = TrayIcon::create(loop, *create_menu(), disc(true));
    ASSERT_TRUE(icon) << icon.error().chain();
    ASSERT_TRUE(desktop.wait_for_tray());

    const HWND owner = FindWindowW(windows::MESSAGE_WINDOW_CLASS, L"brenvik");
    ASSERT_NE(owner, nullptr);
    // Removes the icon behind the program's back: the window and the id 1 name it to the shell,
    // while the TrayIcon object still exists and is not told.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(desktop.wait_for_tray(false));

    DWORD_PTR result = 0;
    // A broadcast reaches all top-level windows, so each gets at most two seconds and a hung one
    // is passed over; a plain SendMessage could block the test for good.
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 2000, &result);
    const auto tray = desktop.wait_for_tray();
    ASSERT_TRUE(tray) << "the icon did not come back";
    // Red again, so the icon came back with the image it had and not just as an empty slot.
    EXPECT_TRUE(pixel_becomes(first_tray_icon(*tray), RGB(0xE0, 0x28, 0x28)));
}

}  // namespace
}  // namespace brenvik::platform
