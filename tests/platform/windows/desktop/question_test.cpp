// The yes/no question as a message box, answered by pressing its buttons.

#include "platform/question.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "platform/windows/desktop/window_search.hpp"
#include "platform/windows/wine.hpp"

namespace brenvik::platform {
namespace {

// The question is asked on a second thread while the test thread finds the box by its title, reads
// the texts of its child windows and clicks a button by its dialog id. The two meet again at the
// future, whose value is compared with the expected answer. The texts are gathered through a
// pointer to a local vector, which lives long enough because EnumChildWindows returns only after
// its last callback.
std::vector<std::wstring> child_texts(HWND window) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(
                testing_support::window_text(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

TEST(WindowsQuestion, OnlyYesIsYes) {
    struct Case {
        int button;
        bool answer;
    };
    for (const Case c : {Case{IDYES, true}, Case{IDNO, false}}) {
        // The future must be kept: one from std::async waits in its destructor, so a discarded one
        // would block here with the box open.
        auto answer = std::async(std::launch::async,
                                 [] { return ask_yes_no("brenvik question test", "Replace it?"); });
        const HWND box = testing_support::wait_for_window(
            [](const std::wstring& title) { return title == L"brenvik question test"; });
        ASSERT_NE(box, nullptr);
        const auto texts = child_texts(box);
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Replace it?"), texts.end());
        // No is the default: a stray Enter changes nothing.
        EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK,
                  static_cast<LONG>(BS_DEFPUSHBUTTON));
        // Wine leaves the box in the normal band.
        if (!testing_support::running_under_wine()) {
            EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
        }
        SendMessageW(GetDlgItem(box, c.button), BM_CLICK, 0, 0);
        EXPECT_EQ(answer.get(), c.answer) << c.button;
    }
}

}  // namespace
}  // namespace brenvik::platform
