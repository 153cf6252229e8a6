// Capture by MIT-SHM grabs of the monitor's rectangle of the root window, made by a worker thread
// of the source: at the minimum update interval until the owner tells its ticks, then each timed
// to end just before a tick (grab_pacing.hpp). The pointer is drawn from XFixes; RandR
// notifications tell when the monitor moved, changed its size or went away. A move is followed
// in place, as a capture of the monitor itself would; a new size is reported with the next
// picture, which ends the recording so that it starts again at that size.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "clock/clock.hpp"
#include "platform/capture.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/grab_pacing.hpp"
#include "platform/linux/texture.hpp"
#include "platform/linux/x11.hpp"
#include "platform/threads.hpp"

namespace brenvik::platform {

namespace {

Error os_error(std::string_view what, int code) {
    return Error(fmt::format("{}: {}", what, errno_text(code)));
}

// A System V segment shared with the X server, detached when dropped.
struct ShmSegment {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~ShmSegment() {
        if (data) ::shmdt(data);
    }
};

// The buffers of one source. Pictures handed out hold a reference to the pool, so a picture
// outlives the source that made it.
class BufferPool {
  public:
    std::vector<std::unique_ptr<ShmSegment>> segments;  // immutable after start
    std::vector<std::unique_ptr<Texture>> textures;     // immutable after start

    // An index of a buffer nobody holds, if any.
    std::optional<size_t> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::nullopt;
        const size_t i = free_.back();
        free_.pop_back();
        return i;
    }
    void give_back(size_t i) {
        std::lock_guard lock(mutex_);
        free_.push_back(i);
    }
    void add_free(size_t i) {
        std::lock_guard lock(mutex_);
        free_.push_back(i);
    }

  private:
    std::mutex mutex_;
    std::vector<size_t> free_;  // guarded by mutex_
};

// The sRGB decoding of every 8-bit value into a linear half float.
const std::array<uint16_t, 256>& srgb_to_linear_half() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            t[static_cast<size_t>(i)] = half_from_float(static_cast<float>(lin));
        }
        return t;
    }();
    return table;
}

class X11Capture final : public CaptureSource {
  public:
    X11Capture(x11::Display display, x11::Monitor monitor)
        : display_(std::move(display)), monitor_(std::move(monitor)) {}
    ~X11Capture() override { close(); }

    int32_t width() const override { return static_cast<int32_t>(monitor_.width); }
    int32_t height() const override { return static_cast<int32_t>(monitor_.height); }

    Result<void> start(const CaptureSettings& settings, CaptureHandlers handlers) override;
    void close() override;
    void follow_ticks(int64_t start, uint32_t fps) override {
        std::lock_guard lock(ticks_mutex_);
        ticks_ = x11::TickClock{start, std::max<uint32_t>(fps, 1)};
    }

  private:
    std::optional<x11::TickClock> followed_ticks() {
        std::lock_guard lock(ticks_mutex_);
        return ticks_;
    }
    Result<void> make_buffers(uint32_t count, bool hdr);
    Result<uint32_t> attach(ShmSegment& segment);
    void run();
    // Reads the events of the connection; false when the connection is gone.
    bool drain_events();
    bool grab(size_t buffer);
    void draw_cursor(uint8_t* bgrx, size_t stride);
    void convert_to_half(const uint8_t* bgrx, Texture& picture) const;

    x11::Display display_;
    x11::Monitor monitor_;      // the monitor at open; only the worker reads it after start
    CaptureSettings settings_;  // immutable after start
    CaptureHandlers handlers_;  // immutable after start
    std::shared_ptr<BufferPool> pool_;
    std::vector<uint32_t> shm_ids_;        // X ids of the attached segments, one per segment
    std::unique_ptr<ShmSegment> scratch_;  // HDR only: the grab before the conversion
    uint8_t randr_event_base_ = 0;
    bool xfixes_ = false;
    int wake_fd_ = -1;
    std::thread worker_;
    // Worker only: where the monitor is now, and the size of the root window.
    x11::Monitor current_;
    uint32_t root_width_ = 0, root_height_ = 0;
    bool gone_ = false;
    std::mutex ticks_mutex_;
    std::optional<x11::TickClock> ticks_;  // guarded by ticks_mutex_
};

Result<uint32_t> X11Capture::attach(ShmSegment& segment) {
    xcb_connection_t* c = display_.connection.get();
    const int id = ::shmget(IPC_PRIVATE, segment.size, IPC_CREAT | 0600);
    if (id < 0) return std::unexpected(os_error("shmget", errno));
    void* p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        const int e = errno;
        ::shmctl(id, IPC_RMID, nullptr);
        return std::unexpected(os_error("shmat", e));
    }
    segment.data = static_cast<uint8_t*>(p);
    const uint32_t seg = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0));
    // The segment goes away with its last attachment, also if the process dies.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
        const int code = error->error_code;
        std::free(error);
        return make_error("MIT-SHM attach failed (X error {})", code);
    }
    return seg;
}

Result<void> X11Capture::make_buffers(uint32_t count, bool hdr) {
    pool_ = std::make_shared<BufferPool>();
    const size_t bgrx_size = size_t{4} * monitor_.width * monitor_.height;
    if (hdr) {
        scratch_ = std::make_unique<ShmSegment>();
        scratch_->size = bgrx_size;
        shm_ids_.push_back(BRENVIK_TRY(attach(*scratch_)));
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto t = std::make_unique<Texture>();
        t->format = hdr ? TextureFormat::Rgba16f : TextureFormat::Bgra8;
        t->width = monitor_.width;
        t->height = monitor_.height;
        t->stride = Texture::bytes_per_pixel(t->format) * monitor_.width;
        if (hdr) {
            t->owned.resize(t->stride * t->height);
            t->data = t->owned.data();
        } else {
            auto seg = std::make_unique<ShmSegment>();
            seg->size = bgrx_size;
            shm_ids_.push_back(BRENVIK_TRY(attach(*seg)));
            t->data = seg->data;
            pool_->segments.push_back(std::move(seg));
        }
        pool_->textures.push_back(std::move(t));
        pool_->add_free(i);
    }
    return {};
}

Result<void> X11Capture::start(const CaptureSettings& settings, CaptureHandlers handlers) {
    xcb_connection_t* c = display_.connection.get();
    settings_ = settings;
    handlers_ = std::move(handlers);
    current_ = monitor_;
    root_width_ = display_.screen->width_in_pixels;
    root_height_ = display_.screen->height_in_pixels;

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) return make_error("the X server offers no MIT-SHM");
    if (display_.screen->root_depth != 24 && display_.screen->root_depth != 32)
        return make_error("the X screen has depth {}, not 24 or 32", display_.screen->root_depth);

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) return make_error("the X server offers no RandR");
    randr_event_base_ = randr->first_event;
    xcb_randr_select_input(c, display_.screen->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // A monitor that a client defines or deletes is told only by a ConfigureNotify of the root.
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, display_.screen->root, XCB_CW_EVENT_MASK, &structure);

    if (settings_.cursor) {
        x11::Reply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        xfixes_ = v != nullptr;  // without XFixes the pointer is left out
    }

    BRENVIK_TRY(make_buffers(std::max<uint32_t>(settings_.buffers, 1), settings_.hdr));
    xcb_flush(c);

    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return std::unexpected(os_error("eventfd", errno));
    worker_ = std::thread([this] { run(); });
    return {};
}

void X11Capture::close() {
    if (worker_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
        worker_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_), wake_fd_ = -1;
    xcb_connection_t* c = display_.connection.get();
    if (c && !xcb_connection_has_error(c)) {
        for (uint32_t seg : shm_ids_) xcb_shm_detach(c, seg);
        xcb_flush(c);
    }
    shm_ids_.clear();
}

bool X11Capture::drain_events() {
    xcb_connection_t* c = display_.connection.get();
    bool changed = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        const uint8_t type = e->response_type & 0x7f;
        if (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
            type == randr_event_base_ + XCB_RANDR_NOTIFY || type == XCB_CONFIGURE_NOTIFY)
            changed = true;
        std::free(e);
    }
    if (xcb_connection_has_error(c)) return false;
    if (changed) {
        // The connection's setup keeps the root's size at connection time.
        x11::Reply<xcb_get_geometry_reply_t> root(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, display_.screen->root), nullptr));
        if (root) {
            root_width_ = root->width;
            root_height_ = root->height;
        }
        auto monitors = x11::list_monitors(c, display_.screen->root);
        if (!monitors) return !xcb_connection_has_error(c);
        auto it = std::find_if(monitors->begin(), monitors->end(), [&](const x11::Monitor& m) {
            return m.name_atom == monitor_.name_atom;
        });
        if (it == monitors->end()) return false;
        current_ = *it;
    }
    return true;
}

void X11Capture::convert_to_half(const uint8_t* bgrx, Texture& picture) const {
    const auto& lut = srgb_to_linear_half();
    const uint16_t one = half_from_float(1.0f);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* s = bgrx + size_t{4} * picture.width * y;
        auto* d = reinterpret_cast<uint16_t*>(picture.data + picture.stride * y);
        for (uint32_t x = 0; x < picture.width; ++x, s += 4, d += 4) {
            d[0] = lut[s[2]];
            d[1] = lut[s[1]];
            d[2] = lut[s[0]];
            d[3] = one;
        }
    }
}

void X11Capture::draw_cursor(uint8_t* bgrx, size_t stride) {
    xcb_connection_t* c = display_.connection.get();
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> img(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!img) return;
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(img.get());
    const int32_t left = img->x - img->xhot - current_.x;
    const int32_t top = img->y - img->yhot - current_.y;
    for (int32_t cy = 0; cy < img->height; ++cy) {
        const int32_t y = top + cy;
        if (y < 0 || y >= static_cast<int32_t>(monitor_.height)) continue;
        for (int32_t cx = 0; cx < img->width; ++cx) {
            const int32_t x = left + cx;
            if (x < 0 || x >= static_cast<int32_t>(monitor_.width)) continue;
            const uint32_t p = argb[cy * img->width + cx];
            const uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d = bgrx + stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
            // The cursor image is premultiplied.
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t s = (p >> (8 * ch)) & 0xff;
                d[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, s + d[ch] * (255 - a) / 255));
            }
        }
    }
}

bool X11Capture::grab(size_t buffer) {
    xcb_connection_t* c = display_.connection.get();
    Texture& picture = *pool_->textures[buffer];
    const bool hdr = settings_.hdr;
    const uint32_t seg = hdr ? shm_ids_.front() : shm_ids_[buffer];
    // The monitor has the buffers' size here. A rectangle reaching past the root belongs to a
    // change whose notification is still on its way; the server would refuse it.
    const int16_t x = static_cast<int16_t>(current_.x), y = static_cast<int16_t>(current_.y);
    const uint16_t w = static_cast<uint16_t>(monitor_.width);
    const uint16_t h = static_cast<uint16_t>(monitor_.height);
    if (current_.x < 0 || current_.y < 0 || current_.x + w > static_cast<int32_t>(root_width_) ||
        current_.y + h > static_cast<int32_t>(root_height_))
        return false;
    xcb_generic_error_t* error = nullptr;
    x11::Reply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, display_.screen->root, x, y, w, h, ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                &error));
    std::free(error);
    if (!reply) return false;
    uint8_t* bgrx = hdr ? scratch_->data : picture.data;
    if (xfixes_) draw_cursor(bgrx, size_t{4} * monitor_.width);
    if (hdr) convert_to_half(bgrx, picture);
    return true;
}

void X11Capture::run() {
    set_thread_name("capture");
    xcb_connection_t* c = display_.connection.get();
    const int64_t interval = std::max<int64_t>(settings_.min_update_ticks, 1);
    // A grab that takes most of the interval is left to start no earlier.
    x11::GrabLead lead(interval / 4, interval * 3 / 4);
    int64_t next = clock_now();  // when the next grab begins
    int64_t served = -1;         // following ticks: the tick of the last grab
    int64_t last_grab = std::numeric_limits<int64_t>::min() / 2;
    for (;;) {
        const std::optional<x11::TickClock> ticks = followed_ticks();
        int64_t tick = -1;
        if (ticks) {
            const auto plan =
                x11::plan_grab(*ticks, served, clock_now(), lead.lead(), last_grab + interval);
            tick = plan.tick;
            next = plan.at;
        }
        // Wait for the next grab, waking for X events and for `close`.
        const int64_t wait = next - clock_now();
        timespec ts{static_cast<time_t>(std::max<int64_t>(wait, 0) / TICKS_PER_SECOND),
                    static_cast<long>(std::max<int64_t>(wait, 0) % TICKS_PER_SECOND * 100)};
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        const int r = ::ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents) return;
        if (gone_) continue;
        if (!drain_events()) {
            gone_ = true;
            handlers_.closed();
            continue;
        }
        const int64_t now = clock_now();
        if (now < next) continue;
        // From the planned start: a late wake-up is part of what a grab takes.
        const int64_t planned = std::max(next, next - wait);
        if (ticks)
            served = tick;
        else
            next = std::max(next + interval, now);
        last_grab = now;

        const auto buffer = pool_->take();
        if (!buffer) continue;  // all buffers held: skip this grab
        // The buffers do not fit a monitor of another size: a picture goes out ungrabbed, only
        // to report the new size.
        const bool resized = current_.width != monitor_.width || current_.height != monitor_.height;
        if (!resized && !grab(*buffer)) {
            pool_->give_back(*buffer);
            if (xcb_connection_has_error(c)) {
                gone_ = true;
                handlers_.closed();
            }
            continue;
        }
        std::shared_ptr<Texture> picture(
            pool_->textures[*buffer].get(),
            [pool = pool_, i = *buffer](Texture*) { pool->give_back(i); });
        handlers_.frame_arrived(std::move(picture), static_cast<int32_t>(current_.width),
                                static_cast<int32_t>(current_.height));
        lead.record(clock_now() - planned);
    }
}

}  // namespace

Result<std::unique_ptr<CaptureSource>> open_monitor_capture(Device&, const MonitorHandle& monitor) {
    x11::Display display = BRENVIK_TRY(x11::connect());
    // Its grabs would give black pictures with only the pointer on them.
    if (x11::is_xwayland(display.connection.get(), display.screen->root)) {
        const char* name = std::getenv("DISPLAY");
        return make_error(
            "the X display {} is XWayland in a Wayland session, whose screen X11 cannot capture",
            name ? name : "");
    }
    const auto monitors =
        BRENVIK_TRY(x11::list_monitors(display.connection.get(), display.screen->root));
    for (const auto& m : monitors)
        if (m.name_atom == monitor.id) return std::make_unique<X11Capture>(std::move(display), m);
    return make_error("the monitor is not attached");
}

}  // namespace brenvik::platform
