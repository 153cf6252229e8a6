#include "pipeline/pipeline.hpp"

namespace brenvik {

Result<std::unique_ptr<Pipeline>> Pipeline::start(const Config&) {
    return make_error("recording is not built yet");
}

}  // namespace brenvik
