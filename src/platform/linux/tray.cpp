// The tray icon as a StatusNotifierItem on the session bus, with its menu as dbusmenu.

#include "platform/tray.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "log/log.hpp"
#include "platform/linux/bus.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/menu_export.hpp"

namespace brenvik::platform {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* APP_ID = "brenvik";
constexpr const char* LOG_TARGET = "brenvik::tray";

// Claimed by create() and given back by the destructor, so that the process shows one icon at a
// time.
std::atomic<bool> icon_exists{false};
// Numbers the icons of this process, so that one made after another is gone asks for a fresh bus
// name: in process 812 the first ends in -812-1, the second in -812-2.
std::atomic<uint32_t> item_counter{0};

// The longest prefix of valid UTF-8 within the UTF-16 limit.
std::string cut_tooltip(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    size_t units = 0, pos = 0;
    while (pos < valid.size()) {
        const auto lead = static_cast<unsigned char>(valid[pos]);
        // The text is valid here, so the lead byte alone gives the length: U+20AC starts with 0xE2
        // and takes 3 bytes, U+1F600 starts with 0xF0 and takes 4.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Four bytes in UTF-8 mean a code point above U+FFFF, which takes a surrogate pair in
        // UTF-16.
        const size_t needed = length == 4 ? 2 : 1;
        // Stops before a character that does not fit whole: with one unit left, a four-byte
        // character is dropped rather than split.
        if (units + needed > TRAY_TOOLTIP_MAX_UTF16) break;
        units += needed;
        pos += length;
    }
    return valid.substr(0, pos);
}

// Answers the hosts' property reads from its own fields and offers itself to the tray host by its
// bus name. sd-bus holds `this` as the callbacks' data, so the object must stay at its address,
// and the slots must be gone before the fields that the callbacks use.
class StatusNotifierItem final : public TrayIcon {
  public:
    StatusNotifierItem(MessageLoop& loop, std::shared_ptr<dbus::SessionBus> bus,
                       std::optional<TrayIconImage> image)
        : loop_(loop),
          bus_(std::move(bus)),
          image_(std::move(image)),
          name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++item_counter)) {}

    ~StatusNotifierItem() override {
        // The loop lets go of the bus first, then the slots go, so that no callback can reach a
        // half-destroyed object.
        if (source_added_) source_loop(loop_).remove_source(bus_.get());
        registration_.reset();
        watcher_match_.reset();
        vtable_slot_.reset();
        exporter_.reset();
        // Giving the name up is what takes the icon off every host.
        if (name_owned_) sd_bus_release_name(bus_->get(), name_.c_str());
        // Messages still queued, such as a last NewToolTip, are written out now instead of waiting
        // for another turn of a loop.
        sd_bus_flush(bus_->get());
        // Comes last, so that create() refuses a new icon until this one has left the bus.
        icon_exists = false;
    }

    // The order matters to hosts: the menu and the item object are in place before the name is
    // requested, and the name is owned before the watcher hears of it, so a host that reacts at
    // once finds everything it reads. After an early return the flags and slots tell the
    // destructor how much there is to undo.
    Result<void> start(std::shared_ptr<Menu> menu) {
        exporter_ = BRENVIK_TRY(dbus::MenuExporter::create(bus_, std::move(menu)));

        // Static because sd-bus keeps a pointer to the table rather than a copy. The offset of 0
        // in each property makes sd-bus hand `this` unchanged to the shared getter, which tells
        // the properties apart by name.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Category", "s", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("Id", "s", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("Title", "s", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("Status", "s", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("WindowId", "i", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("IconName", "s", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("ItemIsMenu", "b", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_PROPERTY("Menu", "o", &StatusNotifierItem::get_property, 0, 0),
            SD_BUS_METHOD("ContextMenu", "ii", "", &StatusNotifierItem::on_click, 0),
            SD_BUS_METHOD("Activate", "ii", "", &StatusNotifierItem::on_click, 0),
            SD_BUS_METHOD("SecondaryActivate", "ii", "", &StatusNotifierItem::on_click, 0),
            SD_BUS_METHOD("Scroll", "is", "", &StatusNotifierItem::on_scroll, 0),
            SD_BUS_SIGNAL("NewTitle", "", 0),
            SD_BUS_SIGNAL("NewIcon", "", 0),
            SD_BUS_SIGNAL("NewToolTip", "", 0),
            SD_BUS_SIGNAL("NewStatus", "s", 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        int r =
            sd_bus_add_object_vtable(bus_->get(), &slot, ITEM_PATH, ITEM_INTERFACE, vtable, this);
        if (r < 0) {
            return std::unexpected(dbus::bus_error("the tray icon could not be put on the bus", r));
        }
        vtable_slot_.reset(slot);

        // arg0 narrows the match to the watcher's name; without it each client that joins or
        // leaves the bus would wake the callback.
        const std::string rule = fmt::format(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
            WATCHER_NAME);
        slot = nullptr;
        if ((r = sd_bus_add_match(bus_->get(), &slot, rule.c_str(),
                                  &StatusNotifierItem::on_watcher_owner, this)) < 0) {
            return std::unexpected(dbus::bus_error("the tray host cannot be watched", r));
        }
        watcher_match_.reset(slot);

        // Flags of 0 neither queue for the name nor replace its owner, so a name held by another
        // connection is an error here.
        if ((r = sd_bus_request_name(bus_->get(), name_.c_str(), 0)) < 0) {
            return std::unexpected(
                dbus::bus_error(fmt::format("the bus name {} is not available", name_), r));
        }
        name_owned_ = true;
        // The match is in place by now, so a tray host that starts around this call is not missed;
        // at worst it is offered the icon twice.
        register_with_watcher();
        source_loop(loop_).add_source(bus_.get());
        // Set only once the source is added, so that the destructor after a failed start does not
        // remove one that was never there.
        source_added_ = true;
        return {};
    }

    Result<void> set_image(std::optional<TrayIconImage> image) override {
        if (image == image_) return {};
        // Stored before the signal goes out: NewIcon carries no data, and a host answers it by
        // reading IconPixmap, which must give the new picture by then.
        image_ = std::move(image);
        return emit("NewIcon");
    }

    Result<void> set_tooltip(std::string_view text) override {
        // Compared after the cut, so texts that differ only beyond the limit count as the same and
        // send no signal.
        std::string cut = cut_tooltip(text);
        if (cut == tooltip_) return {};
        tooltip_ = std::move(cut);
        return emit("NewToolTip");
    }

  private:
    // The empty signature fits NewTitle, NewIcon and NewToolTip. NewStatus is declared with a
    // string and cannot be sent through here.
    Result<void> emit(const char* signal) {
        int r = sd_bus_emit_signal(bus_->get(), ITEM_PATH, ITEM_INTERFACE, signal, "");
        if (r < 0) return std::unexpected(dbus::bus_error("the tray host was not told", r));
        return {};
    }

    // The call is asynchronous, so a slow or absent tray host does not hold up the thread; the
    // answer arrives in on_registered. A call that cannot be sent is only logged: the icon stays
    // on the bus and is offered again when the watcher's name gets a new owner.
    void register_with_watcher() {
        sd_bus_slot* slot = nullptr;
        int r =
            sd_bus_call_method_async(bus_->get(), &slot, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                     "RegisterStatusNotifierItem",
                                     &StatusNotifierItem::on_registered, this, "s", name_.c_str());
        if (r < 0) {
            log::warn(LOG_TARGET, "the tray icon could not be offered to the tray host: {}",
                      errno_text(-r));
            return;
        }
        // Takes the place of an earlier call's slot if that one still awaits its answer, as when
        // two tray hosts start in quick succession.
        registration_.reset(slot);
    }

    // Writes the image as ARGB32 in network byte order, the order the hosts read.
    int append_pixmaps(sd_bus_message* reply) const {
        dbus::MessageWriter w(reply);
        w.open('a', "(iiay)");
        // Without an image the array goes out empty, which is still a complete reply of the
        // declared type.
        if (image_) {
            const int32_t width = static_cast<int32_t>(image_->width());
            const int32_t height = static_cast<int32_t>(image_->height());
            const auto& rgba = image_->rgba();
            std::vector<uint8_t> argb(rgba.size());
            // Alpha moves from the end of each pixel to its front: an opaque orange stored as FF
            // 80 00 FF becomes FF FF 80 00.
            for (size_t i = 0; i < rgba.size(); i += 4) {
                argb[i] = rgba[i + 3];
                argb[i + 1] = rgba[i];
                argb[i + 2] = rgba[i + 1];
                argb[i + 3] = rgba[i + 2];
            }
            w.open('r', "iiay").append('i', &width).append('i', &height);
            w.append_bytes(argb.data(), argb.size()).close();
        }
        w.close();
        return w.status();
    }

    // sd-bus calls this just for names in the vtable, so what is left after the comparisons is
    // ToolTip. A property added to the table without a branch here would be answered with the
    // tooltip's structure, which has the wrong type.
    static int get_property(sd_bus*, const char*, const char*, const char* property,
                            sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        const std::string name = property;
        if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (name == "Id" || name == "Title") return sd_bus_message_append(reply, "s", APP_ID);
        if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
        if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
        if (name == "IconName") return sd_bus_message_append(reply, "s", "");
        if (name == "IconPixmap") return self->append_pixmaps(reply);
        if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
        if (name == "Menu") return sd_bus_message_append(reply, "o", dbus::MENU_PATH);
        // ToolTip: no icon, the text as its title, no description.
        dbus::MessageWriter w(reply);
        w.open('r', "sa(iiay)ss").append_string("").open('a', "(iiay)").close();
        w.append_string(self->tooltip_).append_string("").close();
        return w.status();
    }

    static int on_click(sd_bus_message* m, void* data, sd_bus_error*) {
        // Hosts normally open the menu themselves (ItemIsMenu); one that calls us instead is
        // asked to open it.
        static_cast<StatusNotifierItem*>(data)->exporter_->request_menu();
        return sd_bus_reply_method_return(m, "");
    }

    // Scrolling has no effect, but the call is answered so that the host does not get an error or
    // wait for a reply.
    static int on_scroll(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    static int on_registered(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        // The call is over whether the icon was taken or refused, so its slot is given up before
        // the answer is looked at.
        self->registration_.reset();
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (!error) return 0;
        // Both errors mean that nobody owns the watcher's name, as on a desktop without a tray.
        // on_watcher_owner makes the offer again once somebody does.
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            log::warn(LOG_TARGET,
                      "no tray host is running on the session bus; the tray icon appears when "
                      "one starts");
        } else {
            log::warn(LOG_TARGET, "the tray host did not take the tray icon: {}",
                      dbus::bus_error("RegisterStatusNotifierItem", 0, error).chain());
        }
        return 0;
    }

    // Runs when the watcher's name changes hands. The new owner is empty when a tray host went
    // away, and then there is nobody to offer the icon to.
    static int on_watcher_owner(sd_bus_message* m, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // A new tray host forgets every icon; offer ours again.
        if (new_owner && new_owner[0] != '\0') {
            static_cast<StatusNotifierItem*>(data)->register_with_watcher();
        }
        return 0;
    }

    MessageLoop& loop_;
    // Declared ahead of the exporter and the slots: members are destroyed in reverse order, so
    // this reference to the bus outlasts them.
    std::shared_ptr<dbus::SessionBus> bus_;
    std::optional<TrayIconImage> image_;
    std::string tooltip_;
    std::string name_;
    bool name_owned_ = false;
    bool source_added_ = false;
    std::unique_ptr<dbus::MenuExporter> exporter_;
    dbus::SlotPtr vtable_slot_;
    dbus::SlotPtr watcher_match_;
    // Held while an answer from the watcher is awaited.
    dbus::SlotPtr registration_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(MessageLoop& loop, std::shared_ptr<Menu> menu,
                                                   std::optional<TrayIconImage> image) {
    // Tests and claims in one step, so that two threads calling at once cannot both pass. Until
    // the icon object exists a failure has to give the claim back by hand; from then on its
    // destructor does.
    if (icon_exists.exchange(true)) return make_error("a tray icon exists already");
    auto bus = dbus::SessionBus::shared();
    if (!bus) {
        icon_exists = false;
        return std::unexpected(std::move(bus).error().context("the tray icon cannot be shown"));
    }
    auto icon = std::make_unique<StatusNotifierItem>(loop, std::move(*bus), std::move(image));
    // A failed start releases what it set up through the destructor.
    if (auto started = icon->start(std::move(menu)); !started)
        return std::unexpected(started.error());
    return icon;
}

}  // namespace brenvik::platform
