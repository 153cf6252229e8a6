#pragma once
// Numbers written the way configuration messages show them: the shortest decimal that reads back
// as the same value, never with an exponent.

#include <string>

namespace brenvik {

// "30.0", "0.1", "1e300" as its 301 digits plus ".0"; "inf", "-inf", "NaN".
std::string plain_decimal(double value);

// Single precision, without a fraction when whole: "41", "40.5"; "inf", "-inf", "NaN".
std::string plain_decimal(float value);

}  // namespace brenvik
