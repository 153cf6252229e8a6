#pragma once
// The completion handler of one process-loopback activation.

#include <windows.h>
// After windows.h, which these need.
#include <mmdeviceapi.h>

#include "base/channel.hpp"
#include "platform/windows/agile_object.hpp"

namespace brenvik::platform::windows {

// The completion handler of one process-loopback activation. The audio stack calls it on a
// thread of its own, so it is agile and touches nothing but the channel.
class ActivationHandler final : public AgileInspectable<ActivationHandler, IInspectable,
                                                        IActivateAudioInterfaceCompletionHandler> {
  public:
    explicit ActivationHandler(Sender<bool> completed) : completed_(std::move(completed)) {}

    // Only the arrival matters; the waiting set-up reads the result from the operation it holds.
    // A send after the set-up gave up fails, which is fine.
    HRESULT STDMETHODCALLTYPE
    ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) noexcept override {
        (void)completed_.send(true);
        return S_OK;
    }

  private:
    friend AgileObject<ActivationHandler, IInspectable, IActivateAudioInterfaceCompletionHandler>;
    ~ActivationHandler() = default;

    Sender<bool> completed_;
};

}  // namespace brenvik::platform::windows
