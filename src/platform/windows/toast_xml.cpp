// The toast's XML text and its launch address.

#include "platform/windows/toast_xml.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace brenvik::platform::windows {

namespace {

// The search resumes behind the inserted text, so the "&" inside a new "&amp;" is not replaced
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
}

}  // namespace

std::string xml_escape(std::string_view text) {
    // The ampersand goes first so that the entities added after it stay intact.
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    replace_all(out, "\"", "&quot;");
    return out;
}

std::string launch_url(std::string_view folder) {
    std::string url = "file:///";
    for (unsigned char c : utf8_lossy(folder)) {
        if (c == '\\') {
            url += '/';
        } else if (is_unreserved(c)) {
            url += static_cast<char>(c);
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return url;
}

std::string toast_xml(std::string_view title, std::string_view body,
                      std::optional<std::string_view> folder) {
    std::string launch;
    if (folder) {
        // The leading space belongs to the attribute text, so without a folder the element is
        // plain "<toast>". Percent-encoding has already turned the four escaped characters into
        // %XX, so the address passes through the escape unchanged.
        launch = fmt::format(" activationType=\"protocol\" launch=\"{}\"",
                             xml_escape(launch_url(*folder)));
    }
    return fmt::format(
        "<toast{}><visual><binding template=\"ToastGeneric\"><text>{}</text><text>{}</text>"
        "</binding></visual><audio silent=\"true\"/></toast>",
        launch, xml_escape(title), xml_escape(body));
}

}  // namespace brenvik::platform::windows
