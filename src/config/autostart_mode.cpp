/*
 * Updates the entry in the configuration file first and the platform setting last, so a failure to
 * read, to create the folders or to write returns before the session is touched.
 */
#include "config/autostart_mode.hpp"
#include "config/text.hpp"
#include "config/text_file.hpp"
#include "platform/autostart.hpp"

namespace brenvik {

Result<void> run_autostart(bool on, const std::string& config_path) {
    auto text = read_config_text(config_path);
    if (!text) return make_error(text.error().message);
    if (auto made = create_parent_folders(config_path); !made)
        return make_error(made.error().message);
    if (auto written = write_text_file(config_path, set_start_with_windows_entry(*text, on));
        !written)
        return make_error(written.error().message);
    return platform::set_start_with_windows(on);
}

}  // namespace brenvik
