#pragma once
// client.json in the application configuration folder: the page's copy of a few of its settings.
// The text is stored and returned unchanged; nothing here reads it.
#include <expected>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// The text of client.json; "{}" when the folder is unknown or the file is missing, unreadable or
// not UTF-8.
std::string config_get();

// Stores `data` as client.json (folder created when missing; the file replaced whole). Fails with
// the folder look-up's text or the system's error text.
std::expected<void, std::string> config_set(std::string_view data);

}  // namespace korvane_drive_lib
