/*
 * Carries out the choices of the tray menu. App::run_menu_action picks a branch by the type of the
 * action; the settings branches leave the configuration in memory alone and hand text edits to
 * write_config_edits, which changes the file and then has reload_config take it up. Failures end
 * here, in the log and in some cases also in a toast, and are not returned to the event loop.
 */
#include <filesystem>

#include "app/app.hpp"
#include "base/paths.hpp"
#include "config/load.hpp"
#include "config/text.hpp"
#include "config/text_file.hpp"
#include "log/log.hpp"
#include "notify/toast.hpp"
#include "platform/open.hpp"
#include "platform/question.hpp"

namespace brenvik::app {

namespace {

constexpr std::string_view TARGET = "brenvik::app";
// Indexed by the level, 0 to 4, in SetNoiseReduction: level 3 is written as "high". The order has
// to match NOISE_LABELS in the menu code, or a pick would store another strength than the one
// shown.
constexpr std::array<std::string_view, 5> NOISE_WORDS = {"off", "low", "medium", "high", "max"};

ConfigEdit number(std::string section, std::string key, uint64_t value) {
    return {std::move(section), std::move(key), std::to_string(value)};
}

// A failure is only logged, like the opener's own later one.
void open_logged(const std::string& path, Result<void> opened) {
    if (!opened) log::warn(TARGET, "{} could not be opened: {:#}", path, opened.error());
}

ConfigEdit boolean(std::string section, std::string key, bool value) {
    return {std::move(section), std::move(key), value ? "true" : "false"};
}

}  // namespace

// A type of action without a branch still compiles and does nothing, so a new action needs its own
// branch here.
void App::run_menu_action(const MenuAction& action) {
    using A = MenuAction;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Save>) {
                request_save(a.short_clip ? clip::ClipLength::Short : clip::ClipLength::Whole);
            } else if constexpr (std::is_same_v<T, A::OpenClipFolder>) {
                const std::string folder = output_dir(config);
                std::error_code ec;
                // The folder may not exist yet, and the file manager needs something to open. An
                // error here is not reported by itself: the opener runs anyway, and its failure is
                // the one logged.
                std::filesystem::create_directories(fs_path(folder), ec);
                open_logged(folder, platform::open_in_file_manager(folder));
            } else if constexpr (std::is_same_v<T, A::SetBacklogLength>) {
                // Both entries go in one call, so no state with a short clip longer than the
                // backlog is applied in between. With a short clip of 45 seconds, picking 30
                // writes 30 for both; picking 120 leaves the 45.
                write_config_edits({number("backlog", "seconds", a.seconds),
                                    number("backlog", "short_clip_length",
                                           std::min(a.seconds, config.backlog.short_clip_length))});
            } else if constexpr (std::is_same_v<T, A::SetShortClipLength>) {
                write_config_edits({number("backlog", "short_clip_length", a.seconds)});
            } else if constexpr (std::is_same_v<T, A::SetQuality>) {
                write_config_edits({number("video", "bitrate_mbit", a.mbit)});
            } else if constexpr (std::is_same_v<T, A::SetResolution>) {
                write_config_edits(
                    {number("video", "width", a.width), number("video", "height", a.height)});
            } else if constexpr (std::is_same_v<T, A::SetFrameRate>) {
                write_config_edits({number("video", "fps", a.fps)});
            } else if constexpr (std::is_same_v<T, A::SetMonitor>) {
                write_config_edits({number("video", "monitor", a.index)});
            } else if constexpr (std::is_same_v<T, A::MicrophoneOff>) {
                write_config_edits({boolean("audio", "mic", false)});
            } else if constexpr (std::is_same_v<T, A::MicrophoneDefault>) {
                select_microphone("");
            } else if constexpr (std::is_same_v<T, A::SetMicrophone>) {
                // The payload is an index into the device items as sync_tray_menu last built them;
                // the check drops a pick that lies past the end of a list that has since become
                // shorter.
                if (a.index < menu.microphone_items.size())
                    select_microphone(menu.microphone_items[a.index].value);
            } else if constexpr (std::is_same_v<T, A::SetNoiseReduction>) {
                if (a.level < NOISE_WORDS.size())
                    write_config_edits(
                        {{"audio", "mic_noise_reduction", toml_string(NOISE_WORDS[a.level])}});
            } else if constexpr (std::is_same_v<T, A::ToggleStartWithWindows>) {
                write_config_edits(
                    {boolean("general", "start_with_windows", !config.general.start_with_windows)});
            } else if constexpr (std::is_same_v<T, A::OpenConfiguration>) {
                open_logged(config_path, platform::open_text_file(config_path));
            } else if constexpr (std::is_same_v<T, A::ReloadConfiguration>) {
                reload_config(Reload::Forced);
            } else if constexpr (std::is_same_v<T, A::RestoreDefaultConfiguration>) {
                restore_default_config();
            } else if constexpr (std::is_same_v<T, A::Quit>) {
                loop->post_quit();
            }
        },
        action.value);
}

// The file is read anew for each call, so changes made to it outside the program are kept. The
// edits are applied to the text in memory, each on the result of the one before, and written
// together at the end; if the file can't be read, nothing is written.
void App::write_config_edits(const std::vector<ConfigEdit>& edits) {
    std::optional<std::string> failure;
    if (auto text = read_config_text(config_path)) {
        std::string edited = std::move(*text);
        for (const auto& edit : edits)
            edited = set_config_entry(edited, edit.section, edit.key, edit.value);
        if (auto written = write_text_file(config_path, edited); !written)
            failure = written.error().message;
    } else {
        failure = text.error().message;
    }
    if (failure) {
        log::error(TARGET, "configuration not written: {}", *failure);
        toast("The setting could not be saved", "Open brenvik.log for the cause.");
    }
    reload_config(Reload::IfChanged);
}

// Picking a device also switches the microphone on, since it may be off at the time.
void App::select_microphone(const std::string& device_name) {
    write_config_edits(
        {boolean("audio", "mic", true), {"audio", "mic_device", toml_string(device_name)}});
}

void App::restore_default_config() {
    if (!platform::ask_yes_no(
            "brenvik",
            "The configuration will be replaced by the default configuration. Replace it?"))
        return;
    std::filesystem::path backup = fs_path(config_path);
    // The dot is added by replace_extension: config.toml gives config.toml.bak in the same folder.
    // There is one backup, which a later restore overwrites.
    backup.replace_extension("toml.bak");
    std::error_code ec;
    std::filesystem::copy_file(fs_path(config_path), backup,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (auto written = write_text_file(config_path, DEFAULT_CONFIG_TEXT); !written) {
        log::error(TARGET, "restore default configuration: {}", written.error().message);
        toast("The configuration could not be replaced", "Open brenvik.log for the cause.");
        return;
    }
    reload_config(Reload::IfChanged);
}

}  // namespace brenvik::app
