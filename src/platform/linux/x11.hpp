#pragma once
// Backend-internal: an owned xcb connection and the RandR 1.5 monitor list.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace brenvik::platform::x11 {

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct Display {
    Connection connection;
    xcb_screen_t* screen = nullptr;
};

// Connects to $DISPLAY.
Result<Display> connect();

// Replies of xcb are malloc'ed.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Monitor {
    xcb_atom_t name_atom = 0;
    std::string name;
    bool primary = false;
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

// Whether the server is XWayland, the X server of a Wayland session. Its root window holds only
// the X clients' windows; what the Wayland compositor shows never reaches X11.
bool is_xwayland(xcb_connection_t* c, xcb_window_t root);

// The active RandR monitors in the server's order.
Result<std::vector<Monitor>> list_monitors(xcb_connection_t* c, xcb_window_t root);

}  // namespace brenvik::platform::x11
