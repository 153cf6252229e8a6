/*
 * Checks desktop notifications from end to end: toasts sent by the program are received by a
 * notification server that the test plays over D-Bus, and the server's signals come back to open a
 * folder. The server has its own connection and thread, and a mutex guards the recorded calls and
 * the queued signals it shares with the test's thread. Failures are covered too, with no server on
 * the bus and with one that never answers. For activations, a scripted xdg-open writes down each
 * path, so the tests compare the exact list of folders opened.
 */
#include "platform/notifications.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "notify/toast.hpp"
#include "platform/linux/bus_support.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

using testing_support::Peer;

// One Notify call as the server read it. Hints are kept as text, "true" or "false".
struct NotifyCall {
    std::string app, summary, body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    int32_t expire = 0;
};

// Plays the notification server on a thread of its own, since the program's Notify call blocks
// the test's thread until the answer comes.
class NotificationServer {
  public:
    // The object and the name are set up before the thread starts. From then on the connection is
    // used by that thread alone, as an sd-bus connection must not be used by two threads at once,
    // and a toast sent after construction finds the name taken.
    explicit NotificationServer(std::vector<std::string> capabilities)
        : capabilities_(std::move(capabilities)) {
        // Static because sd-bus keeps a pointer to the table and does not copy it.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetCapabilities", "", "as", &NotificationServer::on_capabilities, 0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationServer::on_notify, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(peer_.get(), &slot, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", table, this);
        vtable_.reset(slot);
        EXPECT_TRUE(peer_.own("org.freedesktop.Notifications"));
        thread_ = std::thread([this] { serve(); });
    }
    // The thread uses the members, so it must end before they are destroyed. It sees the flag
    // after its current wait, at most about 20 ms later.
    ~NotificationServer() {
        stop_ = true;
        thread_.join();
    }

    // Returns a copy, so the test can look at it while the server's thread records more calls.
    std::vector<NotifyCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Sends a signal from the server's own connection, on its thread.
    void emit(const char* member, uint32_t id, std::string action) {
        std::lock_guard lock(mutex_);
        tasks_.push_back([=, this] {
            // An empty action selects the form with an id and a reason, which NotificationClosed
            // carries. Otherwise the signal has an id and an action key, as ActionInvoked does.
            if (action.empty()) {
                sd_bus_emit_signal(peer_.get(), "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", member, "uu", id, 2u);
            } else {
                sd_bus_emit_signal(peer_.get(), "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", member, "us", id,
                                   action.c_str());
            }
        });
    }

  private:
    void serve() {
        while (!stop_) {
            // The tasks are swapped out so that they run without the mutex held, in the order they
            // were queued.
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
            }
            for (auto& task : tasks) task();
            // Handles everything that has arrived. on_notify runs inside this call and takes the
            // mutex, so the mutex must not be held here.
            while (sd_bus_process(peer_.get(), nullptr) > 0) {
            }
            // The wait is in microseconds, so 20 ms. Neither the stop flag nor a new task wakes
            // it, and this limit is what gets them noticed.
            sd_bus_wait(peer_.get(), 20'000);
        }
    }

    static int on_capabilities(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<NotificationServer*>(data);
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_method_return(m, &raw);
        dbus::MessagePtr reply(raw);
        std::vector<const char*> strv;
        for (const auto& c : self->capabilities_) strv.push_back(c.c_str());
        // The array ends at a null pointer. The strings belong to capabilities_, which does not
        // change after construction.
        strv.push_back(nullptr);
        sd_bus_message_append_strv(reply.get(), const_cast<char**>(strv.data()));
        // With no bus given, the reply goes out on the connection its message belongs to.
        return sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // Reads the arguments in the order of the signature susssasa{sv}i. Each read moves on through
    // the message, so even the values that are not recorded have to be read.
    static int on_notify(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<NotificationServer*>(data);
        NotifyCall c;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        // The strings point into the message, so they are copied before it goes away.
        c.app = app;
        c.summary = summary;
        c.body = body;
        char** actions = nullptr;
        sd_bus_message_read_strv(m, &actions);
        // sd-bus allocates both the array and its strings for the caller, who frees them. The
        // array may be null when there are no actions.
        for (char** a = actions; a && *a; ++a) {
            c.actions.emplace_back(*a);
            free(*a);
        }
        free(actions);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            // sd-bus writes a boolean as an int, so a bool here would be overrun.
            int b = 0;
            if (sd_bus_message_read(m, "v", "b", &b) >= 0) c.hints[key] = b ? "true" : "false";
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_read(m, "i", &c.expire);
        uint32_t id = 0;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(c));
            // The call is already in the list, so ids start at 1 + 40 = 41, then 42 and 43.
            id = static_cast<uint32_t>(self->calls_.size()) + 40;
        }
        return sd_bus_reply_method_return(m, "u", id);
    }

    // Members are destroyed in reverse order, so the slot is released before the connection it
    // belongs to.
    Peer peer_;
    dbus::SlotPtr vtable_;
    std::vector<std::string> capabilities_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<NotifyCall> calls_;
    std::vector<std::function<void()>> tasks_;
    std::thread thread_;
};

TEST(Notifications, ToastArrivesWithTitleBodyAndFolderAction) {
    struct Case {
        std::vector<std::string> capabilities;
        std::optional<std::string> folder;
        std::string body;
        std::vector<std::string> actions;
    };
    const std::string body = "clip <1> & \"x\".mp4";
    const std::vector<std::string> open_action = {"default", "Open folder"};
    // Only a server with "body-markup" gets &, < and > escaped; for others the escapes would show
    // up as text. The action needs both a folder and a server that offers actions.
    const Case cases[] = {
        {{"actions", "body"}, "/home/u/My Clips", body, open_action},
        {{"actions", "body", "body-markup"},
         "/home/u/My Clips",
         "clip &lt;1&gt; &amp; \"x\".mp4",
         open_action},
        {{"actions", "body"}, std::nullopt, body, {}},
        {{"body"}, "/home/u/My Clips", body, {}},  // a server without actions
    };
    for (const auto& c : cases) {
        NotificationServer server(c.capabilities);
        // The server records the call before it answers, and show_toast waits for the answer, so
        // the call can be read at once without polling.
        ASSERT_TRUE(notify::show_toast("Clip saved (30 s, 12 MB)", body, c.folder));
        const auto calls = server.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].app, "brenvik");
        EXPECT_EQ(calls[0].summary, "Clip saved (30 s, 12 MB)");
        EXPECT_EQ(calls[0].body, c.body);
        EXPECT_EQ(calls[0].actions, c.actions);
        EXPECT_EQ(calls[0].hints, (std::map<std::string, std::string>{{"suppress-sound", "true"}}));
        // An expiry of -1 leaves the duration to the server.
        EXPECT_EQ(calls[0].expire, -1);
    }
}

TEST(Notifications, MissingServerIsAClearError) {
    testing_support::PrivateBus::instance();
    auto* sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    auto shown = notify::show_toast("title", "body");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), "the notification service is not available");
    // Only the start is compared, as the rest of the text is the bus's own wording.
    EXPECT_TRUE(shown.error().chain().starts_with(
        "the notification service is not available: org.freedesktop.DBus.Error.ServiceUnknown"))
        << shown.error().chain();

    // notify_toast gives the caller no error; the same failure ends up as one log line instead.
    notify::notify_toast("title", "body");
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(testing_support::message_of(sink->lines()[0]),
              "notification: " + shown.error().chain());
}

TEST(Notifications, ServerThatNeverAnswersEndsInAnError) {
    // Because the name has an owner, the bus delivers the call instead of refusing it, and only
    // the timeout can end the wait.
    Peer silent;  // owns the name, never reads a message
    ASSERT_TRUE(silent.own("org.freedesktop.Notifications"));
    auto shown = notify::show_toast("title", "body");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().chain(),
              "the notification service is not available: org.freedesktop.DBus.Error.Timeout: "
              "Connection timed out");
}

TEST(Notifications, ActivationByTheServerOpensTheFolder) {
    // An opener in PATH that records the folder it is given.
    testing_support::TempDir dir;
    const std::string record = dir.file("opened");
    // The script appends one line per run, so the record lists every opened folder in order, and
    // an extra opening would show.
    std::ofstream(dir.file("xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << record << "\n";
    ::chmod(dir.file("xdg-open").c_str(), 0755);
    // The folder comes first in PATH, so this opener is found before an installed one.
    testing_support::ScopedEnv path("PATH", (dir.str() + ":" + std::getenv("PATH")).c_str());

    NotificationServer server({"actions", "body"});
    ASSERT_TRUE(notify::show_toast("Clip saved (30 s)", "a.mp4", "/home/u/My Clips & more"));
    const uint32_t id = 41;  // the server's first id

    // The program's connection is a loop source; a forged activation from another client comes
    // first and must be ignored.
    auto bus = dbus::SessionBus::shared();
    ASSERT_TRUE(bus);
    Peer forger;
    // The id and the action are the right ones, so only the sender tells this signal from the real
    // one. It is flushed before the real one is queued.
    sd_bus_emit_signal(forger.get(), "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications", "ActionInvoked", "us", id, "default");
    sd_bus_flush(forger.get());
    server.emit("ActionInvoked", id, "default");
    // Reads the record anew each time. Until the opener has run there is no file, and the result
    // is empty.
    auto opened = [&] {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(testing_support::pump([&] { return !opened().empty(); }, {bus->get()}, {&forger}));
    EXPECT_EQ(opened(), "/home/u/My Clips & more\n");

    // Closed, the notification opens nothing any more.
    server.emit("NotificationClosed", id, "");
    // Neither the closed id nor the unknown 999 may open anything. Signals from one connection
    // arrive in order, so once /second is in the record, these two have been handled before it,
    // and the exact comparison shows they did nothing.
    server.emit("ActionInvoked", id, "default");
    server.emit("ActionInvoked", 999, "default");
    ASSERT_TRUE(notify::show_toast("Clip saved (30 s)", "b.mp4", "/second"));
    server.emit("ActionInvoked", id + 1, "default");
    ASSERT_TRUE(testing_support::pump([&] { return opened().find("/second") != std::string::npos; },
                                      {bus->get()}, {&forger}));
    EXPECT_EQ(opened(), "/home/u/My Clips & more\n/second\n");

    // The folder reaches the opener byte for byte: a backslash and bytes that are not UTF-8
    // belong to a Linux file name.
    const std::string odd = "/clips\\x \xE9t\xE9";
    ASSERT_TRUE(notify::show_toast("Clip saved (30 s)", "c.mp4", odd));
    server.emit("ActionInvoked", id + 2, "default");
    // The search is case-sensitive, so "My Clips" in the first line does not match.
    ASSERT_TRUE(testing_support::pump([&] { return opened().find("/clips") != std::string::npos; },
                                      {bus->get()}, {&forger}));
    EXPECT_EQ(opened(), "/home/u/My Clips & more\n/second\n" + odd + "\n");
}

}  // namespace
}  // namespace brenvik::platform
