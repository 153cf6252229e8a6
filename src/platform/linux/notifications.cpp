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

// The same name serves as bus name and interface here: calls pass SERVICE for both, and the signal
// matches use it as the interface.
constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* LOG_TARGET = "brenvik::notify";
// Notifications whose folder is remembered for an activation; older ones are forgotten.
constexpr size_t REMEMBERED_FOLDERS = 32;

// Holds text with its XML entities already resolved. An unset launch means the tag had no launch
// attribute, so the notification gets no action.
struct Toast {
    std::optional<std::string> launch;
    std::string title;
    std::string body;
    bool silent = false;
};

std::string xml_unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // One pass over the input, so a resolved character is not looked at again: "&amp;lt;" becomes
    // "&lt;" and not "<".
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : entities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An ampersand that starts none of the five entities is copied as it stands, as in
        // "&#10;".
        if (!replaced) out += text[i++];
    }
    return out;
}

// Reads the program's own toast XML: the launch attribute of <toast>, the two <text> lines and
// the silent flag.
Result<Toast> read_toast(std::string_view xml) {
    auto invalid = [] { return make_error("the toast XML is not in the expected form"); };
    if (!xml.starts_with("<toast")) return invalid();
    // The first '>' ends the tag, so a launch value must carry that character as "&gt;". A bare
    // one cuts the tag inside the value, the closing quote is then not found and the toast is
    // rejected.
    const size_t tag_end = xml.find('>');
    if (tag_end == std::string_view::npos) return invalid();
    Toast toast;
    const std::string_view tag = xml.substr(0, tag_end);
    if (size_t at = tag.find(" launch=\""); at != std::string_view::npos) {
        // 9 is the length of the searched text, from its leading space to the opening quote. The
        // space keeps an attribute whose name merely ends in "launch" from matching.
        const size_t start = at + 9;
        const size_t end = tag.find('"', start);
        if (end == std::string_view::npos) return invalid();
        toast.launch = xml_unescape(tag.substr(start, end - start));
    }
    size_t pos = tag_end;
    std::string* lines[] = {&toast.title, &toast.body};
    // The first element becomes the title and the second the body. Both must be present and the
    // opening tags must have no attributes, or the whole toast is refused; an empty element is
    // accepted.
    for (std::string* line : lines) {
        const size_t open = xml.find("<text>", pos);
        if (open == std::string_view::npos) return invalid();
        const size_t close = xml.find("</text>", open);
        if (close == std::string_view::npos) return invalid();
        *line = xml_unescape(xml.substr(open + 6, close - open - 6));
        // Moves past the 7 characters of the closing tag, so the next search finds the following
        // element and not this one again.
        pos = close + 7;
    }
    // Matches this exact spelling after the second text element; any other form leaves the sound
    // on.
    toast.silent = xml.find("<audio silent=\"true\"/>", pos) != std::string_view::npos;
    return toast;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which folder_of uses to tell a real
// escape from a plain percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The folder of a "file:///" launch URL; none for any other kind of URL.
std::optional<std::string> folder_of(const std::string& url) {
    constexpr std::string_view prefix = "file:///";
    if (!url.starts_with(prefix)) return std::nullopt;
    std::string path;
    for (size_t i = prefix.size(); i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 &&
            hex_value(url[i + 2]) >= 0) {
            // Each escape yields one byte: "%20" gives 2 * 16 + 0 = 32, a space. Characters of
            // several UTF-8 bytes are rebuilt from successive escapes, and a malformed escape such
            // as "%zz" stays in the path unchanged.
            path += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

// Body markup is a small subset of HTML, so the entities of XML serve there too.
std::string markup_escape(std::string_view text) {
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

// The id alone is no key, since each server counts its own; a restarted server may hand out the
// same number again under another unique name.
struct Remembered {
    uint32_t id;
    std::string server;  // unique bus name of the server that showed it
    std::string folder;
};

// Which shown notification opens which folder. Bound to one bus connection.
struct Activations {
    // Weak, so this static state does not keep the connection object alive after its other owners
    // have gone.
    std::weak_ptr<dbus::SessionBus> bus;
    dbus::SlotPtr invoked_match;
    dbus::SlotPtr closed_match;
    // Oldest first, because new entries go to the back and the size limit drops from the front.
    std::deque<Remembered> shown;
};

// One state for the process, made at first use. It has no lock, so showing a toast and dispatching
// the two signal handlers must not overlap.
Activations& activations() {
    static Activations state;
    return state;
}

// Looks up the folder stored by show_toast_notification and opens it. The entry stays afterwards,
// until the notification closes or newer ones push it out.
int on_action_invoked(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(m, "us", &id, &action) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    auto& shown = activations().shown;
    // Only the server that showed the notification may activate it.
    auto it = std::find_if(shown.begin(), shown.end(), [&](const Remembered& r) {
        return r.id == id && sender && r.server == sender;
    });
    if (it == shown.end() || std::string_view(action) != "default") return 0;
    const std::string folder = it->folder;
    // An error here means the opener did not start. If it starts and fails later,
    // open_in_file_manager reports that from its own thread.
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
    // With the connection unchanged, the matches and the remembered folders are kept. A different
    // one resets everything, as the old slots and ids belong to the old connection.
    if (state.bus.lock() == bus && state.invoked_match) return {};
    state = Activations{};
    state.bus = bus;
    sd_bus_slot* slot = nullptr;
    // No sender is given to the match, so signals from any peer on this path and interface arrive;
    // the handlers compare the sender themselves.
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
        // The error text must be read before sd_bus_error_free releases it.
        auto failure = dbus::bus_error("the notification service is not available", r, &error);
        sd_bus_error_free(&error);
        return std::unexpected(std::move(failure));
    }
    char** strv = nullptr;
    std::vector<std::string> caps;
    // The array and each string in it belong to the caller, so both are freed after copying. An
    // unreadable reply gives an empty list, which callers see as a server without optional
    // features.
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

Result<void> show_toast_notification(std::string_view toast_xml, std::string_view app_id) {
    const Toast toast = BRENVIK_TRY(read_toast(toast_xml));
    auto bus = BRENVIK_TRY(dbus::SessionBus::shared());
    const auto caps = BRENVIK_TRY(capabilities(bus->get()));
    auto has = [&](std::string_view cap) {
        return std::find(caps.begin(), caps.end(), cap) != caps.end();
    };

    std::optional<std::string> folder;
    if (toast.launch) folder = folder_of(*toast.launch);
    const bool with_action = folder && has("actions");
    // The matches are set before Notify is sent, so a click right after the notification appears
    // is not missed.
    if (with_action) BRENVIK_TRY(watch_activations(bus));

    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus->get(), &raw, SERVICE, PATH, SERVICE, "Notify");
    dbus::MessagePtr call(raw);
    if (r < 0) return std::unexpected(dbus::bus_error("the notification could not be made", r));
    // D-Bus strings must be valid UTF-8, so all three texts are repaired first. Only the body is
    // escaped, and only where the server reads it as markup; elsewhere the entities would show
    // literally.
    const std::string app = utf8_lossy(app_id);
    const std::string title = utf8_lossy(toast.title);
    const std::string body =
        has("body-markup") ? markup_escape(utf8_lossy(toast.body)) : utf8_lossy(toast.body);
    const uint32_t replaces = 0;
    const int32_t expire = -1;
    const int silent = 1;
    dbus::MessageWriter w(call.get());
    // The order of the appends must follow the Notify signature, susssasa{sv}i. A replaced id of 0
    // asks for a new notification, and an expiry of -1 leaves the duration to the server.
    w.append_string(app).append('u', &replaces).append_string("").append_string(title);
    w.append_string(body).open('a', "s");
    // Actions are pairs of key and label; the key must equal the one on_action_invoked compares
    // with.
    if (with_action) w.append_string("default").append_string("Open folder");
    w.close().open('a', "{sv}");
    if (toast.silent) w.entry("suppress-sound", 'b', &silent);
    w.close().append('i', &expire);
    if (w.status() < 0) {
        return std::unexpected(dbus::bus_error("the notification could not be made", w.status()));
    }

    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Until here raw still points to the message that call owns; without the reset, a failed call
    // could leave reply owning it too.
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
        // Taken from the reply, this is the server's unique name, the form in which signals carry
        // their sender. If it is absent, the stored empty name matches no signal.
        const char* server = sd_bus_message_get_sender(reply.get());
        shown.push_back({id, server ? server : "", *folder});
        while (shown.size() > REMEMBERED_FOLDERS) shown.pop_front();
    }
    return {};
}

}  // namespace brenvik::platform
