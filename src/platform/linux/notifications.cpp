// Toasts as desktop notifications (org.freedesktop.Notifications) on the session bus.

#include "platform/notifications.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "log/log.hpp"
#include "platform/linux/bus.hpp"
#include "platform/open.hpp"

namespace brenvik::platform {

namespace {

// Shows a toast by calling Notify on the session bus and, when it carries a folder and the server
// supports actions, opens that folder once the user activates it. show_notification asks for the
// server's capabilities, subscribes to its signals, sends the call and then records the returned
// id with the server and folder. The two signal callbacks look that record up later: one opens the
// folder, the other drops the entry. They share a single process-wide state, which is rebuilt when
// the bus connection changes.
constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* LOG_TARGET = "brenvik::notify";
// Notifications whose folder is remembered for an activation; older ones are forgotten.
constexpr size_t REMEMBERED_FOLDERS = 32;

// Body markup is a small subset of HTML, so the entities of XML serve there too.
std::string markup_escape(std::string_view text) {
    // Output goes to a separate string in one pass, so an ampersand written as part of an entity
    // is not escaped again: "R&D" becomes "R&amp;D".
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An id has meaning only within the server that issued it, since a restarted server may hand out
// the same numbers again; both callbacks therefore compare the pair.
struct Remembered {
    uint32_t id;
    std::string server;  // unique bus name of the server that showed it
    std::string folder;
};

// Which shown notification opens which folder. Bound to one bus connection.
struct Activations {
    // Weak, so that this static state does not itself keep the shared connection alive.
    std::weak_ptr<dbus::SessionBus> bus;
    dbus::SlotPtr invoked_match;
    dbus::SlotPtr closed_match;
    std::deque<Remembered> shown;
};

// The matches are registered with null user data, so the callbacks reach their state through here.
Activations& activations() {
    static Activations state;
    return state;
}

int on_action_invoked(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    const char* action = nullptr;
    // The string read into action belongs to the message and is valid only while the message
    // lives. Returning 0, here and below, lets other handlers see the signal too.
    if (sd_bus_message_read(m, "us", &id, &action) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    auto& shown = activations().shown;
    // Only the server that showed the notification may activate it.
    auto it = std::find_if(shown.begin(), shown.end(), [&](const Remembered& r) {
        return r.id == id && sender && r.server == sender;
    });
    // "default" is the action key that show_notification puts in the call; any other key is
    // ignored. The entry stays after an activation and goes when the server reports the
    // notification closed or newer ones push it out.
    if (it == shown.end() || std::string_view(action) != "default") return 0;
    const std::string folder = it->folder;
    if (auto opened = open_in_file_manager(folder); !opened) {
        log::warn(LOG_TARGET, "the folder {} could not be opened: {:#}", folder, opened.error());
    }
    return 0;
}

int on_closed(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    std::erase_if(activations().shown,
                  [&](const Remembered& r) { return r.id == id && sender && r.server == sender; });
    return 0;
}

Result<void> watch_activations(const std::shared_ptr<dbus::SessionBus>& bus) {
    Activations& state = activations();
    // An expired weak pointer locks to null and so never equals the live bus, which leads to a
    // fresh subscription.
    if (state.bus.lock() == bus && state.invoked_match) return {};
    // Releases the old slots, which ends their matches, and forgets the ids shown over the former
    // connection.
    state = Activations{};
    state.bus = bus;
    sd_bus_slot* slot = nullptr;
    // The null sender accepts the signal from any peer on the bus, which is why the callbacks
    // check the sender themselves.
    int r = sd_bus_match_signal(bus->get(), &slot, nullptr, PATH, SERVICE, "ActionInvoked",
                                &on_action_invoked, nullptr);
    if (r < 0)
        return std::unexpected(dbus::bus_error("notification activations cannot be seen", r));
    state.invoked_match.reset(slot);
    if ((r = sd_bus_match_signal(bus->get(), &slot, nullptr, PATH, SERVICE, "NotificationClosed",
                                 &on_closed, nullptr)) < 0) {
        return std::unexpected(dbus::bus_error("notification activations cannot be seen", r));
    }
    state.closed_match.reset(slot);
    return {};
}

Result<std::vector<std::string>> capabilities(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, SERVICE, PATH, SERVICE, "GetCapabilities", &error, &raw, "");
    dbus::MessagePtr reply(raw);
    if (r < 0) {
        // The error text must be built before the error is freed.
        auto failure = dbus::bus_error("the notification service is not available", r, &error);
        sd_bus_error_free(&error);
        return std::unexpected(std::move(failure));
    }
    char** strv = nullptr;
    std::vector<std::string> caps;
    // sd-bus allocates the array and its strings for the caller, so both are freed here after
    // copying. A reply that cannot be read gives an empty list, which the caller takes as no
    // optional features.
    if (sd_bus_message_read_strv(reply.get(), &strv) >= 0) {
        for (char** s = strv; s && *s; ++s) {
            caps.emplace_back(*s);
            free(*s);
        }
        free(strv);
    }
    return caps;
}

}  // namespace

// Every notification carries the application's name itself.
void register_toast_app(std::string_view, std::string_view) {}

Result<void> show_notification(const Notification& notification, std::string_view app_id) {
    auto bus = BRENVIK_TRY(dbus::SessionBus::shared());
    // Asked anew for every notification, so a server that was replaced in the meantime is judged
    // by its own features.
    const auto caps = BRENVIK_TRY(capabilities(bus->get()));
    auto has = [&](std::string_view cap) {
        return std::find(caps.begin(), caps.end(), cap) != caps.end();
    };

    const bool with_action = notification.folder && has("actions");
    // Subscribing comes before sending, so that no activation of this notification can precede the
    // match.
    if (with_action) BRENVIK_TRY(watch_activations(bus));

    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus->get(), &raw, SERVICE, PATH, SERVICE, "Notify");
    dbus::MessagePtr call(raw);
    if (r < 0) return std::unexpected(dbus::bus_error("the notification could not be made", r));
    const std::string app = utf8_lossy(app_id);
    const std::string title = utf8_lossy(notification.title);
    // D-Bus strings must be valid UTF-8, hence the lossy conversion. The body is escaped only for
    // a server that parses markup; another would show the entities literally.
    const std::string body = has("body-markup") ? markup_escape(utf8_lossy(notification.body))
                                                : utf8_lossy(notification.body);
    // 0 asks for a new notification instead of replacing one, and an expiry of -1 leaves the
    // duration to the server.
    const uint32_t replaces = 0;
    const int32_t expire = -1;
    const int silent = 1;
    dbus::MessageWriter w(call.get());
    // The order of arguments is fixed by Notify: application, replaced id, icon (none), title,
    // body, actions, hints, expiry.
    w.append_string(app).append('u', &replaces).append_string("").append_string(title);
    w.append_string(body).open('a', "s");
    // Actions are a flat list of key and label pairs, so both strings are added or neither;
    // without them the array is still sent, empty.
    if (with_action) w.append_string("default").append_string("Open folder");
    w.close().open('a', "{sv}");
    w.entry("suppress-sound", 'b', &silent);
    w.close().append('i', &expire);
    if (w.status() < 0) {
        return std::unexpected(dbus::bus_error("the notification could not be made", w.status()));
    }

    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The call message is already owned by its own pointer; clearing raw keeps the reply pointer
    // from taking it a second time if no reply is stored.
    raw = nullptr;
    r = sd_bus_call(bus->get(), call.get(), dbus::CALL_TIMEOUT_USEC, &error, &raw);
    dbus::MessagePtr reply(raw);
    if (r < 0) {
        auto failure =
            dbus::bus_error("the notification service did not show the notification", r, &error);
        sd_bus_error_free(&error);
        return std::unexpected(std::move(failure));
    }
    uint32_t id = 0;
    if ((r = sd_bus_message_read(reply.get(), "u", &id)) < 0) {
        return std::unexpected(dbus::bus_error("the notification service gave no id", r));
    }
    if (with_action) {
        auto& shown = activations().shown;
        // The reply's sender is the unique bus name, the same form the later signals carry,
        // whereas the call was addressed to the well-known name.
        const char* server = sd_bus_message_get_sender(reply.get());
        // Added at the back, so the front is the oldest: a 33rd entry pushes out the first, whose
        // activation then finds nothing to open.
        shown.push_back({id, server ? server : "", std::string(*notification.folder)});
        while (shown.size() > REMEMBERED_FOLDERS) shown.pop_front();
    }
    return {};
}

}  // namespace brenvik::platform
