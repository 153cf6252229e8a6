// The lock is a named mutex in the session's namespace (a name without prefix).

#include "platform/single_instance.hpp"

#include <windows.h>

#include "platform/windows/error_text.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

Result<InstanceLock> acquire_instance_lock(std::string_view name) {
    // Not inheritable: no security attributes.
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, windows::widen(name).c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr || mutex == INVALID_HANDLE_VALUE)
        return make_error(windows::error_text(error));
    // The handle stays open on purpose: the mutex lives until the last process holding it ends.
    if (error == ERROR_ALREADY_EXISTS) return InstanceLock::HeldElsewhere;
    return InstanceLock::Acquired;
}

}  // namespace brenvik::platform
