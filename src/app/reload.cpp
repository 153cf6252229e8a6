/*
 * Applies the configuration file to the running app and keeps the hotkeys and the menu in step
 * with it. A reload checks and loads the file, swaps the new settings in, and then updates
 * autostart, hotkeys, recording and menu in that order. The previous settings are kept until the
 * end, because comparing them decides what has to be redone. Registered hotkeys are noted in
 * `hotkey_bindings`, which is what a later reload releases.
 */
#include "app/app.hpp"
#include "app/hotkey_text.hpp"
#include "app/monitors.hpp"
#include "base/text.hpp"
#include "config/load.hpp"
#include "log/log.hpp"
#include "platform/autostart.hpp"

namespace brenvik::app {

namespace {

constexpr std::string_view TARGET = "brenvik::app";

}  // namespace

void App::reload_config(Reload reload) {
    const bool force = reload == Reload::Forced;
    const Result<void> checked = check_config(config_path);
    const FileState write_time = config_file_write_time(config_path);
    // Recorded even when the check has failed, so that a broken file is reported once and not
    // again on later ticks.
    config_watch.reloaded(write_time);
    const bool first = !config_loaded;
    config_loaded = true;

    LoadedConfig loaded;
    if (!checked) {
        log::warn(TARGET, "configuration not applied: {}", checked.error().message());
        toast("The configuration file contains an error",
              first ? "The default settings are in use." : "The previous settings remain in use.");
        // On the first load there are no earlier settings to keep, so control goes on with the
        // default-constructed `loaded`.
        if (!first) {
            sync_menu();
            return;
        }
    } else {
        loaded = load_config(config_path);
        // A missing file has just been written with the defaults: the watch takes that write's
        // time, so that the program's own write never reads as a change. A file that was there
        // keeps the time from before the load, so that an edit during it is not missed.
        if (!write_time) config_watch.reloaded(config_file_write_time(config_path));
    }

    for (const auto& warning : loaded.warnings) log::warn(TARGET, "configuration: {}", warning);
    if (!loaded.warnings.empty())
        toast("The configuration contains invalid entries", "Open brenvik.log for the list.");

    const Config old = std::move(config);
    config = std::move(loaded.config);

    // Defaults that stand in for a broken file must not change the sign-in setting.
    if (checked && uses_default_config_path) {
        if (auto r = platform::set_start_with_windows(config.general.start_with_windows); !r)
            log::warn(TARGET, "start at sign-in: {:#}", r.error());
    }

    if (force || config.hotkeys.save != old.hotkeys.save ||
        config.hotkeys.save_short != old.hotkeys.save_short)
        register_configured_hotkeys();

    // Without a pipeline any reload tries to record again. With one, a new `backlog.seconds`
    // restarts it, but a new `short_clip_length` alone does not.
    if (force || !pipeline || recording_settings_differ(old, config)) start_recording_afresh();
    sync_menu();
}

void App::register_configured_hotkeys() {
    // Released first, so that swapping the two texts does not collide with the app's own
    // registrations.
    unregister_hotkeys();
    const std::pair<HotkeyAction, const std::string*> hotkeys[] = {
        {HotkeyAction::SaveClip, &config.hotkeys.save},
        {HotkeyAction::SaveShortClip, &config.hotkeys.save_short}};
    for (const auto& [action, text] : hotkeys) {
        // Blank text means no hotkey for this action, without a warning.
        if (trim_unicode(*text).empty()) continue;
        if (auto r = register_hotkey(action, *text); !r) {
            log::warn(TARGET, "{:#}", r.error());
            toast(fmt::format("The hotkey {} cannot be used", escape_controls(*text)),
                  "Set another one in the configuration.");
        }
    }
}

Result<void> App::register_hotkey(HotkeyAction action, const std::string& text) {
    const platform::Hotkey hotkey = BRENVIK_TRY(parse_configured_hotkey(text));
    BRENVIK_TRY(hotkey_unavailable(hotkey_service->register_hotkey(hotkey), text));
    // Reached only when parsing and registration have both succeeded, so the list holds just what
    // must be released.
    hotkey_bindings.push_back({hotkey.modifiers, hotkey.id, hotkey.key, action});
    return {};
}

void App::unregister_hotkeys() {
    auto bindings = std::move(hotkey_bindings);
    hotkey_bindings.clear();
    for (const auto& binding : bindings) (void)hotkey_service->unregister_hotkey(binding.id);
}

void App::sync_menu() {
    // The index from `find_mic_match` points into this list, so both arguments must use the same
    // one.
    auto devices = outside.list_capture_devices();
    sync_tray_menu(menu, config, menu_monitors(outside.list_monitors()), devices,
                   find_mic_match(devices, config.audio.mic_device));
}

}  // namespace brenvik::app
