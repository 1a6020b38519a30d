#pragma once
// The sync folder: "Korvane Drive" in the home folder (USERPROFILE, then HOME).
#include <expected>
#include <optional>
#include <string>

namespace korvane_drive_lib {

// Creates the sync folder (and missing parents) and answers its path as text. Fails with
// "Could not find your home folder." or the system's error text.
std::expected<std::string, std::string> default_sync_dir();

// The sync folder's path when it exists and holds at least one entry that is not an ignored name
// (an empty subfolder counts); nothing otherwise. Creates nothing.
std::optional<std::string> existing_sync_dir();

}  // namespace korvane_drive_lib
