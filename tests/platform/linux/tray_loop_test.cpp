// The tray services on the program's own message loop, with the host in another process's place
// on a thread of its own.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/bus_support.hpp"
#include "platform/menu.hpp"
#include "platform/message_loop.hpp"
#include "platform/tray.hpp"

namespace brenvik::platform {
namespace {

// Stops the whole program on an error, since the steps after it need the value.
template <class T>
T value(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().chain();
        std::abort();
    }
    return std::move(*result);
}

// The tray host's side of the registration. service stays empty until the icon has registered,
// which is what the host thread waits for.
struct Host {
    std::string service;
    static int on_register(sd_bus_message* m, void* data, sd_bus_error*) {
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        // Copied, as the text belongs to the message.
        static_cast<Host*>(data)->service = service;
        return sd_bus_reply_method_return(m, "");
    }
};

TEST(TrayOnMessageLoop, HostPickReachesTheHandlerThroughTheLoop) {
    testing_support::PrivateBus::instance();
    auto loop = value(MessageLoop::create());
    auto waker = loop->waker();
    std::vector<std::string> picked;
    // The wake-up makes the loop's wait return, so that the test looks at picked again.
    set_menu_event_handler([&](const std::string& id) {
        picked.push_back(id);
        waker->wake();
    });
    auto root = value(create_menu());
    auto save = value(create_menu_item("Save clip", ItemState::Enabled));
    ASSERT_TRUE(root->append({value(create_menu_item("Other", ItemState::Enabled)), save}));
    auto icon = value(TrayIcon::create(*loop, root, std::nullopt));

    // The host starts after the icon, registers it, and picks "Save clip" with blocking calls,
    // which only return because the loop serves the icon meanwhile.
    std::atomic<bool> stop{false};
    // The host thread writes this and the test reads it only after the join, so it needs no lock.
    // The starting text stands out if the call was never made.
    std::string event_error = "not sent";
    std::thread host_thread([&] {
        testing_support::Peer peer;
        Host host;
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Host::on_register, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(peer.get(), &slot, "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", table, &host);
        dbus::SlotPtr vtable(slot);
        peer.own("org.kde.StatusNotifierWatcher");
        // stop ends this loop when the icon never registers; otherwise the join below would hang.
        while (host.service.empty() && !stop) {
            while (sd_bus_process(peer.get(), nullptr) > 0) {
            }
            sd_bus_wait(peer.get(), 20'000);
        }
        if (stop) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The arguments are the item's id as a number, the event, a variant holding the integer 0,
        // and a timestamp of 0. stoi works because menu ids are decimal text.
        int r = sd_bus_call_method(peer.get(), host.service.c_str(), "/MenuBar",
                                   "com.canonical.dbusmenu", "Event", &error, nullptr, "isvu",
                                   std::stoi(save->id()), "clicked", "i", 0, 0u);
        event_error = r < 0 ? (error.name ? error.name : "failed") : "";
        sd_bus_error_free(&error);
    });

    // The ticks make wait return even when no pick arrives, so the test gives up after 15 of them.
    ASSERT_TRUE(loop->start_timer(1000));
    int ticks = 0;
    while (picked.empty() && ticks < 15) {
        if (loop->wait() == MessageLoop::Message::Tick) ++ticks;
    }
    stop = true;
    host_thread.join();
    EXPECT_EQ(event_error, "");
    // Exactly one entry, so the handler ran once and with the id of the second item.
    EXPECT_EQ(picked, std::vector<std::string>{save->id()});
    // The handler refers to locals of this test and must not outlast them.
    set_menu_event_handler({});
}

}  // namespace
}  // namespace brenvik::platform
