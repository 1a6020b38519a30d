#pragma once
// Where the app keeps its files on this desktop: the configuration folder (client.json,
// backups.json), the local data folder (install-id, pins.json, cache), the container shared with the
// file-provider helper (credentials.json) and the home folder that holds the sync folder.
// Nothing here creates a folder; writers create what they need.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane_drive_lib::platform {

// $XDG_CONFIG_HOME (default $HOME/.config) joined with "com.korvane.drive". Fails with a short text
// when neither variable gives an absolute folder.
std::expected<std::filesystem::path, std::string> config_dir();

// Home folder for the sync folder: USERPROFILE when set, non-empty and valid UTF-8, else HOME under
// the same terms; none otherwise.
std::optional<std::filesystem::path> sync_home_dir();

// The user's data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> data_home_dir();

}  // namespace korvane_drive_lib::platform

namespace korvane_drive_lib {

// The local data folder: the user's data folder joined with "Korvane Drive"; none when there is no
// data folder (no XDG_DATA_HOME and no HOME).
std::optional<std::filesystem::path> app_data_dir();

}  // namespace korvane_drive_lib

namespace korvane_drive_lib::fileprovider {

inline constexpr const char* MISSING_CONTAINER_TEXT =
    "This copy of Korvane Drive is missing its App Group entitlement.";

// The container shared with the file-provider helper: the user's data folder joined with
// "group.com.korvane.drive". Fails with MISSING_CONTAINER_TEXT when there is no data folder.
std::expected<std::filesystem::path, std::string> group_container();

}  // namespace korvane_drive_lib::fileprovider
