#include <chrono>
#include <thread>

#include "entry/run_sound.hpp"
#include "notify/sound.hpp"

namespace brenvik {

Result<void> run_sound(bool bonus) {
    // The default of `notify.volume`; this mode reads no configuration.
    notify::play_sound(15, bonus ? notify::BonusClip::Play : notify::BonusClip::Skip);
    // The sound thread is detached; the process has to live while it plays.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return {};
}

}  // namespace brenvik
