/*
 * Opens the X connection, tells whether its server is XWayland and lists the monitors through
 * RandR. connect() comes first, since the other two work on its connection and the root window of
 * its screen. Each reply is held by an owner that frees it, and an absent one is an error, a plain
 * "no" or a skipped entry, depending on how much hangs on it.
 */
#include "platform/linux/x11.hpp"

#include <xcb/randr.h>

#include <cstdlib>
#include <string_view>

namespace brenvik::platform::x11 {

Result<Display> connect() {
    const char* name = std::getenv("DISPLAY");
    int screen_number = 0;
    // xcb_connect returns an object even when it fails, so the error state has to be asked for
    // separately. Owned from the start, it is also released on the error returns.
    Connection c(xcb_connect(nullptr, &screen_number));
    if (!c || xcb_connection_has_error(c.get()))
        return make_error("cannot connect to the X display {}", name ? name : "(DISPLAY unset)");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // Screens are records of varying size, reachable only by stepping. DISPLAY=:0.1 gives number 1
    // and so one step; a number past the last screen leaves `rem` at 0.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return make_error("the X display has no screen {}", screen_number);
    // The screen points into setup data that belongs to the connection, so it is valid only as
    // long as the connection beside it.
    return Display{std::move(c), it.data};
}

bool is_xwayland(xcb_connection_t* c, xcb_window_t root) {
    // Signs of the server itself, not of the environment: a nested or virtual X server started
    // inside a Wayland session (WAYLAND_DISPLAY set) is captured as well as any other.
    // XWayland 23.1 and later offers an extension of its name for exactly this question.
    static constexpr std::string_view EXTENSION = "XWAYLAND";
    Reply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
        c, xcb_query_extension(c, EXTENSION.size(), EXTENSION.data()), nullptr));
    if (extension && extension->present) return true;
    // Earlier versions name their RandR outputs XWAYLAND0, XWAYLAND1, ...
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return false;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        // An output may vanish between the two requests; the others are still looked at.
        if (!info) continue;
        // The name in the reply has no terminating zero, so its length comes from the reply too.
        // The view is valid only while `info` lives.
        const std::string_view name(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
        if (name.starts_with(EXTENSION)) return true;
    }
    return false;
}

Result<std::vector<Monitor>> list_monitors(xcb_connection_t* c, xcb_window_t root) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &error));
    std::free(error);
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5))
        return make_error("the X server offers no RandR 1.5");
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), &error));
    if (!reply) {
        const int code = error ? error->error_code : 0;
        std::free(error);
        return make_error("RandR GetMonitors failed (X error {})", code);
    }
    std::vector<Monitor> out;
    // All name requests are sent before the first answer is read, so several monitors cost about
    // one round trip rather than one each. names[i] belongs to out[i], so both vectors must grow
    // together.
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        out.push_back({m->name, {}, m->primary != 0, m->x, m->y, m->width, m->height});
        names.push_back(xcb_get_atom_name(c, m->name));
    }
    for (size_t i = 0; i < out.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[i], nullptr));
        // A monitor whose name cannot be had stays in the list with an empty one.
        if (name)
            out[i].name.assign(xcb_get_atom_name_name(name.get()),
                               static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return out;
}

}  // namespace brenvik::platform::x11
