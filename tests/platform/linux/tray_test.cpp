/*
 * Checks the tray icon from the host's side, over a real session bus connection. A test watcher
 * owns the well-known name, the icon registers with it, and the recorded service name is then used
 * to read the icon's properties and compare them with what was set through the icon object. Both
 * ends run in one process, so the tests pump the icon's loop sources together with the watcher's
 * connection. The remaining tests cover a host that starts late or restarts, tooltip cutting,
 * refused images, a second icon and a session bus that cannot be reached.
 */
#include "platform/tray.hpp"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "app/icon.hpp"
#include "log/log.hpp"
#include "platform/linux/bus_support.hpp"
#include "platform/menu.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::platform {
namespace {

using testing_support::call;
using testing_support::CollectingLoop;
using testing_support::Peer;
using testing_support::pump;

// Turns a failed Result into a recorded test failure and an abort, since a function that returns T
// cannot use ASSERT. Moving the value out allows unique_ptr results.
template <class T>
T value(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().chain();
        std::abort();
    }
    return std::move(*result);
}

// Copies the program's own icon pixels for the given state into an image. The 32 by 32 size must
// agree with the pixel data, 4096 bytes of RGBA, or from_rgba refuses it and value() aborts.
TrayIconImage image_of(bool recording) {
    const auto pixels = app::icon_pixels(recording);
    return value(TrayIconImage::from_rgba({pixels.begin(), pixels.end()}, 32, 32));
}

// Plays the tray host: owns the watcher name and records what registers with it.
struct Watcher {
    Peer peer;
    dbus::SlotPtr vtable;
    // Keeps each registration in order of arrival, so a test can tell one registration from a
    // repeated one by the size.
    std::vector<std::string> registered;

    Watcher() {
        // Static because sd-bus refers to the table for as long as the slot exists and does not
        // copy it.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::on_register, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        EXPECT_GE(sd_bus_add_object_vtable(peer.get(), &slot, "/StatusNotifierWatcher",
                                           "org.kde.StatusNotifierWatcher", table, this),
                  0);
        vtable.reset(slot);
        // Claimed last: an icon waiting for this name may register as soon as it appears, and the
        // object must be in place by then.
        EXPECT_TRUE(peer.own("org.kde.StatusNotifierWatcher"));
    }
    static int on_register(sd_bus_message* m, void* data, sd_bus_error*) {
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        static_cast<Watcher*>(data)->registered.emplace_back(service);
        return sd_bus_reply_method_return(m, "");
    }
};

// Records the names of the signals sent from one object path.
struct SignalLog {
    dbus::SlotPtr slot;
    std::vector<std::string> members;
    SignalLog(Peer& peer, const char* path) {
        sd_bus_slot* raw = nullptr;
        // Null for interface and member lets every signal from the path through, so a test can
        // also prove that one was not sent more often than expected. The log's own address is the
        // callback data, so it must not be moved.
        sd_bus_match_signal(peer.get(), &raw, nullptr, path, nullptr, nullptr,
                            &SignalLog::on_signal, this);
        slot.reset(raw);
    }
    static int on_signal(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<SignalLog*>(data)->members.emplace_back(sd_bus_message_get_member(m));
        // Returning 0 leaves the signal open to other handlers on the same connection.
        return 0;
    }
    size_t count(const std::string& member) const {
        return static_cast<size_t>(std::count(members.begin(), members.end(), member));
    }
};

// Reads one property through the standard Properties interface. The value is still wrapped in its
// variant, and the caller has to enter that first. An error is recorded with the property's name
// but does not stop the test, and the message is returned all the same.
dbus::MessagePtr get_property(Peer& peer, CollectingLoop& loop, const std::string& service,
                              const char* path, const char* interface, const char* name) {
    auto reply = call(peer, loop.sources, service, path, "org.freedesktop.DBus.Properties", "Get",
                      [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", interface, name); });
    EXPECT_EQ(testing_support::error_of(reply.get()), "") << name;
    return reply;
}

// Returns a property as text whatever its basic type. The variant's signature is peeked first: "b"
// becomes "true" or "false", and other types are read by their own type code, so that a string and
// an object path both work. The characters belong to the reply, and the returned std::string
// copies them before it is released.
std::string string_property(Peer& peer, CollectingLoop& loop, const std::string& service,
                            const char* name) {
    auto reply = get_property(peer, loop, service, "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem", name);
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message_peek_type(reply.get(), &type, &contents);
    sd_bus_message_enter_container(reply.get(), 'v', contents);
    if (contents[0] == 'b') {
        // sd-bus writes a boolean as a full int, so a bool variable would be too small here.
        int b = 0;
        sd_bus_message_read(reply.get(), "b", &b);
        return b ? "true" : "false";
    }
    const char* s = nullptr;
    sd_bus_message_read_basic(reply.get(), contents[0], &s);
    return s;
}

// One picture as it came over the bus: size in pixels, then the bytes in the order they were sent,
// which is A, R, G, B.
struct Pixmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Unpacks the variant, then the array, then one struct per picture. Entering a struct returns 0 at
// the end of the array, which ends the loop, so an icon without a picture gives an empty vector.
std::vector<Pixmap> icon_pixmaps(Peer& peer, CollectingLoop& loop, const std::string& service) {
    auto reply = get_property(peer, loop, service, "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem", "IconPixmap");
    sd_bus_message* m = reply.get();
    std::vector<Pixmap> pixmaps;
    sd_bus_message_enter_container(m, 'v', "a(iiay)");
    sd_bus_message_enter_container(m, 'a', "(iiay)");
    while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
        Pixmap p;
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read(m, "ii", &p.width, &p.height);
        sd_bus_message_read_array(m, 'y', &data, &size);
        // The array pointer refers to memory of the message, so the bytes are copied out.
        p.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        // Leaving the struct moves on to the next element; without it the next enter would start
        // inside the current one.
        sd_bus_message_exit_container(m);
        pixmaps.push_back(std::move(p));
    }
    return pixmaps;
}

// The tooltip is a struct of icon name, pictures, title and description. D-Bus values can only be
// read in sequence, so the first two are passed over to reach the title.
std::string tooltip_title(Peer& peer, CollectingLoop& loop, const std::string& service) {
    auto reply = get_property(peer, loop, service, "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem", "ToolTip");
    sd_bus_message* m = reply.get();
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* description = nullptr;
    sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)");
    sd_bus_message_enter_container(m, 'r', "sa(iiay)ss");
    sd_bus_message_read(m, "s", &icon);
    sd_bus_message_skip(m, "a(iiay)");
    sd_bus_message_read(m, "ss", &title, &description);
    return title;
}

// Builds the expected bytes by moving alpha from the end of each pixel to the front: RGBA 10 20 30
// FF becomes FF 10 20 30.
std::vector<uint8_t> argb_of(bool recording) {
    const auto rgba = app::icon_pixels(recording);
    std::vector<uint8_t> argb;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        argb.insert(argb.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    return argb;
}

TEST(TrayIcon, ShowsPixmapTooltipAndMenuToTheHost) {
    Watcher watcher;
    CollectingLoop loop;
    auto icon = value(TrayIcon::create(loop, value(create_menu()), image_of(false)));
    // The icon adds exactly one source to the loop, and the check after its release expects that
    // source to be gone again.
    ASSERT_EQ(loop.sources.size(), 1u);
    ASSERT_TRUE(pump([&] { return !watcher.registered.empty(); }, loop.sources, {&watcher.peer}));
    const std::string service = watcher.registered[0];
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

    EXPECT_EQ(string_property(watcher.peer, loop, service, "Menu"), "/MenuBar");
    EXPECT_EQ(string_property(watcher.peer, loop, service, "ItemIsMenu"), "true");
    EXPECT_EQ(string_property(watcher.peer, loop, service, "Status"), "Active");
    EXPECT_EQ(string_property(watcher.peer, loop, service, "Id"), "brenvik");
    auto pixmaps = icon_pixmaps(watcher.peer, loop, service);
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 32);
    EXPECT_EQ(pixmaps[0].height, 32);
    EXPECT_EQ(pixmaps[0].bytes, argb_of(false));
    EXPECT_EQ(tooltip_title(watcher.peer, loop, service), "");

    SignalLog signals(watcher.peer, "/StatusNotifierItem");
    ASSERT_TRUE(icon->set_tooltip("brenvik: not recording\nmemory: 12 MB"));
    ASSERT_TRUE(icon->set_image(image_of(true)));
    ASSERT_TRUE(icon->set_image(image_of(true)));  // the same image: nothing to tell
    ASSERT_TRUE(icon->set_tooltip("brenvik: recording"));
    // The two tooltip changes enclose the image changes, and D-Bus keeps the order of one sender's
    // messages. Once the second NewToolTip is in, a NewIcon sent between them has arrived too, so
    // the count below is final.
    ASSERT_TRUE(
        pump([&] { return signals.count("NewToolTip") == 2; }, loop.sources, {&watcher.peer}));
    EXPECT_EQ(signals.count("NewIcon"), 1u);
    EXPECT_EQ(tooltip_title(watcher.peer, loop, service), "brenvik: recording");
    pixmaps = icon_pixmaps(watcher.peer, loop, service);
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].bytes, argb_of(true));

    // Without an image the property remains readable and holds an empty list, not an error.
    ASSERT_TRUE(icon->set_image(std::nullopt));
    EXPECT_TRUE(icon_pixmaps(watcher.peer, loop, service).empty());

    // Releasing the icon gives its name up, which is how the host learns it is gone.
    icon.reset();
    EXPECT_TRUE(loop.sources.empty());
    // The bus daemon answers this call itself, so no loop sources are needed, and the icon's are
    // gone by now anyway.
    auto owner = call(watcher.peer, {}, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameHasOwner",
                      [&](sd_bus_message* m) { sd_bus_message_append(m, "s", service.c_str()); });
    // Starts as true so that a failed read makes the check fail instead of passing by accident.
    int has_owner = 1;
    sd_bus_message_read(owner.get(), "b", &has_owner);
    EXPECT_FALSE(has_owner);
}

TEST(TrayIcon, WaitsForAHostAndComesBackWhenItRestarts) {
    // The sink is installed before the icon is created, so that the message about the missing host
    // cannot be missed.
    auto* sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    CollectingLoop loop;
    Peer other;  // any connection, to pump while no watcher runs
    auto icon = value(TrayIcon::create(loop, value(create_menu()), image_of(false)));
    ASSERT_TRUE(pump([&] { return !sink->lines().empty(); }, loop.sources, {&other}));
    EXPECT_EQ(testing_support::message_of(sink->lines()[0]),
              "no tray host is running on the session bus; the tray icon appears when one starts");

    auto first = std::make_unique<Watcher>();
    ASSERT_TRUE(pump([&] { return first->registered.size() == 1; }, loop.sources, {&first->peer}));
    // Destroying the watcher closes its connection, which frees the bus name; the second one could
    // not claim it earlier.
    first.reset();  // the host goes away, a new one starts
    Watcher second;
    ASSERT_TRUE(pump([&] { return second.registered.size() == 1; }, loop.sources, {&second.peer}));
    // The absence of a host was logged once at the start; neither the arrivals nor the restart add
    // a line.
    EXPECT_EQ(sink->lines().size(), 1u);
}

TEST(TrayIcon, TooltipIsCutAtACharacterWithin127Units) {
    Watcher watcher;
    CollectingLoop loop;
    auto icon = value(TrayIcon::create(loop, value(create_menu()), std::nullopt));
    ASSERT_TRUE(pump([&] { return !watcher.registered.empty(); }, loop.sources, {&watcher.peer}));
    const std::string service = watcher.registered[0];
    // Four bytes in UTF-8, but a surrogate pair in UTF-16, so bytes, characters and units give
    // three different lengths.
    const std::string emoji = "\xF0\x9F\x8E\xA5";  // two UTF-16 units
    struct Case {
        std::string text, shown;
    };
    // With 125 letters the emoji ends exactly at 127 units and stays. With 126 it would end at
    // 128, and since half a pair is no character, it is dropped whole and 126 units remain. The
    // byte FF never occurs in valid UTF-8 and is shown as U+FFFD.
    const Case cases[] = {
        {std::string(127, 'a'), std::string(127, 'a')},
        {std::string(130, 'b'), std::string(127, 'b')},
        {std::string(125, 'c') + emoji, std::string(125, 'c') + emoji},
        {std::string(126, 'd') + emoji, std::string(126, 'd')},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(icon->set_tooltip(c.text));
        EXPECT_EQ(tooltip_title(watcher.peer, loop, service), c.shown) << c.text;
    }
}

TEST(TrayIcon, RefusesWrongImageSizesAndASecondIcon) {
    struct Case {
        size_t bytes;
        uint32_t width, height;
        bool ok;
    };
    // 32 x 32 x 4 is 4096, so one byte less is refused. Too many bytes are refused as well, as 16
    // x 16 needs only 1024. In the last case 0 bytes do match 0 x 0, yet an empty image is still
    // an error.
    const Case cases[] = {
        {4096, 32, 32, true}, {4095, 32, 32, false}, {4096, 16, 16, false}, {0, 0, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(
            TrayIconImage::from_rgba(std::vector<uint8_t>(c.bytes), c.width, c.height).has_value(),
            c.ok)
            << c.bytes << " " << c.width << "x" << c.height;
    }
    EXPECT_EQ(TrayIconImage::from_rgba(std::vector<uint8_t>(10), 2, 2).error().message(),
              "an icon of 2x2 pixels needs 16 bytes of RGBA, not 10");

    Peer peer;
    CollectingLoop loop;
    auto icon = value(TrayIcon::create(loop, value(create_menu()), std::nullopt));
    // A second icon is refused for as long as the first one lives, even with a menu of its own.
    // Releasing the first makes creation possible again.
    auto second = TrayIcon::create(loop, value(create_menu()), std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "a tray icon exists already");
    icon.reset();
    EXPECT_TRUE(TrayIcon::create(loop, value(create_menu()), std::nullopt));
}

TEST(TrayIcon, ReportsAMissingSessionBus) {
    struct Case {
        const char* address;
        const char* runtime_dir;
        std::string chain;
    };
    // A null entry stands for a variable that is unset. The first case has an address that leads
    // nowhere; the other two have none and differ in whether a runtime folder is named, which
    // changes both the text and the system error.
    const Case cases[] = {
        {"unix:path=/nonexistent/brenvik-bus", nullptr,
         "the tray icon cannot be shown: the session bus is not available: No such file or "
         "directory (os error 2)"},
        // Without an address the user bus socket is the fallback, and the text says so.
        {nullptr, nullptr,
         "the tray icon cannot be shown: the session bus is not available: there is no D-Bus "
         "session bus (DBUS_SESSION_BUS_ADDRESS is unset and XDG_RUNTIME_DIR, the folder of the "
         "user bus socket, is unset); the tray application needs one, --clip does not: No medium "
         "found (os error 123)"},
        {nullptr, "/nonexistent/brenvik-runtime",
         "the tray icon cannot be shown: the session bus is not available: there is no D-Bus "
         "session bus (DBUS_SESSION_BUS_ADDRESS is unset and no user bus socket "
         "/nonexistent/brenvik-runtime/bus exists); the tray application needs one, --clip does "
         "not: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        // Set anew for each case and restored at the end of the loop body, so no case sees the
        // environment of the one before.
        testing_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
        CollectingLoop loop;
        auto icon = TrayIcon::create(loop, value(create_menu()), std::nullopt);
        ASSERT_FALSE(icon);
        EXPECT_EQ(icon.error().chain(), c.chain);
        // A failed creation must leave nothing registered in the loop.
        EXPECT_TRUE(loop.sources.empty());
    }
}

}  // namespace
}  // namespace brenvik::platform
