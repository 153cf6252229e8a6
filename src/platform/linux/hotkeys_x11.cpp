// Global hotkeys as passive key grabs on the root window. A grab matches its modifiers exactly,
// so every combination is grabbed once more for each state of Caps Lock, Num Lock and Scroll
// Lock; otherwise a hotkey would stop working whenever one of them is on.

#include "platform/linux/hotkeys_x11.hpp"

#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread.hpp"
#include "log/log.hpp"
#include "platform/hotkeys_backend.hpp"
#include "platform/linux/loop_source.hpp"

namespace brenvik::platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t* k) const { xcb_key_symbols_free(k); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::string connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "the connection failed";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension is not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name is missing or not valid";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the display has no such screen";
        default:
            return fmt::format("connection error {}", code);
    }
}

std::vector<xcb_keycode_t> keycodes_of(xcb_key_symbols_t* symbols, uint32_t keysym) {
    std::vector<xcb_keycode_t> out;
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c)
        if (std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
    return out;
}

// Which modifier bits Alt, Super and the two lock keys set in this keymap.
struct ModifierMasks {
    uint16_t alt = XCB_MOD_MASK_1;
    uint16_t super = XCB_MOD_MASK_4;
    uint16_t num_lock = 0;
    uint16_t scroll_lock = 0;
};

ModifierMasks find_modifier_masks(xcb_connection_t* conn, xcb_key_symbols_t* symbols) {
    ModifierMasks masks;
    Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!map) return masks;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per = map->keycodes_per_modifier;
    const auto mask_of = [&](std::initializer_list<uint32_t> keysyms) -> uint16_t {
        for (uint32_t keysym : keysyms) {
            const auto keys = keycodes_of(symbols, keysym);
            for (int m = 0; m < 8; ++m)
                for (int j = 0; j < per; ++j)
                    if (std::find(keys.begin(), keys.end(), codes[m * per + j]) != keys.end())
                        return static_cast<uint16_t>(1 << m);
        }
        return 0;
    };
    if (uint16_t m = mask_of({XK_Alt_L, XK_Alt_R, XK_Meta_L})) masks.alt = m;
    if (uint16_t m = mask_of({XK_Super_L, XK_Super_R})) masks.super = m;
    masks.num_lock = mask_of({XK_Num_Lock});
    masks.scroll_lock = mask_of({XK_Scroll_Lock});
    return masks;
}

// Every combination of the lock keys' modifier bits, none included.
std::vector<uint16_t> lock_variants(const ModifierMasks& masks) {
    std::vector<uint16_t> locks = {XCB_MOD_MASK_LOCK};
    for (uint16_t m : {masks.num_lock, masks.scroll_lock})
        if (m && m != masks.alt && m != masks.super &&
            std::find(locks.begin(), locks.end(), m) == locks.end())
            locks.push_back(m);
    std::vector<uint16_t> variants;
    for (size_t set = 0; set < (size_t{1} << locks.size()); ++set) {
        uint16_t v = 0;
        for (size_t i = 0; i < locks.size(); ++i)
            if (set & (size_t{1} << i)) v |= locks[i];
        variants.push_back(v);
    }
    return variants;
}

// Without it, the server reports a held key as a release and a press for every repeat.
void ask_for_detectable_auto_repeat(xcb_connection_t* conn) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported) return;
    constexpr uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
}

// Reports releases to the handler from a thread of its own.
class ReleaseReporter {
  public:
    ReleaseReporter() : thread_("hotkey-release", [this] { run(); }) {}
    ~ReleaseReporter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void report(uint32_t id) {
        {
            std::lock_guard lock(mutex_);
            ids_.push_back(id);
        }
        ready_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stop_ || !ids_.empty(); });
            if (ids_.empty()) return;
            const uint32_t id = ids_.front();
            ids_.pop_front();
            lock.unlock();
            deliver_hotkey_event({id, HotkeyState::Released});
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<uint32_t> ids_;  // guarded by mutex_
    bool stop_ = false;         // guarded by mutex_
    Thread thread_;             // last: starts once the rest exists
};

// One connection to the display with what the grabs need of it.
struct Link {
    Connection conn;
    xcb_window_t root = 0;
    KeySymbols symbols;
    ModifierMasks masks;
    std::vector<uint16_t> variants;  // of the lock keys
};

Result<Link> connect_link() {
    int screen_number = 0;
    Connection conn(xcb_connect(nullptr, &screen_number));
    if (const int error = xcb_connection_has_error(conn.get()))
        return make_error("cannot connect to the X display: {}", connection_error_text(error));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return make_error("cannot connect to the X display: it has no such screen");
    const xcb_window_t root = screens.data->root;

    KeySymbols symbols(xcb_key_symbols_alloc(conn.get()));
    if (!symbols) return make_error("the keyboard map of the X display could not be read");
    ask_for_detectable_auto_repeat(conn.get());
    const ModifierMasks masks = find_modifier_masks(conn.get(), symbols.get());
    return Link{std::move(conn), root, std::move(symbols), masks, lock_variants(masks)};
}

struct Grab {
    Hotkey hotkey;
    uint16_t modifiers = 0;  // X modifier bits, lock keys excluded
    std::vector<xcb_keycode_t> keycodes;
};

using SteadyClock = std::chrono::steady_clock;

// Between two attempts to reach a display that went away.
constexpr auto RECONNECT_INTERVAL = std::chrono::seconds(1);

// When the display goes away (its server ended or restarted), the service connects again once a
// second and grabs every registered combination anew. Combinations registered meanwhile are kept
// and grabbed then too.
class X11HotkeyService final : public HotkeyService, private LoopSource {
  public:
    X11HotkeyService(MessageLoop& loop, Link link) : loop_(loop), link_(std::move(link)) {
        stash_queued_events();
        source_loop(loop_).add_source(this);
    }

    ~X11HotkeyService() override {
        source_loop(loop_).remove_source(this);
        if (lost_) return;
        for (const Grab& g : grabs_) ungrab(g);
        sync();
    }

    Result<void> register_hotkey(const Hotkey& hotkey) override {
        if (lost_) reconnect();
        if (!lost_) {
            auto grabbed = grab(hotkey);
            if (grabbed || !xcb_connection_has_error(conn())) return grabbed;
            mark_lost();
        }
        for (const Grab& g : grabs_)
            if (g.hotkey.id == hotkey.id)
                return make_error("HotKey already registered: {}", describe_hotkey(hotkey));
        grabs_.push_back({hotkey, 0, {}});
        return {};
    }

    Result<void> unregister_hotkey(uint32_t id) override {
        const auto it = std::find_if(grabs_.begin(), grabs_.end(),
                                     [&](const Grab& g) { return g.hotkey.id == id; });
        if (it == grabs_.end()) return make_error("no hotkey is registered under id {}", id);
        const Grab grab = std::move(*it);
        grabs_.erase(it);
        if (lost_) return {};
        // Waits for the server, so the combination is free for others once this returns.
        ungrab(grab);
        sync();
        return {};
    }

  private:
    xcb_connection_t* conn() const { return link_.conn.get(); }

    // Grabs on the display and appends to `grabs_`.
    Result<void> grab(const Hotkey& hotkey) {
        const std::string description = describe_hotkey(hotkey);
        Grab grab{hotkey, x_modifiers(hotkey.modifiers),
                  keycodes_of(link_.symbols.get(), key_code_keysym(hotkey.key))};
        if (grab.keycodes.empty())
            return make_error("no key of the keyboard gives {}", key_code_name(hotkey.key));
        // The server lets a client grab its own combination twice; the second registration
        // would then be undone by unregistering the first.
        for (const Grab& g : grabs_)
            if (g.hotkey.id == hotkey.id || (g.modifiers == grab.modifiers && shares_key(g, grab)))
                return make_error("HotKey already registered: {}", description);

        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t key : grab.keycodes)
            for (uint16_t locks : link_.variants)
                cookies.push_back(xcb_grab_key_checked(conn(), 1, link_.root,
                                                       grab.modifiers | locks, key,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::optional<uint8_t> refusal;
        for (const auto& cookie : cookies) {
            Reply<xcb_generic_error_t> error(xcb_request_check(conn(), cookie));
            if (error && !refusal) refusal = error->error_code;
        }
        stash_queued_events();
        if (xcb_connection_has_error(conn()))
            return make_error("the connection to the X display was lost");
        if (refusal) {
            // Only this client's grabs go; another client's stay as they are.
            ungrab(grab);
            sync();
            if (*refusal == XCB_ACCESS)
                return make_error("HotKey already registered: {}", description);
            return make_error("the X server refused to grab {} (X error {})", description,
                              *refusal);
        }
        grabs_.push_back(std::move(grab));
        return {};
    }

    // A new connection, and every combination grabbed on it again.
    void reconnect() {
        next_attempt_ = SteadyClock::now() + RECONNECT_INTERVAL;
        auto link = connect_link();
        if (!link) return;
        link_ = std::move(*link);
        lost_ = false;
        queued_.clear();
        held_.clear();
        stash_queued_events();
        std::vector<Grab> wanted = std::exchange(grabs_, {});
        for (const Grab& g : wanted) {
            if (!lost_) {
                auto grabbed = grab(g.hotkey);
                if (grabbed) continue;
                if (!xcb_connection_has_error(conn())) {
                    log::warn("brenvik::hotkeys", "hotkey {} is not available: {:#}",
                              describe_hotkey(g.hotkey), grabbed.error());
                    continue;
                }
                mark_lost();
            }
            grabs_.push_back({g.hotkey, 0, {}});  // gone again: kept for the next connection
        }
        if (!lost_) {
            log::info("brenvik::hotkeys",
                      "connected to the X display again, {} of {} hotkeys registered",
                      grabs_.size(), wanted.size());
            display_returned_ = true;
        }
    }

    bool take_display_return() override { return std::exchange(display_returned_, false); }

    int fd() override { return lost_ ? -1 : xcb_get_file_descriptor(conn()); }
    short poll_events() override { return POLLIN; }
    int timeout_ms() override {
        if (lost_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next_attempt_ - SteadyClock::now());
            return static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        // Events that a reply brought in along with it wait in our queue, not on the socket.
        return queued_.empty() ? -1 : 0;
    }

    void dispatch() override {
        if (lost_) {
            if (SteadyClock::now() >= next_attempt_) reconnect();
            return;
        }
        for (;;) {
            Event event = next_event();
            if (!event) break;
            handle(*event);
        }
        if (xcb_connection_has_error(conn())) mark_lost();
    }

    void mark_lost() {
        lost_ = true;
        next_attempt_ = SteadyClock::now() + RECONNECT_INTERVAL;
        queued_.clear();
        held_.clear();
        log::warn("brenvik::hotkeys",
                  "the connection to the X display was lost; connecting again every second");
    }

    Event next_event() {
        if (queued_.empty()) return Event(xcb_poll_for_event(conn()));
        Event e = std::move(queued_.front());
        queued_.pop_front();
        return e;
    }

    void stash_queued_events() {
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn())) queued_.emplace_back(e);
    }

    void handle(const xcb_generic_event_t& event) {
        switch (event.response_type & 0x7f) {
            case XCB_KEY_PRESS: {
                const auto& e = reinterpret_cast<const xcb_key_press_event_t&>(event);
                const uint16_t modifiers = e.state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                                      link_.masks.alt | link_.masks.super);
                for (const Grab& g : grabs_) {
                    if (g.modifiers != modifiers || !has_key(g, e.detail)) continue;
                    // A repeat of a held key gives no second press.
                    if (!held_.emplace(e.detail, g.hotkey.id).second) return;
                    deliver_hotkey_event({g.hotkey.id, HotkeyState::Pressed});
                    return;
                }
                return;
            }
            case XCB_KEY_RELEASE: {
                const auto& e = reinterpret_cast<const xcb_key_release_event_t&>(event);
                const auto it = held_.find(e.detail);
                if (it == held_.end() || is_repeat_release(e)) return;
                const uint32_t id = it->second;
                held_.erase(it);
                releases_.report(id);
                return;
            }
            case XCB_MAPPING_NOTIFY:
                xcb_refresh_keyboard_mapping(
                    link_.symbols.get(),
                    const_cast<xcb_mapping_notify_event_t*>(
                        reinterpret_cast<const xcb_mapping_notify_event_t*>(&event)));
                return;
            default:
                return;
        }
    }

    // Without detectable auto-repeat, a repeat is a release followed at once by a press of the
    // same key with the same time.
    bool is_repeat_release(const xcb_key_release_event_t& release) {
        if (queued_.empty())
            if (xcb_generic_event_t* e = xcb_poll_for_event(conn())) queued_.emplace_back(e);
        if (queued_.empty() || (queued_.front()->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(queued_.front().get());
        return press->detail == release.detail && press->time == release.time;
    }

    uint16_t x_modifiers(uint32_t flags) const {
        uint16_t m = 0;
        if (flags & HOTKEY_ALT) m |= link_.masks.alt;
        if (flags & HOTKEY_CONTROL) m |= XCB_MOD_MASK_CONTROL;
        if (flags & HOTKEY_SHIFT) m |= XCB_MOD_MASK_SHIFT;
        if (flags & HOTKEY_SUPER) m |= link_.masks.super;
        return m;
    }

    void ungrab(const Grab& g) {
        for (xcb_keycode_t key : g.keycodes)
            for (uint16_t locks : link_.variants)
                xcb_ungrab_key(conn(), key, link_.root, g.modifiers | locks);
    }

    // A round trip: every request sent before has been handled by the server.
    void sync() {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr));
        stash_queued_events();
    }

    static bool has_key(const Grab& g, xcb_keycode_t key) {
        return std::find(g.keycodes.begin(), g.keycodes.end(), key) != g.keycodes.end();
    }
    static bool shares_key(const Grab& a, const Grab& b) {
        return std::any_of(b.keycodes.begin(), b.keycodes.end(),
                           [&](xcb_keycode_t k) { return has_key(a, k); });
    }

    MessageLoop& loop_;
    Link link_;
    // Registered combinations; while the display is away, their keys are not known.
    std::vector<Grab> grabs_;
    std::map<xcb_keycode_t, uint32_t> held_;  // pressed hotkey keys, until released
    std::deque<Event> queued_;
    bool lost_ = false;
    bool display_returned_ = false;  // until the owner takes it
    SteadyClock::time_point next_attempt_{};
    ReleaseReporter releases_;
};

}  // namespace

Result<std::unique_ptr<HotkeyService>> HotkeyService::create(MessageLoop& loop) {
    return std::make_unique<X11HotkeyService>(loop, BRENVIK_TRY(connect_link()));
}

}  // namespace brenvik::platform
