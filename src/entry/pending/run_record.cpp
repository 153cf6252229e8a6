/*
 * Makes the recording and self-test modes fail at once, creating no output file.
 */
#include "entry/modes.hpp"

namespace brenvik {
Result<void> run_record(const std::string&, uint64_t, const std::string&, std::optional<uint64_t>,
                        bool hdr) {
    // Both recording modes arrive here; hdr selects the option named in the message.
    return make_error("{} is not built yet", hdr ? "--record-hdr" : "--record");
}
Result<void> run_selftest(const std::string&, const std::string&) {
    return make_error("--selftest is not built yet");
}
}  // namespace brenvik
