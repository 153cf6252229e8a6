/*
 * Makes the clip mode fail at once, without recording or saving.
 */
#include "entry/modes.hpp"

namespace brenvik {
Result<void> run_clip(uint64_t, const std::string&, bool) {
    return make_error("--clip is not built yet");
}
}  // namespace brenvik
