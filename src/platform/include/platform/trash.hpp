#pragma once
// Move to Trash through GIO: the item lands in the user's trash can (freedesktop.org trash).
#include <expected>
#include <filesystem>
#include <string>

namespace korvane_drive_lib::platform {

// Moves the file or folder at `path` to the trash. Never deletes instead: when the item cannot be
// trashed (no such item, a file system without trash support) the answer is GIO's error text.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace korvane_drive_lib::platform
