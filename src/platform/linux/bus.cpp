#include "platform/linux/bus.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/linux/errno_text.hpp"

namespace brenvik::platform::dbus {

namespace {

std::string current_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// Same clock and unit as the deadlines of `sd_bus_get_timeout`, so the two can be subtracted.
uint64_t monotonic_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

Error bus_error(std::string_view what, int code, const sd_bus_error* error) {
    std::string cause;
    if (error && sd_bus_error_is_set(error)) {
        cause = error->message ? fmt::format("{}: {}", error->name, error->message) : error->name;
    } else {
        // Takes an errno of either sign, since sd-bus returns it negated.
        cause = errno_text(code < 0 ? -code : code);
    }
    return Error(std::move(cause)).context(std::string(what));
}

Result<std::shared_ptr<SessionBus>> SessionBus::shared() {
    static std::shared_ptr<SessionBus> bus;
    const std::string address = current_address();
    if (bus && bus->is_open() && bus->address_ == address) return bus;

    sd_bus* raw = nullptr;
    if (int r = sd_bus_open_user(&raw); r < 0) {
        if (!address.empty())
            return std::unexpected(bus_error("the session bus is not available", r));
        // The bare errno of the fallback to the user bus socket says little to a user.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string socket = runtime && runtime[0] != '\0'
                                       ? fmt::format("no user bus socket {}/bus exists", runtime)
                                       : "XDG_RUNTIME_DIR, the folder of the user bus socket, is "
                                         "unset";
        return std::unexpected(
            bus_error(fmt::format("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is "
                                  "unset and {}); the tray application needs one, --clip does not",
                                  socket),
                      r)
                .context("the session bus is not available"));
    }
    BusPtr opened(raw);
    sd_bus_set_method_call_timeout(opened.get(), CALL_TIMEOUT_USEC);
    bus = std::make_shared<SessionBus>(std::move(opened), address);
    return bus;
}

SessionBus::SessionBus(BusPtr bus, std::string address)
    : bus_(std::move(bus)), address_(std::move(address)) {}

bool SessionBus::is_open() const {
    return sd_bus_is_open(bus_.get()) > 0;
}

void SessionBus::add_pending_work(PendingWork* work) {
    // Adding the same pointer twice keeps one entry. The list does not own the work, so it must be
    // removed before it is destroyed.
    if (std::find(pending_.begin(), pending_.end(), work) == pending_.end())
        pending_.push_back(work);
}

void SessionBus::remove_pending_work(PendingWork* work) {
    std::erase(pending_, work);
}

int SessionBus::fd() {
    return is_open() ? sd_bus_get_fd(bus_.get()) : -1;
}

short SessionBus::poll_events() {
    int events = is_open() ? sd_bus_get_events(bus_.get()) : 0;
    return static_cast<short>(events < 0 ? 0 : events);
}

int SessionBus::timeout_ms() {
    if (!is_open()) return -1;
    for (PendingWork* work : pending_) {
        if (work->has_pending_work()) return 0;
    }
    uint64_t deadline = 0;
    // The deadline is an absolute time, with UINT64_MAX for none; -1 then lets the loop wait
    // without limit.
    if (sd_bus_get_timeout(bus_.get(), &deadline) <= 0 || deadline == UINT64_MAX) return -1;
    const uint64_t now = monotonic_usec();
    // A passed deadline must return here, as the unsigned subtraction below would wrap. With 1500
    // µs left the result is (1500 + 999) / 1000 = 2 ms.
    if (deadline <= now) return 0;
    // Rounded up so the wait never ends just before the deadline.
    return static_cast<int>(std::min<uint64_t>((deadline - now + 999) / 1000, INT32_MAX));
}

void SessionBus::dispatch() {
    // Work first: a coalesced signal goes out before the replies to what the peers ask next.
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i]->has_pending_work()) pending_[i]->run_pending_work();
    }
    int r = 0;
    while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (r < 0 && !lost_reported_) {
        lost_reported_ = true;
        log::warn("brenvik::platform", "the session bus connection was lost: {}", errno_text(-r));
    }
}

MessageWriter& MessageWriter::open(char type, const char* contents) {
    if (status_ >= 0) status_ = sd_bus_message_open_container(message_, type, contents);
    return *this;
}

MessageWriter& MessageWriter::close() {
    if (status_ >= 0) status_ = sd_bus_message_close_container(message_);
    return *this;
}

MessageWriter& MessageWriter::append(char type, const void* value) {
    if (status_ >= 0) status_ = sd_bus_message_append_basic(message_, type, value);
    return *this;
}

MessageWriter& MessageWriter::append_string(const std::string& text) {
    // For strings sd-bus takes the character pointer itself, not a pointer to it as for numbers.
    return append('s', text.c_str());
}

MessageWriter& MessageWriter::append_bytes(const void* data, size_t size) {
    if (status_ >= 0) status_ = sd_bus_message_append_array(message_, 'y', data, size);
    return *this;
}

MessageWriter& MessageWriter::entry(const char* key, char type, const void* value) {
    const char contents[2] = {type, '\0'};
    // The first close ends the variant, the second the entry. The caller must have an array of
    // "{sv}" open.
    return open('e', "sv").append('s', key).open('v', contents).append(type, value).close().close();
}

MessageWriter& MessageWriter::string_entry(const char* key, const std::string& value) {
    return entry(key, 's', value.c_str());
}

}  // namespace brenvik::platform::dbus
