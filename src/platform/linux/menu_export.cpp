/*
 * Serves a menu tree to the desktop over D-Bus and turns clicks reported there into menu events.
 * create() registers a table of static callbacks, which get the exporter back from their data
 * pointer, look nodes up by id and answer from the live tree. A change in the tree only sets a
 * flag through the root's observer; run_pending_work then raises the revision and signals it, and
 * GetLayout replies carry that revision. Clicks are answered on the bus before they are delivered,
 * so a handler may change the tree.
 */
#include "platform/linux/menu_export.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "log/log.hpp"

namespace brenvik::platform::dbus {

namespace {

constexpr const char* INTERFACE = "com.canonical.dbusmenu";
constexpr uint32_t DBUSMENU_VERSION = 3;

using Names = std::vector<std::string>;

// An empty list asks for every property.
bool wanted(const Names& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Writes the "a{sv}" of one node's properties.
void write_properties(MessageWriter& w, const menu_model::Node& node, const Names& names) {
    w.open('a', "{sv}");
    // The root carries only the sign that it has children, and a separator only its type; both
    // return early, so what follows applies to the other kinds.
    if (node.is_root()) {
        if (wanted(names, "children-display")) w.string_entry("children-display", "submenu");
        w.close();
        return;
    }
    if (node.node_kind() == MenuItemKind::Separator) {
        if (wanted(names, "type")) w.string_entry("type", "separator");
        w.close();
        return;
    }
    if (wanted(names, "label")) w.string_entry("label", dbusmenu_label(node.label()));
    // sd-bus reads a 'b' through a pointer to int, so the address of a bool would not do here.
    const int enabled = node.enabled() ? 1 : 0;
    if (wanted(names, "enabled")) w.entry("enabled", 'b', &enabled);
    if (node.node_kind() == MenuItemKind::CheckItem) {
        const int32_t state = node.checked() ? 1 : 0;
        if (wanted(names, "toggle-type")) w.string_entry("toggle-type", "checkmark");
        if (wanted(names, "toggle-state")) w.entry("toggle-state", 'i', &state);
    }
    // This depends on the kind alone, so a submenu without children is still announced as one.
    if (node.node_kind() == MenuItemKind::Submenu && wanted(names, "children-display")) {
        w.string_entry("children-display", "submenu");
    }
    w.close();
}

// Writes "(ia{sv}av)" for a node and, depth permitting (-1: all), its descendants.
void write_layout(MessageWriter& w, const menu_model::Node& node, int32_t id, int32_t depth,
                  const Names& names) {
    // The id is passed in rather than taken from the node, because the root goes out as 0 and not
    // under its own number.
    w.open('r', "ia{sv}av").append('i', &id);
    write_properties(w, node, names);
    // The array is part of the signature, so it is written even when the depth or the node leaves
    // it empty.
    w.open('a', "v");
    if (depth != 0) {
        for (const auto& child : node.children()) {
            const auto& child_node = menu_model::Node::of(*child);
            w.open('v', "(ia{sv}av)");
            // A negative depth stays -1 and so never runs out. With depth 1 the children are
            // written with depth 0, which leaves their own child arrays empty.
            write_layout(w, child_node, child_node.number(), depth < 0 ? -1 : depth - 1, names);
            w.close();
        }
    }
    // Closes the child array, then the struct; write_properties has already closed what it opened.
    w.close().close();
}

// Appends the message's next string array to `names`. sd-bus allocates the array and each string,
// and the caller must free them all; the pointer may stay null for an empty array, hence the check
// in the loop.
int read_names(sd_bus_message* m, Names& names) {
    char** strv = nullptr;
    int r = sd_bus_message_read_strv(m, &strv);
    if (r < 0) return r;
    for (char** s = strv; s && *s; ++s) {
        names.emplace_back(*s);
        free(*s);
    }
    free(strv);
    return 0;
}

// Fills in the error and returns the negative code that sd_bus_error_setf derives from it, so a
// callback can return this directly and the caller gets an error reply.
int unknown_id(sd_bus_error* error, int32_t id) {
    return sd_bus_error_setf(error, "org.freedesktop.DBus.Error.InvalidArgs", "no menu item %d",
                             id);
}

// The table's entries have offset 0, so `data` is the very pointer given to
// sd_bus_add_object_vtable.
MenuExporter* self_of(void* data) {
    return static_cast<MenuExporter*>(data);
}

}  // namespace

// In a dbusmenu label a single underscore marks the access key, so a literal one is doubled: "a_b"
// becomes "a__b".
std::string dbusmenu_label(const std::string& label) {
    std::string out;
    out.reserve(label.size());
    // The bus refuses a string that is not UTF-8.
    for (char c : utf8_lossy(label)) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

Result<std::unique_ptr<MenuExporter>> MenuExporter::create(std::shared_ptr<SessionBus> bus,
                                                           std::shared_ptr<Menu> menu) {
    menu_model::Node* root = menu ? menu_model::root_of(*menu) : nullptr;
    if (!root) return make_error("the tray icon needs a menu made by create_menu");
    // The bus is copied because it is used again below. Moving the shared pointer to the menu
    // leaves the menu itself in place, so `root` stays valid.
    std::unique_ptr<MenuExporter> exporter(new MenuExporter(bus, std::move(menu), *root));

    // Static because sd-bus keeps a pointer to the table, not a copy. Each signature must match
    // what its callback reads and writes.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &MenuExporter::on_get_layout, 0),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                      &MenuExporter::on_get_group_properties, 0),
        SD_BUS_METHOD("GetProperty", "is", "v", &MenuExporter::on_get_property, 0),
        SD_BUS_METHOD("Event", "isvu", "", &MenuExporter::on_event, 0),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &MenuExporter::on_event_group, 0),
        SD_BUS_METHOD("AboutToShow", "i", "b", &MenuExporter::on_about_to_show, 0),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &MenuExporter::on_about_to_show_group, 0),
        SD_BUS_PROPERTY("Version", "u", &MenuExporter::get_static_property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", &MenuExporter::get_static_property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &MenuExporter::get_static_property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", &MenuExporter::get_static_property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (int r = sd_bus_add_object_vtable(bus->get(), &slot, MENU_PATH, INTERFACE, vtable,
                                         exporter.get());
        r < 0) {
        // Returning here destroys the exporter before add_pending_work, so its destructor calls
        // remove_pending_work for an exporter that was not added.
        return std::unexpected(bus_error("the menu could not be put on the session bus", r));
    }
    exporter->vtable_slot_.reset(slot);
    // Both sd-bus and the pending work hold the exporter's plain address; it stays the same when
    // the unique_ptr is handed to the caller.
    bus->add_pending_work(exporter.get());
    return exporter;
}

MenuExporter::MenuExporter(std::shared_ptr<SessionBus> bus, std::shared_ptr<Menu> menu,
                           menu_model::Node& root)
    : bus_(std::move(bus)), menu_(std::move(menu)), root_(root) {
    // No signal is sent from inside the change itself; several changes before the next run of
    // pending work just set the same flag.
    root_.set_observer([this] { layout_changed_ = true; });
}

MenuExporter::~MenuExporter() {
    // The menu is shared and may outlive the exporter, while the observer captures `this`, so it
    // has to be cleared here.
    root_.set_observer({});
    bus_->remove_pending_work(this);
}

void MenuExporter::request_menu() {
    // The arguments are the item, 0 for the root, and a timestamp of 0. The `u` suffix matches the
    // unsigned type in the signature, which a variadic call cannot convert to.
    sd_bus_emit_signal(bus_->get(), MENU_PATH, INTERFACE, "ItemActivationRequested", "iu", 0, 0u);
}

void MenuExporter::run_pending_work() {
    layout_changed_ = false;
    // Raised before the signal, so the number announced is the one that the next GetLayout reply
    // carries. The 0 after it names the root as the changed parent, that is, the whole tree.
    ++revision_;
    sd_bus_emit_signal(bus_->get(), MENU_PATH, INTERFACE, "LayoutUpdated", "ui", revision_, 0);
}

const menu_model::Node* MenuExporter::lookup(int32_t id) const {
    // The root is exported as 0, whatever its own number.
    if (id == 0) return &root_;
    const menu_model::Node* node = root_.find(id);
    // The root can be reached only as 0. If its own number is 7, then 0 finds it and 7 counts as
    // unknown, so no node answers to two ids.
    return node == &root_ ? nullptr : node;
}

bool MenuExporter::handle_event(int32_t id, const std::string& event_id) {
    const menu_model::Node* node = lookup(id);
    if (!node) return false;
    // The result is false only for an unknown id. Other events, and clicks on a disabled item,
    // count as handled but deliver nothing; the state is checked now because it may have changed
    // since the menu was drawn.
    if (event_id != "clicked" || !node->enabled()) return true;
    if (node->node_kind() == MenuItemKind::Item || node->node_kind() == MenuItemKind::CheckItem) {
        // `node` must not be used after this call, since the handler may change the tree.
        menu_model::deliver_menu_event(node->id_text());
    }
    return true;
}

int MenuExporter::on_get_layout(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = self_of(data);
    int32_t parent = 0, depth = 0;
    Names names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0 || (r = read_names(m, names)) < 0) return r;
    const menu_model::Node* node = self->lookup(parent);
    if (!node) return unknown_id(error, parent);

    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    MessagePtr reply(raw);
    MessageWriter w(reply.get());
    w.append('u', &self->revision_);
    // `parent` is written as the node's id, so a request for 0 is answered with 0.
    write_layout(w, *node, parent, depth, names);
    // The writer's calls are not checked one by one; its status is asked once, before the reply
    // goes out.
    if (w.status() < 0) return w.status();
    // With a null bus, sd_bus_send uses the one the message belongs to.
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int MenuExporter::on_get_group_properties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = self_of(data);
    const void* ids_data = nullptr;
    size_t ids_size = 0;
    int r = sd_bus_message_read_array(m, 'i', &ids_data, &ids_size);
    if (r < 0) return r;
    // The size is in bytes: 12 bytes are 3 ids. They are copied out of the message's own memory.
    std::vector<int32_t> ids(ids_size / sizeof(int32_t));
    if (!ids.empty()) std::memcpy(ids.data(), ids_data, ids.size() * sizeof(int32_t));
    Names names;
    if ((r = read_names(m, names)) < 0) return r;

    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    MessagePtr reply(raw);
    MessageWriter w(reply.get());
    w.open('a', "(ia{sv})");
    for (int32_t id : ids) {
        const menu_model::Node* node = self->lookup(id);
        // An unknown id is left out rather than failing the call, so the reply can hold fewer
        // entries than were asked for.
        if (!node) continue;
        w.open('r', "ia{sv}").append('i', &id);
        write_properties(w, *node, names);
        w.close();
    }
    w.close();
    if (w.status() < 0) return w.status();
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int MenuExporter::on_get_property(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = self_of(data);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const menu_model::Node* node = self->lookup(id);
    if (!node) return unknown_id(error, id);

    // The branches below repeat conditions of write_properties for single properties, so a new
    // property has to be added in both places.
    const std::string key = name;
    if (key == "label" && node->node_kind() != MenuItemKind::Separator && !node->is_root()) {
        return sd_bus_reply_method_return(m, "v", "s", dbusmenu_label(node->label()).c_str());
    }
    if (key == "enabled" && !node->is_root()) {
        return sd_bus_reply_method_return(m, "v", "b", node->enabled() ? 1 : 0);
    }
    if (key == "type" && node->node_kind() == MenuItemKind::Separator) {
        return sd_bus_reply_method_return(m, "v", "s", "separator");
    }
    if (key == "toggle-type" && node->node_kind() == MenuItemKind::CheckItem) {
        return sd_bus_reply_method_return(m, "v", "s", "checkmark");
    }
    if (key == "toggle-state" && node->node_kind() == MenuItemKind::CheckItem) {
        return sd_bus_reply_method_return(m, "v", "i", node->checked() ? 1 : 0);
    }
    if (key == "children-display" &&
        (node->is_root() || node->node_kind() == MenuItemKind::Submenu)) {
        return sd_bus_reply_method_return(m, "v", "s", "submenu");
    }
    return sd_bus_error_setf(error, "org.freedesktop.DBus.Error.InvalidArgs",
                             "menu item %d has no property %s", id, name);
}

int MenuExporter::on_event(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = self_of(data);
    int32_t id = 0;
    const char* event_id = nullptr;
    uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &event_id);
    // Arguments are read in order, so the unused variant has to be skipped to reach the timestamp.
    if (r < 0 || (r = sd_bus_message_skip(m, "v")) < 0 ||
        (r = sd_bus_message_read(m, "u", &timestamp)) < 0) {
        return r;
    }
    const std::string event(event_id);
    // Answered first: the handler may change the menu.
    if (!self->lookup(id)) return unknown_id(error, id);
    if ((r = sd_bus_reply_method_return(m, "")) < 0) return r;
    self->handle_event(id, event);
    // A positive result tells sd-bus that the call is dealt with; the reply has already been sent.
    return 1;
}

int MenuExporter::on_event_group(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = self_of(data);
    std::vector<std::pair<int32_t, std::string>> events;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    // Entering returns 1 for each struct, 0 at the end of the array and a negative code on
    // failure. All events are collected first, so a malformed message delivers none of them.
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t id = 0;
        const char* event_id = nullptr;
        uint32_t timestamp = 0;
        if ((r = sd_bus_message_read(m, "is", &id, &event_id)) < 0 ||
            (r = sd_bus_message_skip(m, "v")) < 0 ||
            (r = sd_bus_message_read(m, "u", &timestamp)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        events.emplace_back(id, event_id);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;

    std::vector<int32_t> unknown;
    // Ids are checked before any event is delivered, because a handler may change the tree. For
    // events on 3, 99 and 5, where only 99 is unknown, the reply is [99] and the other two are
    // delivered.
    for (const auto& [id, event] : events) {
        if (!self->lookup(id)) unknown.push_back(id);
    }
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    MessagePtr reply(raw);
    if ((r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                         unknown.size() * sizeof(int32_t))) < 0 ||
        (r = sd_bus_send(nullptr, reply.get(), nullptr)) < 0) {
        return r;
    }
    // handle_event looks each id up again, so an item removed by an earlier event's handler is
    // passed over.
    for (const auto& [id, event] : events) self->handle_event(id, event);
    return 1;
}

int MenuExporter::on_about_to_show(sd_bus_message* m, void* data, sd_bus_error* error) {
    int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    if (!self_of(data)->lookup(id)) return unknown_id(error, id);
    // The tree is always current; nothing to refresh before it is shown.
    return sd_bus_reply_method_return(m, "b", 0);
}

int MenuExporter::on_about_to_show_group(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = self_of(data);
    const void* ids_data = nullptr;
    size_t ids_size = 0;
    int r = sd_bus_message_read_array(m, 'i', &ids_data, &ids_size);
    if (r < 0) return r;
    std::vector<int32_t> unknown;
    for (size_t i = 0; i < ids_size / sizeof(int32_t); ++i) {
        int32_t id = 0;
        std::memcpy(&id, static_cast<const char*>(ids_data) + i * sizeof(int32_t), sizeof id);
        if (!self->lookup(id)) unknown.push_back(id);
    }
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    MessagePtr reply(raw);
    // Two arrays are expected, in this order: the ids that need an update, here none, then the
    // unknown ones.
    if ((r = sd_bus_message_append_array(reply.get(), 'i', nullptr, 0)) < 0 ||
        (r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                         unknown.size() * sizeof(int32_t))) < 0) {
        return r;
    }
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int MenuExporter::get_static_property(sd_bus*, const char*, const char*, const char* property,
                                      sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", DBUSMENU_VERSION);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    // Reached for IconThemePath; a null list is written as an empty array. Another property given
    // this getter needs its own branch above, with a value of its declared type.
    return sd_bus_message_append_strv(reply, nullptr);
}

}  // namespace brenvik::platform::dbus
