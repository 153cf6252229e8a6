#include "platform/sound.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

namespace brenvik::platform {

Result<void> play_wav(std::span<const uint8_t> image) {
    // Synchronous (no SND_ASYNC): it returns when the clip has finished.
    if (!PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr, SND_MEMORY | SND_NODEFAULT))
        return make_error("the sound could not be played");
    return {};
}

}  // namespace brenvik::platform
