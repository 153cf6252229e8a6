#pragma once
// The process's connection to the session bus, shared by the tray icon, its menu and the
// notifications. Main thread only: sd-bus connections are not thread-safe.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/linux/loop_source.hpp"

namespace brenvik::platform::dbus {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Every call on the bus gives up after this long, so a peer that never answers cannot hang the
// main thread.
inline constexpr uint64_t CALL_TIMEOUT_USEC = 3'000'000;

// "{what}: {D-Bus error name}: {message}" when the bus gave an error, else the errno text.
Error bus_error(std::string_view what, int code, const sd_bus_error* error = nullptr);

// Something that has work to do on the bus before the loop next waits (a coalesced signal).
class PendingWork {
  public:
    virtual ~PendingWork() = default;
    virtual bool has_pending_work() const = 0;
    virtual void run_pending_work() = 0;
};

class SessionBus final : public LoopSource {
  public:
    // Opens the connection on first use and again after it was lost or the bus address changed.
    static Result<std::shared_ptr<SessionBus>> shared();

    explicit SessionBus(BusPtr bus, std::string address);
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* get() const { return bus_.get(); }
    bool is_open() const;

    void add_pending_work(PendingWork* work);
    void remove_pending_work(PendingWork* work);

    // LoopSource: -1 and no timeout once the connection is closed, so a dead socket does not
    // keep waking the loop.
    int fd() override;
    short poll_events() override;
    int timeout_ms() override;
    void dispatch() override;

  private:
    BusPtr bus_;
    std::string address_;
    std::vector<PendingWork*> pending_;
    bool lost_reported_ = false;
};

// Opens, appends to and closes containers while building a message; the first failure sticks.
class MessageWriter {
  public:
    explicit MessageWriter(sd_bus_message* message) : message_(message) {}
    MessageWriter& open(char type, const char* contents);
    MessageWriter& close();
    MessageWriter& append(char type, const void* value);
    MessageWriter& append_string(const std::string& text);
    MessageWriter& append_bytes(const void* data, size_t size);
    // A dictionary entry "{sv}" whose variant holds one basic value.
    MessageWriter& entry(const char* key, char type, const void* value);
    MessageWriter& string_entry(const char* key, const std::string& value);
    int status() const { return status_; }

  private:
    sd_bus_message* message_;
    int status_ = 0;
};

}  // namespace brenvik::platform::dbus
