#pragma once
// The tray menu: its tree, the table that maps a picked item's id to its action, and the
// choice lists whose check marks follow the configuration. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "platform/menu.hpp"

namespace brenvik::app {

// The one-byte code of each `MenuAction`, as the menu's table numbers them.
enum class MenuCode : uint8_t {
    Save = 0,
    OpenClipFolder = 1,
    SetBacklogLength = 2,
    SetShortClipLength = 3,
    SetQuality = 4,
    SetResolution = 5,
    SetFrameRate = 6,
    SetMonitor = 7,
    MicrophoneOff = 8,
    MicrophoneDefault = 9,
    SetMicrophone = 10,
    SetNoiseReduction = 11,
    ToggleStartWithWindows = 12,
    OpenConfiguration = 13,
    ReloadConfiguration = 14,
    RestoreDefaultConfiguration = 15,
    Quit = 16,
};

// Each alternative names its code; the variant holds them in code order, which a static_assert
// below checks, so `code()` is the index.
struct MenuAction {
    struct Save {
        static constexpr MenuCode CODE = MenuCode::Save;
        bool short_clip = false;
    };
    struct OpenClipFolder {
        static constexpr MenuCode CODE = MenuCode::OpenClipFolder;
    };
    struct SetBacklogLength {
        static constexpr MenuCode CODE = MenuCode::SetBacklogLength;
        uint32_t seconds = 0;
    };
    struct SetShortClipLength {
        static constexpr MenuCode CODE = MenuCode::SetShortClipLength;
        uint32_t seconds = 0;
    };
    struct SetQuality {
        static constexpr MenuCode CODE = MenuCode::SetQuality;
        uint32_t mbit = 0;
    };
    struct SetResolution {
        static constexpr MenuCode CODE = MenuCode::SetResolution;
        uint32_t width = 0;
        uint32_t height = 0;
    };  // 0 by 0: monitor size
    struct SetFrameRate {
        static constexpr MenuCode CODE = MenuCode::SetFrameRate;
        uint32_t fps = 0;
    };
    struct SetMonitor {
        static constexpr MenuCode CODE = MenuCode::SetMonitor;
        uint64_t index = 0;
    };
    struct MicrophoneOff {
        static constexpr MenuCode CODE = MenuCode::MicrophoneOff;
    };
    struct MicrophoneDefault {
        static constexpr MenuCode CODE = MenuCode::MicrophoneDefault;
    };
    struct SetMicrophone {
        static constexpr MenuCode CODE = MenuCode::SetMicrophone;
        uint64_t index = 0;
    };  // into `TrayMenu::microphone_items`
    struct SetNoiseReduction {
        static constexpr MenuCode CODE = MenuCode::SetNoiseReduction;
        uint8_t level = 0;
    };
    struct ToggleStartWithWindows {
        static constexpr MenuCode CODE = MenuCode::ToggleStartWithWindows;
    };
    struct OpenConfiguration {
        static constexpr MenuCode CODE = MenuCode::OpenConfiguration;
    };
    struct ReloadConfiguration {
        static constexpr MenuCode CODE = MenuCode::ReloadConfiguration;
    };
    struct RestoreDefaultConfiguration {
        static constexpr MenuCode CODE = MenuCode::RestoreDefaultConfiguration;
    };
    struct Quit {
        static constexpr MenuCode CODE = MenuCode::Quit;
    };

    using Value =
        std::variant<Save, OpenClipFolder, SetBacklogLength, SetShortClipLength, SetQuality,
                     SetResolution, SetFrameRate, SetMonitor, MicrophoneOff, MicrophoneDefault,
                     SetMicrophone, SetNoiseReduction, ToggleStartWithWindows, OpenConfiguration,
                     ReloadConfiguration, RestoreDefaultConfiguration, Quit>;

    template <class A>
    MenuAction(A action) : value(action) {}  // NOLINT: every alternative converts

    MenuCode code() const { return static_cast<MenuCode>(value.index()); }

    Value value;
};

namespace menu_detail {
template <size_t... I>
constexpr bool codes_are_indices(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, MenuAction::Value>::CODE == static_cast<MenuCode>(I)) &&
            ...);
}
}  // namespace menu_detail
static_assert(menu_detail::codes_are_indices(
                  std::make_index_sequence<std::variant_size_v<MenuAction::Value>>{}),
              "MenuAction's alternatives must stay in the order of their codes");

struct MenuEntry {
    std::string id;
    MenuAction action;
};

template <class V>
struct MenuChoice {
    V value;
    std::shared_ptr<platform::MenuItem> item;
};

struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct TrayMenu {
    std::vector<MenuEntry> entries;
    std::vector<MenuChoice<uint32_t>> backlog_choices;
    std::vector<MenuChoice<uint32_t>> short_clip_choices;
    std::vector<MenuChoice<uint32_t>> quality_choices;
    std::vector<MenuChoice<Resolution>> resolution_choices;
    std::vector<MenuChoice<uint32_t>> frame_rate_choices;
    std::vector<std::shared_ptr<platform::MenuItem>> monitor_items;
    std::vector<MenuChoice<std::string>> microphone_items;
    std::vector<MenuChoice<uint8_t>> noise_choices;
    std::shared_ptr<platform::Menu> root;
    std::shared_ptr<platform::MenuItem> save_short_item;
    std::shared_ptr<platform::Submenu> short_clip_menu;
    std::shared_ptr<platform::Submenu> monitor_menu;
    std::shared_ptr<platform::Submenu> microphone_menu;
    std::shared_ptr<platform::MenuItem> mic_off_item;
    std::shared_ptr<platform::MenuItem> mic_default_item;
    std::shared_ptr<platform::MenuItem> start_with_windows_item;
};

// "1 minute" for 60, "{} minutes" for other multiples of 60 (0 included), else "{} seconds".
std::string duration_label(uint32_t seconds);

// The "Start with Windows" check item, with its entry appended to `entries`.
Result<std::shared_ptr<platform::MenuItem>> add_start_with_windows_item(
    std::vector<MenuEntry>& entries, MenuAction action);

// The whole tree; the short clip, monitor and microphone device lists start empty.
Result<TrayMenu> build_tray_menu();

// What the menu shows of one monitor.
struct MenuMonitor {
    std::string name;  // device name
    uint32_t width = 0;
    uint32_t height = 0;
};

// "DISPLAY2 (1920x1080)", with ", primary" inside the brackets for index 0.
std::string monitor_label(const MenuMonitor& monitor, size_t index);

// The first device whose lower-cased name contains the lower-cased `mic_device`; an empty
// `mic_device` matches the first device.
std::optional<size_t> find_mic_match(const std::vector<std::string>& devices,
                                     std::string_view mic_device);

// Labels, check marks and the rebuilt lists for the configuration, the monitors (primary
// first) and the capture devices; `mic_match` is the device that `audio.mic_device` names.
// Reports nothing: an item that cannot be added is left out.
void sync_tray_menu(TrayMenu& menu, const Config& config, const std::vector<MenuMonitor>& monitors,
                    const std::vector<std::string>& devices, std::optional<size_t> mic_match);

}  // namespace brenvik::app
