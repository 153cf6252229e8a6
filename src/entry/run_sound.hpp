#pragma once
// --sound: the confirmation sound alone.

#include "base/error.hpp"

namespace brenvik {

// Plays the confirmation sound, with its extra part when `bonus`.
Result<void> run_sound(bool bonus);

}  // namespace brenvik
