#pragma once
// Starting the program when the user signs in. The entry starts the program without arguments,
// which runs the tray application with the default configuration path.

#include "base/error.hpp"

namespace brenvik::platform {

// On: writes the sign-in entry for the running executable, replacing whatever was there. Off:
// removes it; no entry is no error. Nothing is read first.
// The name is the program's own on every platform, not only on Windows.
Result<void> set_start_with_windows(bool on);

}  // namespace brenvik::platform
