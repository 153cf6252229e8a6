#pragma once
// The tray application: the one object that the main thread owns for the whole run, with the
// menu, the tray icon, the hotkeys, the configuration in use and the running recording. No other
// thread touches it; what other threads produce reaches it through the three channels.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/events.hpp"
#include "app/menu.hpp"
#include "app/monitors.hpp"
#include "app/supervision.hpp"
#include "audio/devices.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "clip/save.hpp"
#include "config/config.hpp"
#include "notify/toast.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/hotkeys.hpp"
#include "platform/message_loop.hpp"
#include "platform/tray.hpp"
#include "video/devices.hpp"

namespace brenvik::app {

struct ConfigEdit {
    std::string section;
    std::string key;
    std::string value;  // TOML text
};

// The file's last-write time in 100-ns units; none when it cannot be queried.
FileState config_file_write_time(const std::string& path);

// What the App reads of the time and of the machine, how it starts a recording and how it shows
// a toast. The real ones unless a unit test gives its own.
struct AppOutside {
    std::function<SteadyClock::time_point()> now = &SteadyClock::now;
    std::function<Result<std::unique_ptr<Pipeline>>(const Config&)> start_recording =
        &Pipeline::start;
    std::function<std::vector<video::MonitorInfo>()> list_monitors = &listed_monitors;
    std::function<std::vector<std::string>()> list_capture_devices = &audio::list_capture_devices;
    std::function<void(std::string_view title, std::string_view body,
                       const std::optional<std::string>& folder)>
        toast = &notify::notify_toast;
};

// The services the App drives and the two channels that feed it. `App::create` makes the
// platform's own; the unit tests make fakes.
struct AppParts {
    std::unique_ptr<platform::MessageLoop> loop;
    Receiver<MenuSelection> menu_receiver;
    Receiver<HotkeyPress> hotkey_receiver;
    TrayMenu menu;
    std::unique_ptr<platform::TrayIcon> icon;
    std::unique_ptr<platform::HotkeyService> hotkey_service;
};

class App {
  public:
    // The lock, the channels and their handlers, the menu, the icon, the timer and the hotkey
    // service. Registers no hotkey and starts no recording. Null when another instance of the
    // user holds the lock; that process is then left alone.
    static Result<std::unique_ptr<App>> create();
    explicit App(AppParts parts, AppOutside outside = {});
    // Stops the recording before the icon leaves the notification area.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Takes the configuration file, adds the entries it lacks and applies it with force, which
    // registers the hotkeys and starts recording. Once, before the first event.
    void start(std::string config_path, Sender<SaveResult> save_results);

    AppEvent next_event(Receiver<SaveResult>& saves);
    void tick();
    void request_save(clip::ClipLength length);
    void handle_saved(SaveResult result);
    void run_menu_action(const MenuAction& action);

    bool save_in_progress() const { return saving; }

  private:
    // Forced: the hotkeys are registered and the recording restarted whatever changed.
    enum class Reload { Forced, IfChanged };

    void start_recording();
    // A new start that ends a series of failures; says so once the recording runs.
    void start_recording_afresh();
    void report_recording_failure(const std::string& text, std::string_view title);
    void update_tooltip();
    void set_tray_icon(bool recording);

    void reload_config(Reload reload);
    void register_configured_hotkeys();
    Result<void> register_hotkey(HotkeyAction action, const std::string& text);
    void unregister_hotkeys();
    void sync_menu();

    void write_config_edits(const std::vector<ConfigEdit>& edits);
    void select_microphone(const std::string& device_name);
    void restore_default_config();

    void toast(std::string_view title, std::string_view body,
               const std::optional<std::string>& folder = std::nullopt) const {
        outside.toast(title, body, folder);
    }

    AppOutside outside;

    // From the parts.
    std::unique_ptr<platform::MessageLoop> loop;
    std::shared_ptr<platform::Waker> waker;
    Receiver<MenuSelection> menu_receiver;
    Receiver<HotkeyPress> hotkey_receiver;
    TrayMenu menu;
    std::unique_ptr<platform::TrayIcon> icon;
    std::vector<HotkeyBinding> hotkey_bindings;
    std::unique_ptr<platform::HotkeyService> hotkey_service;

    // From `start`.
    std::optional<Sender<SaveResult>> save_result_sender;
    std::string config_path;
    Config config;
    std::vector<std::string> device_names;
    std::string tooltip;
    std::unique_ptr<Pipeline> pipeline;
    FailureSeries failures;
    SteadyClock::time_point recording_started;
    ConfigWatch config_watch;
    bool uses_default_config_path = false;
    bool config_loaded = false;
    bool saving = false;
    std::mt19937_64 random;
};

}  // namespace brenvik::app
