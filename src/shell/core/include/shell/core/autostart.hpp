#pragma once
// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME or ~/.config, autostart/) that starts the
// program with its launch arguments.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane_drive_lib::shell {

struct AutostartEntry {
  std::string app_name;                // "Korvane Drive"
  std::filesystem::path program;       // absolute path of the program file
  std::vector<std::string> arguments;  // {"--autostart-hidden"}
};

// ~/.config/autostart/korvane-drive.desktop (or under $XDG_CONFIG_HOME when absolute).
std::expected<std::filesystem::path, std::string> autostart_file();

// The desktop entry text, with the Exec line quoted as desktop entries require.
std::string autostart_desktop_entry(const AutostartEntry& entry);

std::expected<bool, std::string> autostart_is_enabled();
std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);  // atomic write
std::expected<void, std::string> autostart_disable();                            // missing is fine

}  // namespace korvane_drive_lib::shell
