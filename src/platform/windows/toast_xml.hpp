#pragma once
// The toast XML that the Windows Runtime's toast classes load. Only the Windows backend speaks
// it; the file is portable C++ (no system header), so the unit tests check the text on every
// host.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::platform::windows {

// Escapes &, <, > and the quotation mark; apostrophes stay.
std::string xml_escape(std::string_view text);

// "file:///" and the folder's UTF-8 bytes, percent-encoded except for the unreserved set and
// "/" and ":"; backslashes become slashes.
std::string launch_url(std::string_view folder);

// The toast's XML: silent, generic template, title and body lines, and a protocol launch of the
// folder when one is given.
std::string toast_xml(std::string_view title, std::string_view body,
                      std::optional<std::string_view> folder);

}  // namespace brenvik::platform::windows
