/*
 * Builds the tray menu and keeps its marks and changing items in step with the configuration and
 * the machine's devices. build_tray_menu creates the fixed items once; sync_tray_menu can then run
 * repeatedly, setting check marks and rebuilding the short clip, monitor and device items.
 * TrayMenu::entries links the menu to the event loop by mapping an item's id to its MenuAction, so
 * an item and its entry have to come and go together.
 */
#include "app/menu.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/case.hpp"

namespace brenvik::app {

namespace {

using platform::check_mark_if;
using platform::CheckMark;
using platform::ItemState;
using platform::MenuItem;

// These lists are what the menu offers, not what the configuration may hold: a configured value
// that is missing here, such as 90 seconds, leaves its submenu without a check mark.
constexpr std::array<uint32_t, 6> BACKLOG_SECONDS = {30, 60, 120, 180, 240, 300};
// Lengths above the configured backlog are left out when sync_tray_menu fills the submenu.
constexpr std::array<uint32_t, 5> SHORT_CLIP_SECONDS = {10, 15, 30, 45, 60};
constexpr std::array<uint32_t, 6> QUALITY_MBIT = {5, 10, 15, 20, 25, 30};
// The pair of zeros stands for the monitor's own size and is labelled so by resolution_label.
constexpr std::array<Resolution, 5> RESOLUTIONS = {
    {{0, 0}, {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}}};
constexpr std::array<uint32_t, 3> FRAME_RATES = {30, 60, 120};
// Indexed by the noise reduction level, in the same order as the words that run_menu_action writes
// to the configuration.
constexpr std::array<const char*, 5> NOISE_LABELS = {"Off", "Low", "Medium", "High", "Maximum"};

// Position of the first device item inside "Microphone": after "Off", "Default device" and a
// separator.
constexpr size_t FIRST_DEVICE_POSITION = 3;

// Creates the item and records its action, but puts it into no menu; the caller has to append it.
Result<std::shared_ptr<MenuItem>> entry_item(std::vector<MenuEntry>& entries, std::string_view text,
                                             MenuAction action) {
    auto item = BRENVIK_TRY(platform::create_menu_item(text, ItemState::Enabled));
    entries.push_back({item->id(), action});
    return item;
}

// Makes one check item per value and files it twice: in entries, to find the action when it is
// picked, and in choices, to set its mark later. The items start unchecked and are appended
// together after the last one has been created.
template <class V>
Result<void> add_choices(platform::Submenu& menu, std::vector<MenuEntry>& entries,
                         std::vector<MenuChoice<V>>& choices, const auto& values, const auto& label,
                         const auto& action) {
    std::vector<std::shared_ptr<MenuItem>> items;
    for (const auto& value : values) {
        auto item = BRENVIK_TRY(platform::create_check_menu_item(label(value), ItemState::Enabled,
                                                                 CheckMark::Unchecked));
        entries.push_back({item->id(), action(value)});
        choices.push_back({V(value), item});
        items.push_back(item);
    }
    return menu.append(items);
}

// Goes by the kind of action and ignores the payload, so one call clears the entries of a whole
// rebuilt group, for instance those of all monitors.
void remove_entries(std::vector<MenuEntry>& entries, MenuCode code) {
    std::erase_if(entries, [code](const MenuEntry& entry) { return entry.action.code() == code; });
}

std::string mbit_label(uint32_t mbit) {
    return fmt::format("{} Mbit/s", mbit);
}

std::string resolution_label(Resolution r) {
    if (r.width == 0 && r.height == 0) return "Monitor size";
    return fmt::format("{}x{}", r.width, r.height);
}

}  // namespace

// Whole minutes are shown as minutes and the rest as seconds: 60 gives "1 minute", 120 "2 minutes"
// and 90 "90 seconds".
std::string duration_label(uint32_t seconds) {
    if (seconds == 60) return "1 minute";
    if (seconds % 60 == 0) return fmt::format("{} minutes", seconds / 60);
    return fmt::format("{} seconds", seconds);
}

Result<std::shared_ptr<platform::MenuItem>> add_start_with_windows_item(
    std::vector<MenuEntry>& entries, MenuAction action) {
    auto item = BRENVIK_TRY(platform::create_check_menu_item(
        "Start with Windows", ItemState::Enabled, CheckMark::Unchecked));
    entries.push_back({item->id(), action});
    return item;
}

// The first platform call that fails ends the build with its error, so the caller gets a complete
// menu or none. The short clip and monitor submenus are still empty, the microphone submenu has no
// devices and no mark is set: sync_tray_menu has to run before the menu reflects the
// configuration.
Result<TrayMenu> build_tray_menu() {
    TrayMenu m;
    auto& e = m.entries;
    auto save = BRENVIK_TRY(entry_item(e, "Save clip", MenuAction::Save{false}));
    // The text is provisional; sync_tray_menu replaces it with the configured length, such as
    // "Save last 30 seconds".
    m.save_short_item = BRENVIK_TRY(entry_item(e, "Save short clip", MenuAction::Save{true}));
    auto open_folder = BRENVIK_TRY(entry_item(e, "Open clip folder", MenuAction::OpenClipFolder{}));
    auto open_config =
        BRENVIK_TRY(entry_item(e, "Open configuration", MenuAction::OpenConfiguration{}));
    auto reload =
        BRENVIK_TRY(entry_item(e, "Reload configuration", MenuAction::ReloadConfiguration{}));
    auto restore = BRENVIK_TRY(
        entry_item(e, "Restore default configuration", MenuAction::RestoreDefaultConfiguration{}));
    auto quit = BRENVIK_TRY(entry_item(e, "Quit", MenuAction::Quit{}));

    auto backlog = BRENVIK_TRY(platform::create_submenu("Backlog length", ItemState::Enabled));
    BRENVIK_TRY(add_choices(*backlog, e, m.backlog_choices, BACKLOG_SECONDS, duration_label,
                            [](uint32_t s) { return MenuAction::SetBacklogLength{s}; }));

    m.short_clip_menu =
        BRENVIK_TRY(platform::create_submenu("Short clip length", ItemState::Enabled));
    auto quality = BRENVIK_TRY(platform::create_submenu("Quality", ItemState::Enabled));
    BRENVIK_TRY(add_choices(*quality, e, m.quality_choices, QUALITY_MBIT, mbit_label,
                            [](uint32_t v) { return MenuAction::SetQuality{v}; }));

    auto resolution = BRENVIK_TRY(platform::create_submenu("Resolution", ItemState::Enabled));
    BRENVIK_TRY(add_choices(*resolution, e, m.resolution_choices, RESOLUTIONS, resolution_label,
                            [](Resolution r) {
                                return MenuAction::SetResolution{r.width, r.height};
                            }));
    auto frame_rate = BRENVIK_TRY(platform::create_submenu("Frame rate", ItemState::Enabled));
    BRENVIK_TRY(add_choices(
        *frame_rate, e, m.frame_rate_choices, FRAME_RATES,
        [](uint32_t fps) { return fmt::format("{} fps", fps); },
        [](uint32_t fps) { return MenuAction::SetFrameRate{fps}; }));

    m.monitor_menu = BRENVIK_TRY(platform::create_submenu("Monitor", ItemState::Enabled));
    m.microphone_menu = BRENVIK_TRY(platform::create_submenu("Microphone", ItemState::Enabled));
    m.mic_off_item = BRENVIK_TRY(
        platform::create_check_menu_item("Off", ItemState::Enabled, CheckMark::Unchecked));
    e.push_back({m.mic_off_item->id(), MenuAction::MicrophoneOff{}});
    m.mic_default_item = BRENVIK_TRY(platform::create_check_menu_item(
        "Default device", ItemState::Enabled, CheckMark::Unchecked));
    e.push_back({m.mic_default_item->id(), MenuAction::MicrophoneDefault{}});
    auto noise = BRENVIK_TRY(platform::create_submenu("Noise reduction", ItemState::Enabled));
    std::array<uint8_t, 5> levels = {0, 1, 2, 3, 4};
    BRENVIK_TRY(add_choices(
        *noise, e, m.noise_choices, levels, [](uint8_t level) { return NOISE_LABELS[level]; },
        [](uint8_t level) { return MenuAction::SetNoiseReduction{level}; }));
    auto mic_sep1 = BRENVIK_TRY(platform::create_menu_separator());
    auto mic_sep2 = BRENVIK_TRY(platform::create_menu_separator());
    // The two separators stand next to each other until devices are inserted between them. "Off",
    // "Default device" and the first separator take positions 0 to 2, so adding an item before
    // them means changing FIRST_DEVICE_POSITION as well.
    BRENVIK_TRY(
        m.microphone_menu->append({m.mic_off_item, m.mic_default_item, mic_sep1, mic_sep2, noise}));

    m.start_with_windows_item =
        BRENVIK_TRY(add_start_with_windows_item(e, MenuAction::ToggleStartWithWindows{}));

    m.root = BRENVIK_TRY(platform::create_menu());
    auto sep1 = BRENVIK_TRY(platform::create_menu_separator());
    auto sep2 = BRENVIK_TRY(platform::create_menu_separator());
    auto sep3 = BRENVIK_TRY(platform::create_menu_separator());
    BRENVIK_TRY(m.root->append({save, m.save_short_item, open_folder, sep1, backlog,
                                m.short_clip_menu, quality, resolution, frame_rate, m.monitor_menu,
                                m.microphone_menu, m.start_with_windows_item, sep2, open_config,
                                reload, restore, sep3, quit}));
    return m;
}

// Removes the Windows device prefix, so "\\.\DISPLAY1" at index 0 with 1920 by 1080 becomes
// "DISPLAY1 (1920x1080, primary)". Index 0 is taken to be the primary monitor, so callers have to
// list that one first.
std::string monitor_label(const MenuMonitor& monitor, size_t index) {
    std::string_view name = monitor.name;
    while (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    return fmt::format("{} ({}x{}{})", name, monitor.width, monitor.height,
                       index == 0 ? ", primary" : "");
}

// The configured text may be a part of the device name in any letter case, and the first hit wins:
// "usb" finds index 1 in "Headset", "USB Microphone". An empty text is contained in every name and
// so matches the first device, which is why sync_tray_menu also tests for an empty setting before
// it marks one.
std::optional<size_t> find_mic_match(const std::vector<std::string>& devices,
                                     std::string_view mic_device) {
    const std::string wanted = to_lower_unicode(mic_device);
    for (size_t k = 0; k < devices.size(); ++k)
        if (to_lower_unicode(devices[k]).find(wanted) != std::string::npos) return k;
    return std::nullopt;
}

// The argument mic_match is an index into devices, so both have to come from the same listing.
// Fixed items just get a new mark, while the three changing groups are taken out and built again.
void sync_tray_menu(TrayMenu& m, const Config& config, const std::vector<MenuMonitor>& monitors,
                    const std::vector<std::string>& devices, std::optional<size_t> mic_match) {
    m.save_short_item->set_text(
        fmt::format("Save last {}", duration_label(config.backlog.short_clip_length)));
    for (auto& choice : m.backlog_choices)
        choice.item->set_checked(choice.value == config.backlog.seconds);

    // The items have to be removed from the submenu while the list still holds them, as the list
    // is what tells which ones to remove.
    for (auto& choice : m.short_clip_choices) (void)m.short_clip_menu->remove(*choice.item);
    m.short_clip_choices.clear();
    remove_entries(m.entries, MenuCode::SetShortClipLength);
    for (uint32_t seconds : SHORT_CLIP_SECONDS) {
        // A backlog of 30 seconds leaves 10, 15 and 30 on offer.
        if (seconds > config.backlog.seconds) continue;
        auto item = platform::create_check_menu_item(
            duration_label(seconds), ItemState::Enabled,
            check_mark_if(seconds == config.backlog.short_clip_length));
        // An item that can't be created or appended is skipped without ending the sync. Its entry
        // is added only after this check, so entries holds no action for an item that isn't in the
        // menu.
        if (!item || !m.short_clip_menu->append({*item})) continue;
        m.entries.push_back({(*item)->id(), MenuAction::SetShortClipLength{seconds}});
        m.short_clip_choices.push_back({seconds, *item});
    }

    for (auto& choice : m.quality_choices)
        choice.item->set_checked(choice.value == config.video.bitrate_mbit);
    for (auto& choice : m.resolution_choices)
        choice.item->set_checked(choice.value.width == config.video.width &&
                                 choice.value.height == config.video.height);
    for (auto& choice : m.frame_rate_choices)
        choice.item->set_checked(choice.value == config.video.fps);
    m.start_with_windows_item->set_checked(config.general.start_with_windows);

    for (auto& item : m.monitor_items) (void)m.monitor_menu->remove(*item);
    m.monitor_items.clear();
    remove_entries(m.entries, MenuCode::SetMonitor);
    // An index past the end, such as 2 with two monitors connected, marks the first monitor
    // instead. The configuration itself is left as it is.
    const uint64_t selected = config.video.monitor < monitors.size() ? config.video.monitor : 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        auto item = platform::create_check_menu_item(
            monitor_label(monitors[i], i), ItemState::Enabled, check_mark_if(i == selected));
        if (!item || !m.monitor_menu->append({*item})) continue;
        // The payload is the position in monitors, even if an earlier item was skipped, because it
        // is written to the configuration as the monitor's index.
        m.entries.push_back({(*item)->id(), MenuAction::SetMonitor{i}});
        m.monitor_items.push_back(*item);
    }

    for (auto& choice : m.microphone_items) (void)m.microphone_menu->remove(*choice.item);
    m.microphone_items.clear();
    remove_entries(m.entries, MenuCode::SetMicrophone);
    // A device is marked only if the microphone is on and a device is named. Together with the two
    // marks below, at most one of "Off", "Default device" and the devices is checked; a named
    // device that isn't found leaves them all unchecked.
    const bool device_marked = config.audio.mic && !config.audio.mic_device.empty();
    m.mic_off_item->set_checked(!config.audio.mic);
    m.mic_default_item->set_checked(config.audio.mic && config.audio.mic_device.empty());
    for (auto& choice : m.noise_choices)
        choice.item->set_checked(choice.value ==
                                 static_cast<uint8_t>(config.audio.mic_noise_reduction));
    // Positions and payloads count only the items that made it in, so a refused item leaves no
    // gap and every payload names its own item.
    size_t position = FIRST_DEVICE_POSITION;
    for (size_t k = 0; k < devices.size(); ++k) {
        // An empty mic_match compares unequal to every index, so no device is marked when none was
        // found.
        auto item = platform::create_check_menu_item(
            devices[k], ItemState::Enabled, check_mark_if(device_marked && mic_match == k));
        if (!item || !m.microphone_menu->insert(*item, position)) continue;
        ++position;
        // The size before the push below is the index this item is about to get, and
        // run_menu_action uses it to look up the name. If the second of three devices is refused,
        // the third gets payload 1 and position 4.
        m.entries.push_back({(*item)->id(), MenuAction::SetMicrophone{m.microphone_items.size()}});
        m.microphone_items.push_back({devices[k], *item});
    }
}

}  // namespace brenvik::app
