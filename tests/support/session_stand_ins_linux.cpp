// The unit binary links the Linux backend without its session part (the X server, the sound server
// and the session bus), so that it needs none of their libraries. These stand in for the calls the
// core makes into that part; each fails as it would without a session, and the backend's own
// tests and the whole-program tests run the real ones.

#include "platform/audio.hpp"
#include "platform/capture.hpp"
#include "platform/graphics.hpp"
#include "platform/hotkeys.hpp"
#include "platform/notifications.hpp"
#include "platform/sound.hpp"
#include "platform/tray.hpp"

namespace brenvik::platform {

namespace {
std::unexpected<Error> not_linked(std::string_view what) {
    return make_error("{} is not linked into the unit tests", what);
}
}  // namespace

Result<std::vector<OutputDesc>> enumerate_outputs(const Adapter&) {
    return not_linked("the X server's monitor list");
}

Result<std::unique_ptr<CaptureSource>> open_monitor_capture(Device&, const MonitorHandle&) {
    return not_linked("the X server's screen capture");
}

void enter_audio_thread() {}

Result<std::unique_ptr<AudioSystem>> AudioSystem::open() {
    return not_linked("the sound server");
}

Result<void> play_wav(std::span<const uint8_t>) {
    return not_linked("the sound server");
}

Result<std::unique_ptr<HotkeyService>> HotkeyService::create(MessageLoop&) {
    return not_linked("the X server's hotkeys");
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(MessageLoop&, std::shared_ptr<Menu>,
                                                   std::optional<TrayIconImage>) {
    return not_linked("the session bus's tray icon");
}

void register_toast_app(std::string_view, std::string_view) {}

Result<void> show_notification(const Notification&, std::string_view) {
    return not_linked("the session bus's notifications");
}

}  // namespace brenvik::platform
