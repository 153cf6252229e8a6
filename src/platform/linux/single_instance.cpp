#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {

namespace {

// FNV-1a: a short, stable stand-in for a text too long for a socket address.
uint64_t text_hash(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325;
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3;
    return h;
}

}  // namespace

Result<InstanceLock> acquire_instance_lock(std::string_view name) {
    // An abstract socket address: the kernel frees it when the last descriptor closes, so a
    // crashed holder leaves nothing stale behind. The namespace is shared by all users of the
    // machine, hence the user id in the address; and the lock holds per session, as the tray and
    // the notifications do, so the session bus is part of it when there is one.
    std::string address = fmt::format("{}-{}", name, ::getuid());
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus)
        address += fmt::format("-{:016x}", text_hash(bus));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof addr.sun_path) return make_error("the lock name is too long");
    std::memcpy(addr.sun_path + 1, address.data(), address.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(errno_text(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) return InstanceLock::HeldElsewhere;
        return make_error(errno_text(error));
    }
    // The descriptor stays open on purpose until the process ends.
    return InstanceLock::Acquired;
}

}  // namespace brenvik::platform
