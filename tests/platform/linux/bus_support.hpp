/*
 * Runs both ends of a D-Bus conversation on one test thread. The first Peer starts the private
 * daemon and sets the session address, so a Peer or PrivateBus::instance() must come before the
 * service under test connects. The service hands its sources to a CollectingLoop, and pump then
 * alternates between those sources and the peers; call is built on pump, so it can wait for a
 * reply while the service still runs. The layout helpers turn a menu reply into a tree and then
 * into one line that a test can compare.
 */
#pragma once
// Test helpers for the bus services: a private dbus-daemon per test process, a peer connection
// that plays the tray host or the notification server, a loop that only collects sources, and
// a pump that dispatches both sides until a condition holds.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/linux/bus.hpp"
#include "platform/message_loop.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::testing_support {

// Starts a dbus-daemon of its own for this process and points DBUS_SESSION_BUS_ADDRESS at it,
// so names owned by one test process never meet those of another.
class PrivateBus {
  public:
    // The daemon starts on the first call and lives until the process exits, shared by the tests
    // that run in it.
    static PrivateBus& instance() {
        static PrivateBus bus;
        return bus;
    }
    const std::string& address() const { return address_; }

  private:
    PrivateBus() {
        int out[2];
        if (::pipe(out) != 0) std::abort();
        const std::string listen = fmt::format("--address=unix:path={}", dir_.file("bus"));
        pid_ = ::fork();
        if (pid_ == 0) {
            // Gone with the test process, even when that one crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     listen.c_str(), "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[512];
        std::string line;
        ssize_t n;
        // The daemon prints its address once it listens, so this read doubles as the wait for
        // readiness. If exec fails, the child exits and the read returns 0; that end of file is
        // seen only because the parent has closed its own copy of the write end.
        while (line.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0) {
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        // Without a newline, find gives npos and the whole text is taken; if nothing was read, the
        // address is empty and the process aborts below.
        address_ = line.substr(0, line.find('\n'));
        if (address_.empty()) {
            ADD_FAILURE() << "dbus-daemon did not start";
            std::abort();
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // The body runs before the members are destroyed, so the daemon has been reaped by the time
    // dir_, which holds its socket, goes away.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// A connection of the test's own on the private bus.
class Peer {
  public:
    Peer() {
        // The call is made for its side effect: sd_bus_open_user finds the bus through the
        // environment variable that the PrivateBus constructor sets.
        PrivateBus::instance();
        sd_bus* raw = nullptr;
        if (sd_bus_open_user(&raw) < 0) std::abort();
        bus_.reset(raw);
    }
    sd_bus* get() const { return bus_.get(); }
    // Simulates a host that leaves the bus. get() returns null afterwards, and pump skips such a
    // peer.
    void close() { bus_.reset(); }
    // Owns the name, waiting in the queue while a connection that is going away still has it.
    bool own(const char* name) {
        // With the queue flag, success may mean no more than a place in the queue, so the loop
        // below asks the daemon who really owns the name and compares the answer with this
        // connection's unique name.
        if (sd_bus_request_name(bus_.get(), name, SD_BUS_NAME_QUEUE) < 0) return false;
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus_.get(), &unique);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            sd_bus_message* raw = nullptr;
            const char* owner = nullptr;
            // While nobody owns the name the call fails, which just leads to another round.
            if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner", nullptr, &raw, "s",
                                   name) >= 0) {
                platform::dbus::MessagePtr reply(raw);
                if (sd_bus_message_read(reply.get(), "s", &owner) >= 0 && unique &&
                    std::string_view(owner) == unique) {
                    return true;
                }
            }
            // The time is in microseconds, so a round pauses for at most 10 ms and ends sooner
            // when a message arrives.
            sd_bus_wait(bus_.get(), 10'000);
        }
        return false;
    }

  private:
    platform::dbus::BusPtr bus_;
};

// Collects the sources a service adds; the test dispatches them itself.
class CollectingLoop final : public platform::MessageLoop, public platform::SourceLoop {
  public:
    Result<void> start_timer(uint32_t) override { return {}; }
    // Reports Quit at once, so code that tries to run this loop leaves it instead of blocking the
    // test.
    Message wait() override { return Message::Quit; }
    std::shared_ptr<platform::Waker> waker() override { return nullptr; }
    void post_quit() override {}
    // The pointers are borrowed. A source must be removed before it is destroyed, since pump calls
    // into whatever the list holds.
    void add_source(platform::LoopSource* source) override { sources.push_back(source); }
    void remove_source(platform::LoopSource* source) override { std::erase(sources, source); }
    std::vector<platform::LoopSource*> sources;
};

// Dispatches the sources and peers until `done` holds; a failed test after ten seconds.
inline bool pump(const std::function<bool()>& done,
                 const std::vector<platform::LoopSource*>& sources,
                 const std::vector<Peer*>& peers) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // polling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the bus did not get there in time";
            return false;
        }
        std::vector<pollfd> fds;
        // The poll sleeps for 100 ms at most, so that the condition and the deadline are looked at
        // again. A source can only shorten this: timeouts of -1 and 40 give 40.
        int timeout = 100;
        for (auto* s : sources) {
            fds.push_back({s->fd(), s->poll_events(), 0});
            const int t = s->timeout_ms();
            if (t >= 0 && t < timeout) timeout = t;
        }
        for (auto* p : peers) {
            if (!p->get()) continue;
            // sd-bus may hold messages it has already read from the socket, and poll would not
            // wake for those. Draining first also lets the events asked for below reflect what is
            // still waiting to be sent.
            while (sd_bus_process(p->get(), nullptr) > 0) {
            }
            fds.push_back(
                {sd_bus_get_fd(p->get()), static_cast<short>(sd_bus_get_events(p->get())), 0});
        }
        ::poll(fds.data(), fds.size(), timeout);
        // Sources are dispatched whatever poll returned, so one whose timeout has run out gets its
        // turn as well.
        for (auto* s : sources) s->dispatch();
        for (auto* p : peers) {
            if (p->get()) {
                while (sd_bus_process(p->get(), nullptr) > 0) {
                }
            }
        }
    }
    return true;
}

// Calls a method from the peer without blocking the services it talks to.
inline platform::dbus::MessagePtr call(Peer& peer,
                                       const std::vector<platform::LoopSource*>& sources,
                                       const std::string& destination, const std::string& path,
                                       const char* interface, const char* member,
                                       const std::function<void(sd_bus_message*)>& append = {}) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(peer.get(), &raw, destination.c_str(), path.c_str(),
                                       interface, member) < 0) {
        std::abort();
    }
    platform::dbus::MessagePtr message(raw);
    if (append) append(message.get());
    platform::dbus::MessagePtr reply;
    sd_bus_slot* slot = nullptr;
    // The message belongs to sd-bus during the callback, so an extra reference is taken to keep it
    // for the caller.
    auto on_reply = [](sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<platform::dbus::MessagePtr*>(data)->reset(sd_bus_message_ref(m));
        return 0;
    };
    // A blocking call would deadlock, as the service answers on this same thread. The limit is 5
    // seconds, shorter than the ten of pump, so a silent service normally ends in a timeout error
    // reply rather than a pump failure.
    if (sd_bus_call_async(peer.get(), &slot, message.get(), on_reply, &reply, 5'000'000) < 0) {
        std::abort();
    }
    // Declared after reply and so destroyed before it: the pending callback, which points at
    // reply, is cancelled while that variable still exists.
    platform::dbus::SlotPtr slot_owner(slot);
    pump([&] { return reply != nullptr; }, sources, {&peer});
    return reply;
}

// A successful reply and a null one both give "", so a test that expects success should check the
// reply itself too.
inline std::string error_of(sd_bus_message* reply) {
    const sd_bus_error* e = reply ? sd_bus_message_get_error(reply) : nullptr;
    return e ? e->name : "";
}

// One item of a dbusmenu layout.
struct LayoutNode {
    int32_t id = 0;
    std::map<std::string, std::string> props;  // b as true/false, i as a number
    std::vector<LayoutNode> children;
};

// Reads one (ia{sv}av) structure and leaves the cursor just behind it. Children are variants that
// hold the same structure, hence the recursion. Every container entered must be left again in
// reverse order, or the reads that follow would start at the wrong place.
inline LayoutNode read_layout_node(sd_bus_message* m) {
    LayoutNode node;
    EXPECT_GT(sd_bus_message_enter_container(m, 'r', "ia{sv}av"), 0);
    sd_bus_message_read(m, "i", &node.id);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        char type = 0;
        const char* contents = nullptr;
        // The signature inside the variant is needed both to enter it and to choose how to read
        // the value.
        sd_bus_message_peek_type(m, &type, &contents);
        const std::string name = key;
        sd_bus_message_enter_container(m, 'v', contents);
        if (contents[0] == 's') {
            const char* s = nullptr;
            sd_bus_message_read(m, "s", &s);
            node.props[name] = s;
        } else if (contents[0] == 'b') {
            // sd-bus stores a boolean through an int pointer; a C++ bool would be too small for
            // it.
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            node.props[name] = b ? "true" : "false";
        } else if (contents[0] == 'i') {
            int32_t i = 0;
            sd_bus_message_read(m, "i", &i);
            node.props[name] = std::to_string(i);
        } else {
            ADD_FAILURE() << "unexpected property type " << contents;
            // Skipping the value moves the cursor to the end of the variant, so the two exits
            // below still match and the remaining properties can be read.
            sd_bus_message_skip(m, contents);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "v");
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        node.children.push_back(read_layout_node(m));
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    return node;
}

// The layout as one line: "label", "[x] label" for a checked check item, "---" for a
// separator, "label{...}" for a submenu.
inline std::string render_layout(const LayoutNode& node) {
    std::string out;
    for (size_t i = 0; i < node.children.size(); ++i) {
        const LayoutNode& child = node.children[i];
        // A property that is not sent reads as an empty string, so an item without "enabled" is
        // shown as enabled.
        const auto prop = [&](const char* key) {
            auto it = child.props.find(key);
            return it == child.props.end() ? std::string() : it->second;
        };
        if (i) out += ", ";
        // Only the children are rendered, never the node passed in. A menu might read "Open, ---,
        // [x] Mute (disabled)".
        if (prop("type") == "separator") {
            out += "---";
            continue;
        }
        if (prop("toggle-type") == "checkmark")
            out += prop("toggle-state") == "1" ? "[x] " : "[ ] ";
        out += prop("label");
        if (prop("enabled") == "false") out += " (disabled)";
        if (prop("children-display") == "submenu") out += "{" + render_layout(child) + "}";
    }
    return out;
}

}  // namespace brenvik::testing_support
