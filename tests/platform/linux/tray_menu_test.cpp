// The menu as a tray host sees it over the bus: layout, changes and picked items.

#include <gtest/gtest.h>

#include "platform/linux/bus_support.hpp"
#include "platform/menu.hpp"
#include "platform/tray.hpp"

namespace brenvik::platform {
namespace {

using testing_support::call;
using testing_support::CollectingLoop;
using testing_support::LayoutNode;
using testing_support::Peer;
using testing_support::pump;

// Unwraps a Result for use inside an expression. ASSERT macros need a void function, so a failure
// is recorded with its whole error chain and the process aborts, as there is no T to return. The
// value is moved out, which lets move-only types such as unique_ptr pass through.
template <class T>
T value(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().chain();
        std::abort();
    }
    return std::move(*result);
}

// Stands in for the desktop's tray watcher and keeps the bus name that the icon registers. sd-bus
// holds `this` as the callback's data, so a Watcher must stay where it was built. Members are
// destroyed in reverse order, so the vtable slot goes before the connection it belongs to.
struct Watcher {
    Peer peer;
    dbus::SlotPtr vtable;
    std::string service;
    Watcher() {
        // sd-bus keeps a pointer to this table instead of copying it, so it is static and outlives
        // every slot made from it.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::on_register, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        // The object is exported before the name is claimed, so whoever sees the name appear finds
        // the method already there.
        sd_bus_add_object_vtable(peer.get(), &slot, "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", table, this);
        vtable.reset(slot);
        EXPECT_TRUE(peer.own("org.kde.StatusNotifierWatcher"));
    }
    static int on_register(sd_bus_message* m, void* data, sd_bus_error*) {
        const char* service = nullptr;
        // The string read here points into the message, so it is copied into the member before the
        // message can go away.
        sd_bus_message_read(m, "s", &service);
        static_cast<Watcher*>(data)->service = service;
        return sd_bus_reply_method_return(m, "");
    }
};

// A tray icon with a menu, registered with a watcher, and the host's view of its menu.
class TrayMenu : public ::testing::Test {
  protected:
    // Waits for the registration because the name it delivers is the destination of every later
    // menu call. If an assertion fails here, gtest skips the test body.
    void SetUp() override {
        root = value(create_menu());
        icon = value(TrayIcon::create(loop, root, std::nullopt));
        ASSERT_TRUE(pump([&] { return !watcher.service.empty(); }, loop.sources, {&watcher.peer}));
        sd_bus_slot* slot = nullptr;
        // The null sender accepts the signal from any connection; path, interface and member do
        // the narrowing. The fixture itself is the callback's data, which on_layout casts back.
        sd_bus_match_signal(watcher.peer.get(), &slot, nullptr, "/MenuBar",
                            "com.canonical.dbusmenu", "LayoutUpdated", &TrayMenu::on_layout, this);
        layout_match.reset(slot);
    }
    // The handler is set through a free function and outlives the fixture, while a test's handler
    // may capture its locals by reference. Clearing it keeps a later event from calling into a
    // finished test.
    void TearDown() override { set_menu_event_handler({}); }

    static int on_layout(sd_bus_message* m, void* data, sd_bus_error*) {
        uint32_t revision = 0;
        int32_t parent = 0;
        // Both arguments are read in signature order, but only the revision is kept, to be
        // compared with the one GetLayout returns.
        sd_bus_message_read(m, "ui", &revision, &parent);
        static_cast<TrayMenu*>(data)->updates.push_back(revision);
        return 0;
    }

    // The icon that must answer lives in this same process, so its event sources are handed over
    // together with the peer's connection.
    dbus::MessagePtr menu_call(const char* member,
                               const std::function<void(sd_bus_message*)>& args) {
        return call(watcher.peer, loop.sources, watcher.service, "/MenuBar",
                    "com.canonical.dbusmenu", member, args);
    }

    // GetLayout from `parent` down `depth` levels; the revision goes to `revision`.
    LayoutNode layout(int32_t parent = 0, int32_t depth = -1, uint32_t* revision = nullptr) {
        auto reply = menu_call("GetLayout", [&](sd_bus_message* m) {
            sd_bus_message_append(m, "ii", parent, depth);
            // A null list is written as an empty string array, which completes the "iias"
            // arguments of GetLayout without naming any property.
            sd_bus_message_append_strv(m, nullptr);
        });
        EXPECT_EQ(testing_support::error_of(reply.get()), "");
        uint32_t rev = 0;
        // The revision stands before the root node in the reply, so it has to be read first to
        // leave the read position at the node.
        sd_bus_message_read(reply.get(), "u", &rev);
        if (revision) *revision = rev;
        return testing_support::read_layout_node(reply.get());
    }

    // Sends one Event and returns the D-Bus error name, or "" on success. The item's id is decimal
    // text in the program and an int32 on the bus, hence the stoi. The "v" consumes two arguments,
    // its own signature "i" and the value 0; the last 0u is the timestamp.
    std::string click(const std::shared_ptr<MenuItem>& item, const char* event = "clicked") {
        auto reply = menu_call("Event", [&](sd_bus_message* m) {
            sd_bus_message_append(m, "isvu", std::stoi(item->id()), event, "i", 0, 0u);
        });
        return testing_support::error_of(reply.get());
    }

    // The order matters on destruction, which runs upwards: the match slot goes before the
    // watcher's connection that it hangs on, and the icon goes before the loop it was created
    // with.
    Watcher watcher;
    CollectingLoop loop;
    std::shared_ptr<Menu> root;
    std::unique_ptr<TrayIcon> icon;
    dbus::SlotPtr layout_match;
    std::vector<uint32_t> updates;
};

TEST_F(TrayMenu, LayoutShowsItemsChecksSubmenusAndSeparators) {
    auto save = value(create_menu_item("Save clip", ItemState::Enabled));
    auto quality = value(create_submenu("Quality", ItemState::Enabled));
    auto q5 = value(create_check_menu_item("5 Mbit/s", ItemState::Enabled, CheckMark::Checked));
    auto q10 = value(create_check_menu_item("10 Mbit/s", ItemState::Enabled, CheckMark::Unchecked));
    auto mic = value(create_submenu("Microphone", ItemState::Enabled));
    auto noise = value(create_submenu("Noise reduction", ItemState::Enabled));
    // Submenus are filled before they are attached to the root, from the innermost outwards, so
    // the root's append brings in a complete tree.
    ASSERT_TRUE(quality->append({q5, q10}));
    ASSERT_TRUE(noise->append(
        {value(create_check_menu_item("Off", ItemState::Enabled, CheckMark::Unchecked))}));
    ASSERT_TRUE(
        mic->append({value(create_check_menu_item("Off", ItemState::Enabled, CheckMark::Unchecked)),
                     value(create_menu_separator()), noise}));
    ASSERT_TRUE(root->append({save, value(create_menu_separator()), quality, mic,
                              value(create_menu_item("Test_Microphone", ItemState::Enabled)),
                              value(create_menu_item("Nothing", ItemState::Disabled))}));

    // The defaults ask for the root, id 0, with depth -1, which means no limit.
    const LayoutNode all = layout();
    EXPECT_EQ(all.id, 0);
    // An underscore in a dbusmenu label marks an access key, so a literal one travels doubled:
    // "Test_Microphone" arrives as "Test__Microphone".
    EXPECT_EQ(testing_support::render_layout(all),
              "Save clip, ---, Quality{[x] 5 Mbit/s, [ ] 10 Mbit/s}, "
              "Microphone{[ ] Off, ---, Noise reduction{[ ] Off}}, Test__Microphone, "
              "Nothing (disabled)");
    // Separators are children with a place of their own: save is 0, the separator 1, quality 2,
    // mic 3, and the two plain items 4 and 5. The assertion guards the indexing below.
    ASSERT_EQ(all.children.size(), 6u);
    EXPECT_EQ(all.children[0].id, std::stoi(save->id()));
    EXPECT_EQ(all.children[2].id, std::stoi(quality->id()));

    // A part of the tree, and a depth limit.
    const LayoutNode part = layout(std::stoi(quality->id()), 1);
    EXPECT_EQ(testing_support::render_layout(part), "[x] 5 Mbit/s, [ ] 10 Mbit/s");
    EXPECT_TRUE(layout(0, 0).children.empty());
    // With depth 1 the submenus themselves are listed, but their braces stay empty because their
    // children lie one level deeper.
    EXPECT_EQ(testing_support::render_layout(layout(0, 1)),
              "Save clip, ---, Quality{}, Microphone{}, Test__Microphone, Nothing (disabled)");

    // Calls menu_call directly because layout() treats any error as a test failure, while here the
    // error is the expected answer.
    auto unknown = menu_call("GetLayout", [](sd_bus_message* m) {
        sd_bus_message_append(m, "ii", 999999, -1);
        sd_bus_message_append_strv(m, nullptr);
    });
    EXPECT_EQ(testing_support::error_of(unknown.get()), "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(TrayMenu, ChangesAreAnnouncedOnceAndShowInTheLayout) {
    auto save_short = value(create_menu_item("Save short clip", ItemState::Enabled));
    auto mic = value(create_submenu("Microphone", ItemState::Enabled));
    auto off = value(create_check_menu_item("Off", ItemState::Enabled, CheckMark::Checked));
    auto gone = value(create_menu_item("Gone", ItemState::Enabled));
    ASSERT_TRUE(mic->append(
        {off,
         value(create_check_menu_item("Default device", ItemState::Enabled, CheckMark::Unchecked)),
         value(create_menu_separator()), value(create_menu_separator())}));
    ASSERT_TRUE(root->append({save_short, mic, gone}));
    uint32_t before = 0;
    layout(0, -1, &before);
    // Filling the menu is itself announced. That signal is awaited and dropped, so that it cannot
    // be counted among the changes below.
    ASSERT_TRUE(pump([&] { return !updates.empty(); }, loop.sources, {&watcher.peer}));
    updates.clear();

    // What a menu sync does: relabel, move check marks, insert devices, remove an item.
    save_short->set_text("Save last 30 seconds");
    off->set_checked(false);
    // Off, Default device and the first separator hold positions 0 to 2, so inserting at 3 puts
    // USB Audio between the two separators. Headset then goes in at 4 and pushes the second
    // separator to 5.
    ASSERT_TRUE(mic->insert(
        value(create_check_menu_item("USB Audio", ItemState::Enabled, CheckMark::Checked)), 3));
    ASSERT_TRUE(mic->insert(
        value(create_check_menu_item("Headset", ItemState::Enabled, CheckMark::Unchecked)), 4));
    ASSERT_TRUE(root->remove(*gone));
    ASSERT_TRUE(root->append({value(create_menu_item("Quit", ItemState::Enabled))}));

    uint32_t after = 0;
    const LayoutNode all = layout(0, -1, &after);
    EXPECT_EQ(testing_support::render_layout(all),
              "Save last 30 seconds, Microphone{[ ] Off, [ ] Default device, ---, [x] USB Audio, "
              "[ ] Headset, ---}, Quit");
    EXPECT_GT(after, before);
    // The reply above went out after the announcement, so it has arrived by now.
    EXPECT_EQ(updates, std::vector<uint32_t>{after});

    // Setting what is already set announces nothing.
    off->set_checked(false);
    save_short->set_text("Save last 30 seconds");
    uint32_t again = 0;
    layout(0, -1, &again);
    EXPECT_EQ(again, after);
    EXPECT_EQ(updates.size(), 1u);
}

TEST_F(TrayMenu, PickedItemsReachTheHandlerByIdText) {
    std::vector<std::string> picked;
    set_menu_event_handler([&](const std::string& id) { picked.push_back(id); });
    auto save = value(create_menu_item("Save clip", ItemState::Enabled));
    auto check = value(
        create_check_menu_item("Start with Windows", ItemState::Enabled, CheckMark::Unchecked));
    auto sub = value(create_submenu("Monitor", ItemState::Enabled));
    auto separator = value(create_menu_separator());
    auto disabled = value(create_menu_item("Disabled", ItemState::Disabled));
    auto removed = value(create_menu_item("Removed", ItemState::Enabled));
    ASSERT_TRUE(root->append({save, check, sub, separator, disabled, removed}));
    // The test's shared_ptr keeps the removed item alive, so its id can still be sent after the
    // menu has dropped it.
    ASSERT_TRUE(root->remove(*removed));

    struct Case {
        std::shared_ptr<MenuItem> item;
        const char* event;
        std::string error;
    };
    // Clicks on a submenu, a separator or a disabled item, and events other than "clicked", are
    // accepted without an error but reach no handler. Only an id that is no longer in the menu is
    // refused. The last click shows that a refusal does not disturb later ones.
    const Case cases[] = {
        {save, "clicked", ""},
        {check, "clicked", ""},
        {sub, "clicked", ""},
        {separator, "clicked", ""},
        {disabled, "clicked", ""},
        {save, "hovered", ""},
        {removed, "clicked", "org.freedesktop.DBus.Error.InvalidArgs"},
        {save, "clicked", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(click(c.item, c.event), c.error) << c.item->id();
    EXPECT_EQ(picked, (std::vector<std::string>{save->id(), check->id(), save->id()}));
    // The host shows the check mark that the program sets, not one of its own.
    EXPECT_EQ(testing_support::render_layout(layout()).find("[x]"), std::string::npos);

    picked.clear();
    auto reply = menu_call("EventGroup", [&](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'a', "(isvu)");
        // The removed item sits in the middle, so the check on `picked` proves that the events
        // after an unknown id are still delivered, in order.
        for (const auto& item : {check, removed, save}) {
            sd_bus_message_append(m, "(isvu)", std::stoi(item->id()), "clicked", "i", 0, 0u);
        }
        sd_bus_message_close_container(m);
    });
    ASSERT_EQ(testing_support::error_of(reply.get()), "");
    const void* data = nullptr;
    size_t size = 0;
    // The reply lists the ids that were not found. The size is in bytes, so one int32 id gives 4,
    // and it is asserted before the pointer is read.
    sd_bus_message_read_array(reply.get(), 'i', &data, &size);
    ASSERT_EQ(size, sizeof(int32_t));
    EXPECT_EQ(*static_cast<const int32_t*>(data), std::stoi(removed->id()));
    EXPECT_EQ(picked, (std::vector<std::string>{check->id(), save->id()}));
}

TEST_F(TrayMenu, ClickOnTheIconAsksTheHostToOpenTheMenu) {
    std::vector<int32_t> requested;
    sd_bus_slot* slot = nullptr;
    sd_bus_match_signal(
        watcher.peer.get(), &slot, nullptr, "/MenuBar", "com.canonical.dbusmenu",
        "ItemActivationRequested",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
            // Starts at -1 so that a failed read cannot pass for the expected id 0.
            int32_t id = -1;
            uint32_t timestamp = 0;
            sd_bus_message_read(m, "iu", &id, &timestamp);
            static_cast<std::vector<int32_t>*>(data)->push_back(id);
            return 0;
        },
        &requested);
    // Declared after `requested`, so the match is removed before the vector its callback writes
    // to.
    dbus::SlotPtr match(slot);
    for (const char* method : {"Activate", "ContextMenu"}) {
        auto reply = call(watcher.peer, loop.sources, watcher.service, "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", method,
                          [](sd_bus_message* m) { sd_bus_message_append(m, "ii", 10, 20); });
        EXPECT_EQ(testing_support::error_of(reply.get()), "") << method;
    }
    // A method's reply does not prove that its signal has been handled, so the loop runs until
    // both requests are in. Id 0 is the menu's root, meaning the whole menu is to open.
    ASSERT_TRUE(pump([&] { return requested.size() == 2; }, loop.sources, {&watcher.peer}));
    EXPECT_EQ(requested, (std::vector<int32_t>{0, 0}));
}

}  // namespace
}  // namespace brenvik::platform
