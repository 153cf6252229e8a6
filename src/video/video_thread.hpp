#pragma once
// The video thread of a recording: runs the paced loop into the video backlog and reports how it
// ended through the recording's flags.

#include <cstdint>
#include <memory>

#include "base/flags.hpp"
#include "clip/backlog.hpp"
#include "ff/venc.hpp"
#include "video/capture.hpp"
#include "video/converter.hpp"

namespace brenvik::video {

// Everything the video thread owns, handed over whole by the recording start.
struct VideoJob {
    ff::VideoEncoder encoder;
    CaptureSession capture;
    Converter converter;
    std::shared_ptr<clip::BacklogSet> backlogs;
    std::shared_ptr<StopFlag> stop;
    std::shared_ptr<MonitorChangedFlag> monitor_changed;
    std::shared_ptr<FailureSlot> failure;
    int64_t start = 0;  // t0, ticks of `clock_now`
    uint32_t fps = 0;
};

// The body of the thread "video" (started with the highest priority).
void video_thread(VideoJob job);

// The video thread's sink: the backlog takes the packet over.
void push_video_packet(clip::BacklogSet& backlogs, ff::PacketPtr packet);

}  // namespace brenvik::video
