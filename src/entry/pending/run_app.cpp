/*
 * Makes the application mode fail at once, whatever path is given.
 */
#include "entry/modes.hpp"

namespace brenvik {
Result<void> run_app(std::string) { return make_error("the tray application is not built yet"); }
}  // namespace brenvik
