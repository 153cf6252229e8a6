/*
 * Makes the autostart mode fail at once and changes no setting.
 */
#include "entry/modes.hpp"

namespace brenvik {
Result<void> run_autostart(bool, const std::string&) {
    return make_error("--autostart is not built yet");
}
}  // namespace brenvik
