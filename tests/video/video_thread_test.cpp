// How the video thread reports the end of its loop: flag, failure text, backlog.

#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "clock/clock.hpp"
#include "support/cpu_device.hpp"
#include "video/fake_capture.hpp"
#include "video/video_thread.hpp"

namespace brenvik::video {
namespace {

using testing::FakeCaptureSource;

// The test's side of a video thread. The job is moved away, so whatever the test checks afterwards
// is shared with it through these pointers. job() must come first: it sets the device that
// picture() uses and the backlogs, and starting the source there fills in the handlers that
// deliver() and close_monitor() call.
struct Recording {
    std::shared_ptr<FakeCaptureSource::Shared> shared =
        std::make_shared<FakeCaptureSource::Shared>();
    std::shared_ptr<clip::BacklogSet> backlogs;
    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
    std::shared_ptr<MonitorChangedFlag> monitor_changed = std::make_shared<MonitorChangedFlag>();
    std::shared_ptr<FailureSlot> failure = std::make_shared<FailureSlot>();
    std::shared_ptr<platform::Device> device;
    static constexpr uint32_t W = 160, H = 90, FPS = 240;

    VideoJob job() {
        auto adapters = platform::enumerate_adapters();
        device = platform::create_device(*adapters->back().adapter).value();
        auto encoder = ff::VideoEncoder::open("libx264", *device, {1'000'000, W, H, FPS}).value();
        // The stream parameters are read from the open encoder, so this has to happen before the
        // encoder is moved into the job.
        auto params = ff::stream_params_from_encoder(encoder.codec_context()).value();
        backlogs = std::make_shared<clip::BacklogSet>(clip::StreamBacklog(std::move(params), 30),
                                                      std::vector<clip::StreamBacklog>{});
        auto capture =
            CaptureSession::start_source(std::make_unique<FakeCaptureSource>(W, H, shared),
                                         Cursor::Hidden, FPS, CaptureFormat::Sdr)
                .value();
        auto converter = Converter::create(*device, W, H, W, H, FPS, std::nullopt).value();
        // The start time is taken here, so the time until the thread runs already counts as
        // elapsed ticks.
        return VideoJob{std::move(encoder),
                        std::move(capture),
                        std::move(converter),
                        backlogs,
                        stop,
                        monitor_changed,
                        failure,
                        clock_now(),
                        FPS};
    }
    std::shared_ptr<platform::Texture> picture() {
        auto t = platform::create_texture(*device, platform::TextureFormat::Bgra8, W, H).value();
        platform::clear_texture(*t, 0.5f, 0.5f, 0.5f, 1.0f);
        return t;
    }
};

TEST(VideoThread, MonitorErrorsSetTheFlagAndOfferTheText) {
    SKIP_WITHOUT_CPU_DEVICE();
    struct Case {
        bool close;
        std::string text;
    };
    const Case cases[] = {{true, "video: the monitor is no longer available"},
                          {false, "video: the size of the monitor has changed"}};
    for (const auto& c : cases) {
        Recording run;
        VideoJob job = run.job();
        // The event is raised before the thread starts, so the loop ends by itself and join()
        // returns without a stop. A height of 92 instead of 90 is the size change.
        if (c.close)
            testing::close_monitor(*run.shared);
        else
            testing::deliver(*run.shared, run.picture(), Recording::W, Recording::H + 2);
        // The job sits behind a shared_ptr so that the lambda can be copied even if the job
        // cannot. The job is moved out when the lambda runs, so it may run only once.
        Thread thread("video", [job = std::make_shared<VideoJob>(std::move(job))]() mutable {
            video_thread(std::move(*job));
        });
        thread.join();
        EXPECT_TRUE(run.monitor_changed->load());
        // The text is the error's own chain with "video: " in front.
        EXPECT_EQ(run.failure->get(), c.text);
        // The Recording itself is the one owner left. These checks need the join above, since the
        // thread may hold its reference until it ends.
        EXPECT_EQ(run.backlogs.use_count(), 1) << "the thread let its backlog reference go";
    }
}

TEST(VideoThread, LaterFailureIsDroppedButTheFlagIsWritten) {
    SKIP_WITHOUT_CPU_DEVICE();
    Recording run;
    VideoJob job = run.job();
    // The slot keeps the first text it is given, so an earlier failure is not overwritten by what
    // follows from it. The flag is independent of the slot and must be set all the same.
    run.failure->set("audio: the device was lost");
    testing::close_monitor(*run.shared);
    // Runs on the test's own thread: the monitor is already closed, so the call returns without a
    // stop.
    video_thread(std::move(job));
    EXPECT_TRUE(run.monitor_changed->load());
    EXPECT_EQ(run.failure->get(), "audio: the device was lost");
}

TEST(VideoThread, StopDrainsIntoTheBacklogWithoutReporting) {
    SKIP_WITHOUT_CPU_DEVICE();
    Recording run;
    VideoJob job = run.job();
    // The picture must be there before the wait below, which has no time limit and would not end
    // if no packet ever came.
    testing::deliver(*run.shared, run.picture(), Recording::W, Recording::H);
    Thread thread("video", [job = std::make_shared<VideoJob>(std::move(job))]() mutable {
        video_thread(std::move(*job));
    });
    // Stop once packets are arriving; the drain then brings the rest.
    while (run.backlogs->video.snapshot().size() < 5) std::this_thread::yield();
    run.stop->set();
    thread.join();
    // An asked-for stop is not a failure, so both the slot and the flag stay as they were.
    EXPECT_EQ(run.failure->get(), std::nullopt);
    EXPECT_FALSE(run.monitor_changed->load());
    // This snapshot is taken after the join, so it also holds the packets that the drain added.
    const auto packets = run.backlogs->video.snapshot();
    ASSERT_GE(packets.size(), 5u);
    EXPECT_TRUE(packets.front().is_key());
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts(), packets[i - 1].pts());
}

}  // namespace
}  // namespace brenvik::video
