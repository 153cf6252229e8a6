// Toasts through the Windows Runtime. The system opens a toast's protocol launch (the clip
// folder's file URL) itself when the user activates it.

#include "platform/notifications.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/com.hpp"
#include "platform/windows/toast.hpp"
#include "platform/windows/toast_xml.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winrt.hpp"
#include "platform/windows/winrt_interfaces.hpp"

namespace brenvik::platform {

namespace {

using windows::com_error;
using windows::com_get;
using windows::com_query;
using windows::HString;
namespace winrt = windows::winrt;

}  // namespace

// Writes under the current user's key, which needs no administrator rights. RegSetKeyValueW
// creates the key when it is missing and replaces an older name. `app_id` must be the id later
// given to show_toast_notification, or the name does not apply to those toasts.
void register_toast_app(std::string_view app_id, std::string_view display_name) {
    // A program without a package gets its toasts' name from its AppUserModelId's key.
    const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + windows::widen(app_id);
    const std::wstring name = windows::widen(display_name);
    // The size is in bytes and includes the terminating null: a name of 5 UTF-16 units gives (5 +
    // 1) * 2 = 12.
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayName", REG_SZ, name.c_str(),
                    static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
}

Result<void> windows::show_toast_xml(std::string_view toast_xml, std::string_view app_id) {
    auto io = BRENVIK_TRY(
        windows::activate_instance<winrt::IXmlDocumentIO>("Windows.Data.Xml.Dom.XmlDocument"));
    const HString xml = BRENVIK_TRY(HString::from_utf8(toast_xml));
    if (const HRESULT hr = io->LoadXml(xml.get()); FAILED(hr))
        return std::unexpected(com_error("the toast's XML was not accepted", hr));
    auto document = BRENVIK_TRY(
        com_query<winrt::IXmlDocument>("the XML document has no document interface", io.get()));

    auto factory = BRENVIK_TRY(windows::activation_factory<winrt::IToastNotificationFactory>(
        "Windows.UI.Notifications.ToastNotification"));
    auto toast = BRENVIK_TRY(com_get<winrt::IToastNotification>(
        "cannot make the toast", [&](winrt::IToastNotification** out) {
            return factory->CreateToastNotification(document.get(), out);
        }));

    auto manager = BRENVIK_TRY(windows::activation_factory<winrt::IToastNotificationManagerStatics>(
        "Windows.UI.Notifications.ToastNotificationManager"));
    const HString id = BRENVIK_TRY(HString::from_utf8(app_id));
    auto notifier = BRENVIK_TRY(com_get<winrt::IToastNotifier>(
        "cannot make the toast notifier", [&](winrt::IToastNotifier** out) {
            return manager->CreateToastNotifierWithId(id.get(), out);
        }));
    if (const HRESULT hr = notifier->Show(toast.get()); FAILED(hr))
        return std::unexpected(com_error("the toast was not shown", hr));
    return {};
}

Result<void> show_notification(const Notification& notification, std::string_view app_id) {
    return windows::show_toast_xml(
        windows::toast_xml(notification.title, notification.body, notification.folder), app_id);
}

}  // namespace brenvik::platform
