/*
 * Sets up the tray application, runs its event loop and takes it down. App::create builds the
 * platform services and the menu and hotkey channels, App::start loads the configuration, and
 * run_app then handles one event at a time until Quit. The menu and hotkey handlers touch no App
 * state: they put an element into a channel and wake the loop. Save results come through a third
 * channel, whose receiver run_app keeps and whose sender it gives to App::start.
 */
#include "app/app.hpp"

#include <filesystem>

#include "app/app_mode.hpp"
#include "app/icon.hpp"
#include "base/paths.hpp"
#include "clip/save.hpp"
#include "config/folders.hpp"
#include "config/load.hpp"
#include "config/text.hpp"
#include "log/log.hpp"
#include "notify/toast.hpp"
#include "platform/menu.hpp"
#include "platform/notifications.hpp"
#include "platform/single_instance.hpp"

namespace brenvik::app {

namespace {

constexpr std::string_view INSTANCE_LOCK_NAME = "brenvik-single-instance";
constexpr uint32_t TICK_PERIOD_MS = 1000;

}  // namespace

Result<std::unique_ptr<App>> App::create() {
    auto lock = BRENVIK_TRY(platform::acquire_instance_lock(INSTANCE_LOCK_NAME));
    // Checked before anything else is set up, so a second instance leaves without having
    // registered handlers or shown an icon.
    if (lock == platform::InstanceLock::HeldElsewhere) return nullptr;
    platform::register_toast_app(notify::APP_USER_MODEL_ID, "brenvik");

    auto loop = BRENVIK_TRY(platform::MessageLoop::create());
    auto waker = loop->waker();

    // The handlers only send and then wake the main thread, so a wait that the wake-up ends
    // always finds the element.
    auto [menu_sender, menu_receiver] = make_channel<MenuSelection>();
    platform::set_menu_event_handler(
        [sender = std::move(menu_sender), waker](const std::string& id) {
            sender.send(id);
            waker->wake();
        });
    auto [hotkey_sender, hotkey_receiver] = make_channel<HotkeyPress>();
    platform::set_hotkey_event_handler(
        [sender = std::move(hotkey_sender), waker](const platform::HotkeyEvent& e) {
            // A key stroke has a pressed and a released state; passing on both would ask for two
            // saves.
            if (e.state == platform::HotkeyState::Released) return;
            sender.send({e.id});
            waker->wake();
        });

    auto menu = BRENVIK_TRY(build_tray_menu());
    auto pixels = icon_pixels(false);
    auto image = BRENVIK_TRY(platform::TrayIconImage::from_rgba(
        std::vector<uint8_t>(pixels.begin(), pixels.end()), ICON_SIZE, ICON_SIZE));
    auto icon = BRENVIK_TRY(platform::TrayIcon::create(*loop, menu.root, image));
    (void)loop->start_timer(TICK_PERIOD_MS);
    auto hotkey_service = BRENVIK_TRY(platform::HotkeyService::create(*loop));

    // Moving the unique_ptr leaves the loop object itself where it is, so the icon and the hotkey
    // service, which were created with a reference to it, are not affected.
    return std::make_unique<App>(AppParts{std::move(loop), std::move(menu_receiver),
                                          std::move(hotkey_receiver), std::move(menu),
                                          std::move(icon), std::move(hotkey_service)});
}

// Members are initialised in the order of their declaration in the class, not of this list. That
// order has to keep outside before recording_started, which calls its clock, and loop before
// waker, which reads the member because parts.loop is empty by then.
App::App(AppParts parts, AppOutside outside_)
    : outside(std::move(outside_)),
      loop(std::move(parts.loop)),
      waker(loop->waker()),
      menu_receiver(std::move(parts.menu_receiver)),
      hotkey_receiver(std::move(parts.hotkey_receiver)),
      menu(std::move(parts.menu)),
      icon(std::move(parts.icon)),
      hotkey_service(std::move(parts.hotkey_service)),
      recording_started(outside.now()) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    random.seed(seed);
}

App::~App() {
    // The recording stops before the icon goes; the services go before the loop they use.
    pipeline.reset();
    icon.reset();
    menu = TrayMenu{};
    hotkey_service.reset();
}

void App::start(std::string path, Sender<SaveResult> save_results) {
    save_result_sender.emplace(std::move(save_results));
    // Has to come before the next line, which moves the text out of path.
    uses_default_config_path = fs_path(path) == fs_path(default_config_path());
    config_path = std::move(path);
    recording_started = outside.now();

    // The order matters: missing entries are added before the file is loaded, and the clean-up
    // comes last because output_dir needs the loaded configuration.
    add_new_config_entries(config_path);
    reload_config(Reload::Forced);
    clip::remove_abandoned_clip_files(output_dir(config));
}

AppEvent App::next_event(Receiver<SaveResult>& saves) {
    // Holds references, so a wait sees the menu entries and hotkey bindings as the last reload
    // left them. The app:: below is needed because the member function hides the free one of the
    // same name.
    EventSources sources{saves,        menu_receiver,   hotkey_receiver,
                         menu.entries, hotkey_bindings, *loop};
    return app::next_event(sources);
}

Result<void> run_app(std::string config_path) {
    auto [save_sender, save_receiver] = make_channel<app::SaveResult>();
    auto created = app::App::create();
    if (!created) return std::unexpected(std::move(created).error());
    std::unique_ptr<app::App> app = std::move(*created);
    if (!app) {
        log::info("brenvik::app", "brenvik is already running");
        return {};
    }
    app->start(std::move(config_path), std::move(save_sender));

    for (;;) {
        app::AppEvent event = app->next_event(save_receiver);
        if (std::holds_alternative<app::AppEvent::Quit>(event.value)) break;
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, app::AppEvent::Hotkey>)
                    app->request_save(e.action == app::HotkeyAction::SaveShortClip
                                          ? clip::ClipLength::Short
                                          : clip::ClipLength::Whole);
                else if constexpr (std::is_same_v<E, app::AppEvent::Menu>)
                    app->run_menu_action(e.action);
                else if constexpr (std::is_same_v<E, app::AppEvent::Tick>)
                    app->tick();
                else if constexpr (std::is_same_v<E, app::AppEvent::Saved>)
                    app->handle_saved(std::move(e.result));
            },
            event.value);
    }
    // A clip that is still being written would be cut short by the exit: let it finish first.
    while (app->save_in_progress()) {
        // Events other than Saved are taken and dropped, so a hotkey or menu pick made now starts
        // no further save that would delay the exit.
        app::AppEvent event = app->next_event(save_receiver);
        if (auto* saved = std::get_if<app::AppEvent::Saved>(&event.value))
            app->handle_saved(std::move(saved->result));
    }
    app.reset();
    return {};
}

}  // namespace brenvik::app
