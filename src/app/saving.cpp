/*
 * Saves a clip on a detached thread, so that writing the file does not block the app.
 * `request_save` packs what the thread needs into a job; the thread writes the clip, sends the
 * result and wakes the receiver. `handle_saved` takes that result, logs it and gives the sound and
 * toast. The `saving` flag spans the whole trip, so one save runs at a time.
 */
#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "clip/name.hpp"
#include "clip/save.hpp"
#include "config/load.hpp"
#include "log/log.hpp"
#include "notify/sound.hpp"
#include "notify/toast.hpp"
#include "platform/local_clock.hpp"

namespace brenvik::app {

namespace {

constexpr std::string_view TARGET = "brenvik::app";

// Everything a save thread owns; it never touches the App.
struct SaveJob {
    Sender<SaveResult> result_sender;
    std::string clip_path;
    clip::ClipLength length = clip::ClipLength::Whole;
    uint32_t short_clip_length = 0;
    // Shared ownership keeps the packets alive if the App replaces its pipeline during the save.
    std::shared_ptr<clip::BacklogSet> backlogs;
    std::shared_ptr<platform::Waker> waker;
};

void save_thread(SaveJob job) {
    auto length = clip::save_clip(*job.backlogs, job.clip_path, job.length, job.short_clip_length);
    // The packets go as soon as the clip is written, not when the thread object is gone.
    job.backlogs.reset();
    // The path is moved out only here, after `save_clip` has used it.
    SaveResult result = length ? SaveResult(SavedClip{std::move(job.clip_path), *length})
                               : SaveResult(std::unexpected(std::move(length).error()));
    // Sent before the wake, so that the woken side finds the result waiting.
    job.result_sender.send(std::move(result));
    job.waker->wake();
}

}  // namespace

void App::request_save(clip::ClipLength length) {
    if (!pipeline) {
        log::warn(TARGET, "no clip saved: recording is not running");
        toast("The clip was not saved", "Recording is not running.");
        return;
    }
    // A request during a running save is dropped without a message.
    if (saving) return;
    saving = true;
    // Path, lengths and backlogs are fixed at the moment of the request; a reload during the save
    // does not alter them.
    SaveJob job{*save_result_sender,
                clip::clip_path(output_dir(config), config.output.filename, platform::local_now()),
                length,
                config.backlog.short_clip_length,
                pipeline->backlogs,
                waker};
    try {
        spawn_detached("save", [job = std::move(job)]() mutable { save_thread(std::move(job)); });
    } catch (const std::system_error& e) {
        // No thread means no result will arrive, so the failure is handled here. Otherwise
        // `saving` would stay true and block later requests.
        handle_saved(std::unexpected(
            Error(fmt::format("the save thread could not be started: {}", e.what()))));
    }
}

void App::handle_saved(SaveResult result) {
    saving = false;
    if (!result) {
        log::error(TARGET, "save: {:#}", result.error());
        // Shown whatever notify.toast says: a lost clip must not go unnoticed.
        toast("The clip could not be saved", "Open brenvik.log for the cause.");
        return;
    }
    log::info(TARGET, "saved {:.1f} s to {}", result->seconds, result->path);
    if (config.notify.sound) {
        // Remainders 0 to 4 out of 100 choose `Play`, about one save in twenty for evenly spread
        // numbers.
        notify::play_sound(config.notify.volume,
                           random() % 100 < 5 ? notify::BonusClip::Play : notify::BonusClip::Skip);
    }
    if (config.notify.toast) {
        std::error_code ec;
        const std::filesystem::path path = fs_path(result->path);
        const auto size = std::filesystem::file_size(path, ec);
        std::optional<uint64_t> size_bytes;
        // An unreadable size is left out of the title and does not turn the save into a failure.
        if (!ec) size_bytes = size;
        toast(saved_clip_title(result->seconds, size_bytes), utf8_lossy(utf8_path(path.filename())),
              utf8_path(path.parent_path()));
    }
}

}  // namespace brenvik::app
