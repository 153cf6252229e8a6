#include "platform/windows/toast_xml.hpp"

#include <gtest/gtest.h>

namespace brenvik::platform::windows {
namespace {

TEST(XmlEscape, ReplacesMarkupCharactersOnce) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},           {"a < b & \"c\" 'd'", "a &lt; b &amp; &quot;c&quot; 'd'"},
        {"&lt;", "&amp;lt;"},  // shown as the five characters themselves
        {"<<>>", "&lt;&lt;&gt;&gt;"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(LaunchUrl, EncodesFolderBytes) {
    struct Case {
        std::string folder, url;
    };
    const Case cases[] = {
        {"C:\\Clips", "file:///C:/Clips"},
        {"C:\\My Clips", "file:///C:/My%20Clips"},
        {"C:\\Caf\xC3\xA9", "file:///C:/Caf%C3%A9"},
        {"C:\\A&B", "file:///C:/A%26B"},
        {"\\\\server\\share", "file://///server/share"},
        {"/home/u/Videos/a-b_c.d~e", "file:////home/u/Videos/a-b_c.d~e"},
        {"C:\\100%", "file:///C:/100%25"},
        {"bad\xFF", "file:///bad%EF%BF%BD"},  // not UTF-8: replaced before encoding
    };
    for (const auto& c : cases) EXPECT_EQ(launch_url(c.folder), c.url) << c.folder;
}

TEST(ToastXml, BuildsSilentGenericToast) {
    EXPECT_EQ(toast_xml("Clip saved (30 s, 12 MB)", "a&b.mp4", "C:\\My Clips"),
              "<toast activationType=\"protocol\" launch=\"file:///C:/My%20Clips\"><visual>"
              "<binding template=\"ToastGeneric\"><text>Clip saved (30 s, 12 MB)</text>"
              "<text>a&amp;b.mp4</text></binding></visual><audio silent=\"true\"/></toast>");
    EXPECT_EQ(toast_xml("The clip was not saved", "Recording is not running.", std::nullopt),
              "<toast><visual><binding template=\"ToastGeneric\"><text>The clip was not "
              "saved</text><text>Recording is not running.</text></binding></visual>"
              "<audio silent=\"true\"/></toast>");
}

}  // namespace
}  // namespace brenvik::platform::windows
