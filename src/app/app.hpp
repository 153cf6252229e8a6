#pragma once
// The tray application: the one object that the main thread owns for the whole run, with the
// menu, the tray icon, the hotkeys, the configuration in use and the running recording. No other
// thread touches it; what other threads produce reaches it through the three channels.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "app/events.hpp"
#include "app/menu.hpp"
#include "app/supervision.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/hotkeys.hpp"
#include "platform/message_loop.hpp"
#include "platform/tray.hpp"

namespace brenvik::app {

struct ConfigEdit {
    std::string section;
    std::string key;
    std::string value;  // TOML text
};

// The file's last-write time in 100-ns units; none when it cannot be queried.
FileState config_file_write_time(const std::string& path);

class App {
  public:
    // The lock, the channels and their handlers, the menu, the icon, the timer and the hotkey
    // service. Registers no hotkey and starts no recording. Null when another instance of the
    // user holds the lock; that process is then left alone.
    static Result<std::unique_ptr<App>> create();
    // Stops the recording before the icon leaves the notification area.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppEvent next_event(Receiver<SaveResult>& saves);

    void tick();
    void start_recording();
    void report_recording_failure(const std::string& text, std::string_view title);
    void update_tooltip();
    void set_tray_icon(bool recording);

    void reload_config(bool force);
    void register_configured_hotkeys();
    Result<void> register_hotkey(HotkeyAction action, const std::string& text);
    void unregister_hotkeys();
    void sync_menu();

    void request_save(bool short_clip);
    void handle_saved(SaveResult result);

    void run_menu_action(const MenuAction& action);
    void write_config_edits(const std::vector<ConfigEdit>& edits);
    void select_microphone(const std::string& device_name);
    void restore_default_config();

    // Filled by `create`.
    std::unique_ptr<platform::MessageLoop> loop;
    std::shared_ptr<platform::Waker> waker;
    std::optional<Receiver<MenuSelection>> menu_receiver;
    std::optional<Receiver<HotkeyPress>> hotkey_receiver;
    TrayMenu menu;
    std::unique_ptr<platform::TrayIcon> icon;
    std::vector<HotkeyBinding> hotkey_bindings;
    std::unique_ptr<platform::HotkeyService> hotkey_service;

    // Filled by `run_app`.
    std::optional<Sender<SaveResult>> save_result_sender;
    std::string config_path;
    Config config;
    std::vector<std::string> device_names;
    std::string tooltip;
    std::unique_ptr<Pipeline> pipeline;
    FailureSeries failures;
    SteadyClock::time_point recording_started = SteadyClock::now();
    ConfigWatch config_watch;
    bool uses_default_config_path = false;
    bool config_loaded = false;
    bool save_in_progress = false;
    std::mt19937_64 random;

  private:
    App() = default;
};

}  // namespace brenvik::app
