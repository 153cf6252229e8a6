/*
 * Makes the sound mode fail at once, without playing anything.
 */
#include "entry/modes.hpp"

namespace brenvik {
Result<void> run_sound(bool) { return make_error("--sound is not built yet"); }
}  // namespace brenvik
