// The backend's own Windows Runtime binding against the real runtime: Wine has the runtime and
// a few classes, among them Windows.Media.Devices.MediaDevice, but none of the capture or toast
// classes.

#include <gtest/gtest.h>

#include <string>

#include "platform/system.hpp"
#include "platform/windows/agile_check.hpp"
#include "platform/windows/agile_object.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine.hpp"
#include "platform/windows/winrt.hpp"

namespace brenvik::platform::windows {
namespace {

class WinRt : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(platform::init_system_runtime()); }
};

TEST_F(WinRt, StringsRoundTripTheirText) {
    const std::string cases[] = {
        "", "Windows.Graphics.Capture.GraphicsCaptureItem",
        "C:\\Clips\\été 2026 ✓ 😀",  // non-ASCII, and a pair of surrogates in UTF-16
        std::string("a\0b", 3),     // a runtime string has a length, not a terminator
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto s = HString::from_utf8(text);
        ASSERT_TRUE(s) << s.error().chain();
        EXPECT_EQ(s->view(), widen(text));
        EXPECT_EQ(narrow(s->view()), text);
        // The empty string is the null handle.
        EXPECT_EQ(s->get() == nullptr, text.empty());
    }
}

TEST_F(WinRt, StringsTellTextThatIsNotUnicode) {
    auto from_bad_utf8 = HString::from_utf8("a\xff");
    ASSERT_TRUE(from_bad_utf8);
    EXPECT_EQ(narrow(from_bad_utf8->view()), "a\xEF\xBF\xBD");
    const wchar_t lone_surrogate[] = {L'a', 0xD800};
    auto from_bad_utf16 = HString::make(std::wstring_view(lone_surrogate, 2));
    ASSERT_TRUE(from_bad_utf16);
    EXPECT_EQ(from_bad_utf16->view(), std::wstring_view(lone_surrogate, 2));
}

TEST_F(WinRt, StringsMoveTheirHandle) {
    auto first = HString::from_utf8("first");
    auto second = HString::from_utf8("second");
    ASSERT_TRUE(first && second);
    const HSTRING handle = first->get();
    HString moved(std::move(*first));
    EXPECT_EQ(moved.get(), handle);
    EXPECT_EQ(first->get(), nullptr);
    *second = std::move(moved);
    EXPECT_EQ(second->get(), handle);
    EXPECT_EQ(second->view(), L"first");
}

// A class both Wine and Windows have: its name reaches the runtime as a runtime string, and the
// factory comes back as the interface asked for.
TEST_F(WinRt, ActivatesAClassTheSystemHas) {
    auto factory = activation_factory<IActivationFactory>("Windows.Media.Devices.MediaDevice");
    ASSERT_TRUE(factory) << factory.error().chain();
    auto same = com_query<IActivationFactory>("not the factory asked for", factory->get());
    EXPECT_TRUE(same) << same.error().chain();
}

TEST_F(WinRt, NamesAClassTheSystemLacks) {
    constexpr std::string_view NO_SUCH_CLASS = "Brenvik.Tests.NoSuchClass";
    auto factory = activation_factory<IActivationFactory>(NO_SUCH_CLASS);
    ASSERT_FALSE(factory);
    auto instance = activate_instance(NO_SUCH_CLASS);
    ASSERT_FALSE(instance);
    // Wine's system has no message for the code; Windows' message depends on its language.
    if (testing_support::running_under_wine()) {
        EXPECT_EQ(factory.error().chain(),
                  "cannot get the activation factory of Brenvik.Tests.NoSuchClass: error "
                  "0x80040154");
        EXPECT_EQ(instance.error().chain(),
                  "cannot create a Brenvik.Tests.NoSuchClass: error 0x80040154");
    } else {
        EXPECT_TRUE(factory.error().chain().ends_with(" (0x80040154)")) << factory.error().chain();
        EXPECT_TRUE(instance.error().chain().ends_with(" (0x80040154)"))
            << instance.error().chain();
    }
}

// A test object on the shared base of the program's handlers.
class Probe final : public AgileInspectable<Probe, IActivationFactory> {
  public:
    explicit Probe(bool& gone) : gone_(gone) {}
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        return E_NOTIMPL;
    }

  private:
    friend AgileObject<Probe, IActivationFactory>;
    ~Probe() { gone_ = true; }
    bool& gone_;
};

TEST_F(WinRt, OwnObjectsAreAgileAndGoWithTheirLastReference) {
    bool gone = false;
    {
        ComPtr<Probe> probe = make_agile<Probe>(gone);
        testing_support::expect_agile(probe.get(),
                                      {__uuidof(IInspectable), __uuidof(IActivationFactory)},
                                      __uuidof(IClassFactory));
        ComPtr<Probe> second = probe;
        probe.reset();
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace brenvik::platform::windows
