#include "config/number_text.hpp"

#include <charconv>
#include <cmath>

namespace brenvik {
namespace {

template <class F>
std::string shortest_fixed(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[512];  // a double in fixed notation needs at most 310 digits before the point
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string plain_decimal(double value) {
    std::string text = shortest_fixed(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string plain_decimal(float value) {
    return shortest_fixed(value);
}

}  // namespace brenvik
