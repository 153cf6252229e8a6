// The sign-in entry is the XDG autostart desktop file brenvik.desktop in the autostart folder of
// the configuration home.

#include "platform/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/system.hpp"

namespace brenvik::platform {
namespace {

// The Exec value: the path as one quoted argument. Inside the quotes the desktop entry format
// wants ", `, $ and \ escaped and % doubled; the value itself then escapes \ and line breaks.
std::string exec_value(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

Result<std::string> entry_path() {
    const std::string config_home = app_data_dir();
    if (config_home.empty())
        return make_error(
            "the autostart folder is unknown: neither XDG_CONFIG_HOME nor HOME is set");
    return join_path(join_path(config_home, "autostart"), "brenvik.desktop");
}

}  // namespace

Result<void> set_start_with_windows(bool on) {
    const std::string path = BRENVIK_TRY(entry_path());
    if (!on) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(errno_text(errno));
        return {};
    }
    const std::string exe = BRENVIK_TRY(executable_path());
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=brenvik\nExec=" + exec_value(utf8_lossy(exe)) +
        "\n";
    if (auto made = create_folders(parent_path(path)); !made)
        return make_error(made.error().message);
    if (auto written = write_file(path, text, WriteMode::Replace); !written)
        return make_error(written.error().message);
    return {};
}

}  // namespace brenvik::platform
