#include "video/video_thread.hpp"

#include <fmt/format.h>

#include "platform/threads.hpp"
#include "video/video_loop.hpp"

namespace brenvik::video {

void push_video_packet(clip::BacklogSet& backlogs, ff::PacketPtr packet) {
    backlogs.video.push(std::move(packet));
}

void video_thread(VideoJob job) {
    platform::raise_thread_priority();  // best effort
    clip::BacklogSet& backlogs = *job.backlogs;
    auto push = [&](ff::PacketPtr p) { push_video_packet(backlogs, std::move(p)); };
    auto result = run_video_loop(job.capture, job.converter, job.encoder, job.fps, job.start,
                                 *job.stop, ff::PacketSink::of(push));
    if (!result) {
        // The flag before the text: an owner that sees the text sees the flag too.
        job.monitor_changed->store(std::holds_alternative<MonitorError>(result.error()));
        job.failure->set(fmt::format("video: {:#}", to_error(result.error())));
    }
    // Released in this order: the backlogs, the capture, the converter, the encoder, the flags.
    job.backlogs.reset();
    job.capture.close();
    { [[maybe_unused]] Converter converter = std::move(job.converter); }
    { [[maybe_unused]] ff::VideoEncoder encoder = std::move(job.encoder); }
    job.stop.reset();
    job.monitor_changed.reset();
    job.failure.reset();
}

}  // namespace brenvik::video
