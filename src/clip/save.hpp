#pragma once
// Writes what a recording's backlogs hold as one MP4 clip, starting at a video keyframe, with every
// audio stream cut to the same span. Runs while the recording goes on: each backlog's lock is held
// only to copy its packet references. The caller runs one save at a time.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "clip/backlog.hpp"

namespace brenvik::clip {

enum class ClipLength {
    Whole,  // everything the backlog holds
    Short,  // only the last `short_seconds`, from the keyframe that covers them
};

// The caller keeps `backlogs` alive for the call. Returns the clip's length in seconds, measured
// on the video stream. The clip is written under a temporary name in its folder and takes its
// own name only once it is on disk; on a failure the temporary file is removed and nothing is
// left at `path`.
Result<double> save_clip(const BacklogSet& backlogs, std::string_view path, ClipLength length,
                         uint32_t short_seconds);

// Removes what saves of processes that ended (killed, crashed) left in the clip folder; a save
// that is running in another process keeps its file. Logs each removal.
void remove_abandoned_clip_files(std::string_view folder);

}  // namespace brenvik::clip
