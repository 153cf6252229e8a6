#pragma once
// Exports a menu tree as com.canonical.dbusmenu, the layout a tray host reads to show the menu.

#include <memory>

#include "platform/linux/bus.hpp"
#include "platform/menu_model.hpp"

namespace brenvik::platform::dbus {

inline constexpr const char* MENU_PATH = "/MenuBar";

class MenuExporter final : public PendingWork {
  public:
    static Result<std::unique_ptr<MenuExporter>> create(std::shared_ptr<SessionBus> bus,
                                                        std::shared_ptr<Menu> menu);
    ~MenuExporter() override;

    // Asks the host to show the root menu (the icon was clicked).
    void request_menu();

    // Changes are announced once per loop pass, however many items changed.
    bool has_pending_work() const override { return layout_changed_; }
    void run_pending_work() override;

  private:
    MenuExporter(std::shared_ptr<SessionBus> bus, std::shared_ptr<Menu> menu,
                 menu_model::Node& root);
    static int on_get_layout(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_get_group_properties(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_get_property(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_event(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_event_group(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_about_to_show(sd_bus_message* m, void* self, sd_bus_error* error);
    static int on_about_to_show_group(sd_bus_message* m, void* self, sd_bus_error* error);
    static int get_static_property(sd_bus*, const char*, const char*, const char*,
                                   sd_bus_message* reply, void*, sd_bus_error*);

    const menu_model::Node* lookup(int32_t id) const;
    // False when the id names no item.
    bool handle_event(int32_t id, const std::string& event_id);

    std::shared_ptr<SessionBus> bus_;
    std::shared_ptr<Menu> menu_;
    menu_model::Node& root_;
    SlotPtr vtable_slot_;
    uint32_t revision_ = 1;
    bool layout_changed_ = false;
};

// The label as dbusmenu reads it: an underscore marks an access key there, so each is doubled.
std::string dbusmenu_label(const std::string& label);

}  // namespace brenvik::platform::dbus
